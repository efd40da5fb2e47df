#pragma once

#include <vector>

// Every signal whose default action ends a process and that a process can catch: all but
// SIGCHLD, SIGCONT, SIGURG, SIGWINCH and the stop signals, the real-time ones included.
// SIGKILL cannot be caught and is not among them. The one rule for the guarding parent, which
// passes them on, and for the run, which removes its output when one ends it.
std::vector<int> endingSignals();
