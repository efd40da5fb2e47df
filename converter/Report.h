#pragma once

#include <string>

// The run's report for the program's log: the confinement in force and, at the end of a run on
// several encoders, how its segments joined. Written, a line at a time, to the descriptor that
// the environment variable OZMIRA_REPORT_FD names, when it names one; else nowhere.
void reportLine(const std::string& line);

// The descriptor the report goes to, or -1 for none.
int reportDescriptor();
