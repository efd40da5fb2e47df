#include "converter/Report.h"

#include <cstdlib>
#include <unistd.h>

void reportLine(const std::string& line)
{
    const char* named = std::getenv("OZMIRA_REPORT_FD");
    if (!named)
        return;
    char* end = nullptr;
    const long fd = std::strtol(named, &end, 10);
    if (end == named || *end || fd < 3 || fd > 1024)
        return;
    const std::string text = line + "\n";
    if (::write(static_cast<int>(fd), text.data(), text.size()) < 0) {
        // The log loses a line; the run goes on.
    }
}
