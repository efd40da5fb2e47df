#include "converter/Guardian.h"

#include "converter/Confinement.h"
#include "converter/EndingSignals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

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

// Waits for the child, passing on every signal this process receives.
[[noreturn]] void guard(pid_t child, const sigset_t& passed, const OutputClaim& output,
                        const volatile std::sig_atomic_t& written)
{
    for (;;) {
        siginfo_t info{};
        const int signal = ::sigwaitinfo(&passed, &info);
        if (signal < 0)
            continue;
        if (signal != SIGCHLD) {
            ::kill(child, signal);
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

} // namespace

int runGuarded(const std::string& input, OutputClaim* output, const std::function<int()>& run)
{
    const std::string* written = output ? &output->path : nullptr;
    // A probe writes nothing that could need removing: it confines itself, and that is all.
    if (!output) {
        reportConfinement(confine(input, nullptr));
        return run();
    }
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
        if (child < 0)
            ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
    if (child < 0) {
        // No child: the run removes its own file, so it may not be confined to it. What was
        // claimed goes, as if it had never been, and the run opens its output itself.
        if (output->fd >= 0) {
            ::close(output->fd);
            if (output->created && stillOurs(*output))
                ::unlink(output->target.c_str());
        }
        *output = OutputClaim{};
        reportConfinement(confine(input, nullptr, false));
        return run();
    }
    if (child == 0) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        // The run ends with this process, however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::raise(SIGKILL);
        OutputFile::reportWrittenTo(shared);
        reportConfinement(confine(input, written));
        return run();
    }
    // The child holds the output's file; this process only removes it, by its name.
    if (output->fd >= 0)
        ::close(output->fd);
    output->fd = -1;
    guard(child, passed, *output, *shared);
}
