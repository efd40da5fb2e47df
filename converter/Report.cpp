/*
 * Holds the report descriptor for the run. takeReportDescriptor checks OZMIRA_REPORT_FD once and
 * keeps a usable number in takenDescriptor, and reportLine and reportDescriptor both read it; -1
 * means no report, and lines are then dropped.
 */
#include "converter/Report.h"

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int takenDescriptor = -1;

} // namespace

void takeReportDescriptor()
{
    const char* named = std::getenv("OZMIRA_REPORT_FD");
    if (!named)
        return;
    char* end = nullptr;
    const long fd = std::strtol(named, &end, 10);
    // Input such as "7x" (trailing text), an empty value, 0 to 2 (the standard streams) and
    // numbers above 1024 are all refused.
    if (end == named || *end || fd < 3 || fd > 1024)
        return;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFL);
    struct stat status
    {
    };
    // The descriptor must be open for writing and be a pipe or a regular file.
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY ||
        ::fstat(static_cast<int>(fd), &status) != 0 ||
        !(S_ISFIFO(status.st_mode) || S_ISREG(status.st_mode)))
        return;
    takenDescriptor = static_cast<int>(fd);
}

int reportDescriptor()
{
    return takenDescriptor;
}

void reportLine(const std::string& line)
{
    if (takenDescriptor < 0)
        return;
    const std::string text = line + "\n";
    if (::write(takenDescriptor, text.data(), text.size()) < 0) {
        // The log loses a line; the run goes on.
    }
}
