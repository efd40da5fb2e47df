#include "converter/sandbox/EndingSignals.h"

#include <csignal>

std::vector<int> endingSignals()
{
    std::vector<int> ending;
    // The classic signals end with SIGSYS; those between it and SIGRTMIN are the C library's
    // own, for its threads, and cannot be caught.
    for (int signal = 1; signal <= SIGSYS; ++signal) {
        switch (signal) {
        case SIGKILL:
        case SIGSTOP:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
        case SIGCHLD:
        case SIGCONT:
        case SIGURG:
        case SIGWINCH:
            continue;
        default:
            ending.push_back(signal);
        }
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        ending.push_back(signal);
    return ending;
}
