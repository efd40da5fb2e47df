#include "converter/Report.h"

#include <cstdlib>
#include <unistd.h>

int reportDescriptor()
{
    const char* named = std::getenv("OZMIRA_REPORT_FD");
    if (!named)
        return -1;
    char* end = nullptr;
    const long fd = std::strtol(named, &end, 10);
    return end == named || *end || fd < 3 || fd > 1024 ? -1 : static_cast<int>(fd);
}

void reportLine(const std::string& line)
{
    const int fd = reportDescriptor();
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) {
        // The log loses a line; the run goes on.
    }
}
