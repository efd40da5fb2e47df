#include "converter/sandbox/Guardian.h"

#include "converter/media/Media.h"
#include "converter/sandbox/EndingSignals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool stillOurs(const OutputClaim& output)
{
    return ::stillOurs(output.target.c_str(), output.device, output.inode);
}

// Ends this process as the child ended: its exit code, or death of its signal (without a core
// of this process's own).
[[noreturn]] void endAs(int status)
{
    if (WIFEXITED(status))
        ::_exit(WEXITSTATUS(status));
    const int signal = WTERMSIG(status);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

// How long a child may take to end after a signal passed on, before it is killed: a decoder
// that blocks or ignores its signals may not outlive its run.
constexpr int EndingGraceSeconds = 2;

// Waits for the child, passing on every signal this process receives.
[[noreturn]] void guard(pid_t child, const sigset_t& passed, const OutputClaim& output,
                        const volatile std::sig_atomic_t& written)
{
    timespec killAt{};
    bool ending = false;
    for (;;) {
        siginfo_t info{};
        int signal = 0;
        if (ending) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            timespec left{killAt.tv_sec - now.tv_sec, killAt.tv_nsec - now.tv_nsec};
            if (left.tv_nsec < 0) {
                left.tv_nsec += 1000000000;
                --left.tv_sec;
            }
            signal = left.tv_sec < 0 ? -1 : ::sigtimedwait(&passed, &info, &left);
            if (signal < 0 && (left.tv_sec < 0 || errno == EAGAIN)) {
                ::kill(child, SIGKILL);
                ending = false;
                continue;
            }
        } else {
            signal = ::sigwaitinfo(&passed, &info);
        }
        if (signal < 0)
            continue;
        if (signal != SIGCHLD) {
            ::kill(child, signal);
            if (!ending) {
                ::clock_gettime(CLOCK_MONOTONIC, &killAt);
                killAt.tv_sec += EndingGraceSeconds;
                ending = true;
            }
            continue;
        }
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) != child)
            continue;
        const bool failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        if (failed && (output.created || written) && stillOurs(output))
            ::unlink(output.target.c_str());
        endAs(status);
    }
}

// Runs `run` once this process is confined; fails with the reason where it cannot be.
int runConfined(const std::vector<int>& kept, const std::function<int(const Confinement&)>& run)
{
    const Confinement confinement = confine(kept);
    if (!confinement.failure.empty())
        return fail(confinement.failure);
    return run(confinement);
}

} // namespace

int runGuarded(const std::vector<int>& kept, OutputClaim* output,
               const std::function<int(const Confinement&)>& run)
{
    // A probe writes nothing that could need removing: it confines itself, and that is all.
    if (!output)
        return runConfined(kept, run);
    auto* shared = static_cast<volatile std::sig_atomic_t*>(
        ::mmap(nullptr, sizeof(std::sig_atomic_t), PROT_READ | PROT_WRITE,
               MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    // Every signal that would end this process is passed on to the confined run, a request to
    // stop as well as one sent as a crash.
    sigset_t passed;
    sigemptyset(&passed);
    for (int signal : endingSignals())
        sigaddset(&passed, signal);
    sigaddset(&passed, SIGCHLD);
    sigset_t previous;
    ::signal(SIGCHLD, SIG_DFL);
    // Nothing buffered may be written twice, once by each process.
    std::fflush(stdout);
    pid_t child = -1;
    const pid_t parent = ::getpid();
    if (shared != MAP_FAILED && ::sigprocmask(SIG_BLOCK, &passed, &previous) == 0) {
        child = ::fork();
        if (child < 0) {
            const int error = errno;
            ::sigprocmask(SIG_SETMASK, &previous, nullptr);
            errno = error;
        }
    }
    if (child < 0) {
        // Without a guarding process nobody could remove a failed run's file, and a run that
        // removes its own may not be confined to it: no run at all, and what was claimed goes,
        // as if it had never been.
        const std::string reason = std::strerror(errno);
        if (output->fd >= 0) {
            ::close(output->fd);
            if (output->created && stillOurs(*output))
                ::unlink(output->target.c_str());
        }
        *output = OutputClaim{};
        return fail("Can't confine the converter: no guarding process (" + reason + ").");
    }
    if (child == 0) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        // The run ends with this process, however it ends; once confined, it cannot undo this.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::raise(SIGKILL);
        OutputFile::reportWrittenTo(shared);
        std::vector<int> ownKept = kept;
        if (output->fd >= 0)
            ownKept.push_back(output->fd);
        return runConfined(ownKept, run);
    }
    // The child holds the output's file; this process only removes it, by its name.
    if (output->fd >= 0)
        ::close(output->fd);
    output->fd = -1;
    guard(child, passed, *output, *shared);
}
