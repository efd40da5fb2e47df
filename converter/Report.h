#pragma once

#include <string>

// The run's report for the program's log: the confinement in force and, at the end of a run on
// several encoders, how its segments joined. Written, a line at a time, to the descriptor that
// the environment variable OZMIRA_REPORT_FD names, when it names one; else nowhere.

// Takes the report's descriptor from the environment; called before the run opens anything.
// Only one open for writing on a pipe or a regular file is taken: the number of a closed one
// would go to the first file the run opens (its output), and the report into the MP3. A run
// without one has no report, and says nothing of it.
void takeReportDescriptor();

// Writes one line of the report, when the run has one.
void reportLine(const std::string& line);

// The descriptor the report goes to, or -1 for none.
int reportDescriptor();
