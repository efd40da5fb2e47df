#pragma once

#include <string>

// What the converter confines itself to before the input reaches FFmpeg's code, so that a video
// that takes over a decoder reaches nothing but its input and its output.
struct Confinement
{
    int landlockAbi = 0; // the Landlock ABI in force; 0 for none
    bool seccomp = false;

    // For the log: which confinement is in force, and what it covers.
    std::string description() const;
};

// Confines this process and its threads for good. Files (Landlock): `input` may only be read
// and `output`, when given, only written; nothing else may be opened, created, renamed, linked
// or removed; from ABI 4 no TCP bind or connect, from ABI 6 no signal to and no abstract socket
// of another process. System calls (seccomp, refused with EPERM): new sockets, exec, new
// processes, ptrace and the calls a decoder never needs. What the kernel does not offer is left
// out, never a failure: the result says what is in force. Without `files`, seccomp alone.
Confinement confine(const std::string& input, const std::string* output, bool files = true);

// Writes the description as the first line of the run's report.
void reportConfinement(const Confinement& confinement);
