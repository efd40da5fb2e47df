#pragma once

#include <string>
#include <vector>

// What the converter confines itself to before the input reaches FFmpeg's code, so that a video
// that takes over a decoder reaches nothing but the descriptors it was given.
struct Confinement
{
    int landlockAbi = 0; // the Landlock ABI in force; 0 for none
    bool seccomp = false;
    std::string failure; // why the run could not be confined: then it may not go on

    // For the log: which confinement is in force, and what it covers.
    std::string description() const;
};

// Confines this process and its threads for good, once every file the run needs is open.
// Descriptors: all but 0, 1, 2 and `kept` are closed. Files (Landlock, where the kernel has
// it): nothing may be opened, created, renamed, linked or removed; from ABI 4 no TCP bind or
// connect, from ABI 6 no signal to and no abstract socket of another process. System calls
// (seccomp): only those that reading, decoding and encoding on threads need, each on this
// process alone (the list and its reasons are in the manual page); every other one is refused,
// with EPERM. A kernel without Landlock gets seccomp alone; anything else that cannot be set up
// is a failure, and the run must end.
Confinement confine(const std::vector<int>& kept);
