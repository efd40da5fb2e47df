#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

// What the converter confines itself to before the input reaches FFmpeg's code, so that a video
// that takes over a decoder reaches nothing but the descriptors it was given.
struct Confinement
{
    int landlockAbi = 0; // the Landlock ABI in force; 0 for none
    bool seccomp = false;
    bool threadsCapped = false; // the run's threads counted alone, against its cap
    std::string failure;        // why the run could not be confined: then it may not go on

    // For the log: which confinement is in force, and what it covers.
    std::string description() const;
};

// The user that a run started by root runs as, confined.
inline constexpr uid_t OverflowUser = 65534;

// The descriptors a confined run keeps, each by its number and for its own use alone: the
// filter lets each call touch only the descriptors of its use.
struct RunDescriptors
{
    int input = -1;  // read and sought
    int output = -1; // written, sought and truncated; -1 for a probe
    int report = -1; // written; -1 for none
    int limit = -1;  // to the guard: the output's size limit, asked once; -1 for a probe
};

// What the run may take of the machine: set before the filter, soft and hard, and never raised.
struct RunLimits
{
    std::uint64_t addressSpace = 0; // bytes; 0 for none (a lower limit of the caller's stays)
    int threads = 1;                // the most threads at once, the first included
    bool writesFile = false;        // a probe writes no file: not a byte
    // The C library's heaps (arenas) for the threads, where the address space is this
    // budget; under a caller's lower limit, one.
    int heaps = 1;
};

// The most threads that a run on `encoders` encoders needs at once: the encoders', the
// decoder's and the first, and a few of the libraries'.
int threadsFor(int encoders);

// How many heaps (the C library's arenas) a run on `encoders` encoders has: one with one
// encoder, up to four with more, so that the threads' allocations (each frame's packets) do
// not all wait on one lock, which cost a tenth of the run on eight cores.
int arenasFor(int encoders);

// The address space that a run on `encoders` encoders needs at most: the libraries, the
// threads' stacks, the heaps' room and the heap's share of each encoder, with a margin.
std::uint64_t addressSpaceFor(int encoders);

// Confines this process and its threads for good, once every file the run needs is open, and
// ends it with SIGKILL when `guard` (its parent) goes. Descriptors: all but 0, 1, 2 and those of
// `descriptors` are closed. Limits: no core (and not dumpable), `limits` set; the threads
// counted in a user namespace of their own, so that the cap counts the run's threads alone
// (also for root, which first becomes the overflow user). Files (Landlock, where the kernel
// has it): nothing may be opened, created, renamed, linked or removed; from ABI 4 no TCP bind
// or connect, from ABI 6 no signal to and no abstract socket of another process. System calls
// (seccomp): only those that reading, decoding and encoding on threads need, each on this
// process alone and on the descriptors of its use (the list and its reasons are in the manual
// page); every other one is refused, with EPERM, and one of another architecture ends the
// process. A kernel without Landlock gets seccomp alone; anything else that cannot be set up
// is a failure, and the run must end.
Confinement confine(const RunDescriptors& descriptors, const RunLimits& limits, pid_t guard);

// Asks the guard, once, to let the output grow to `bytes` and no further; until then the run
// writes no byte of a file. False when the guard did not set it.
bool limitOutputTo(const RunDescriptors& descriptors, std::uint64_t bytes);
