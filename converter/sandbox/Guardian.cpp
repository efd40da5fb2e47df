#include "converter/sandbox/Guardian.h"

#include "converter/media/Media.h"
#include "converter/sandbox/EndingSignals.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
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
constexpr int EndingGraceMilliseconds = 2000;

// The longest line passed on; the rest of a longer one is dropped.
constexpr std::size_t LongestLine = 4096;

// One of the child's channels, a pipe, passed on to the descriptor of the caller's that it
// stands for, a line at a time and as text: no escape sequence reaches a terminal, no byte a
// file that another program reads as anything but lines.
struct Channel
{
    int from = -1;          // the pipe's end, -1 once it is closed
    int to = -1;            // the caller's descriptor, -1 for none
    std::string line;       // what is not yet passed on
    std::size_t length = 0; // of its last, unended line; past LongestLine, the rest goes

    // Writes all of `text`, waiting where the caller's descriptor is non-blocking. False when
    // it cannot be written any more.
    bool write(const std::string& text) const
    {
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t wrote = ::write(to, text.data() + done, text.size() - done);
            if (wrote > 0) {
                done += static_cast<std::size_t>(wrote);
            } else if (wrote < 0 && errno == EAGAIN) {
                pollfd writable{to, POLLOUT, 0};
                ::poll(&writable, 1, -1);
            } else if (wrote == 0 || errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    void take(const char* bytes, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte == '\n') {
                line += '\n';
                length = 0;
            } else if ((byte >= 0x20 || byte == '\t') && byte != 0x7f && length < LongestLine) {
                line += static_cast<char>(byte);
                ++length;
            }
        }
    }

    // Reads what the child wrote and passes its whole lines on; at its end, the rest too. False
    // when nothing more was there to read.
    bool pass()
    {
        char buffer[65536];
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return false;
        if (got > 0)
            take(buffer, static_cast<std::size_t>(got));
        const std::size_t whole = got > 0 ? line.size() - length : line.size();
        // A reader gone: the child's next write fails, as it would have failed there.
        const bool written = whole == 0 || to < 0 || write(line.substr(0, whole));
        line.erase(0, whole);
        if (!written)
            to = -1;
        if (got <= 0 || !written)
            end();
        return got > 0;
    }

    // Passes on the rest of a line, and closes the pipe.
    void end()
    {
        if (!line.empty() && to >= 0)
            write(line);
        line.clear();
        ::close(from);
        from = -1;
    }
};

// The child's channels, its output's size limit to set, and the child itself.
struct Guarded
{
    pid_t child = -1;
    Channel channels[3];
    int limit = -1; // the request's socket, -1 once answered
    int signals = -1;
    bool passedOn = false; // a signal this process received went on to the child

    // Sets the child's output limit, soft and hard, to what it asks within its hard limit.
    bool setChildsLimit(std::uint64_t bytes) const
    {
        rlimit files{};
        if (::prlimit(child, RLIMIT_FSIZE, nullptr, &files) != 0)
            return false;
        files.rlim_max = std::min<rlim_t>(files.rlim_max, bytes);
        files.rlim_cur = files.rlim_max;
        return ::prlimit(child, RLIMIT_FSIZE, &files, nullptr) == 0;
    }

    // Sets the child's output limit to what it asks, once. A child of root's runs as the
    // overflow user, whose limits root may set only with CAP_SYS_RESOURCE, which a container
    // may withhold: as that user, for the call, root may set them all the same.
    void setLimit()
    {
        std::uint64_t bytes = 0;
        const bool asked = ::recv(limit, &bytes, sizeof bytes, 0) == ssize_t(sizeof bytes);
        bool set = asked && setChildsLimit(bytes);
        if (asked && !set && ::getuid() == 0) {
            const gid_t group = ::getgid();
            set = ::setresgid(OverflowUser, -1, -1) == 0 &&
                  ::setresuid(OverflowUser, -1, -1) == 0 && setChildsLimit(bytes);
            if (::setresuid(0, -1, -1) != 0 || ::setresgid(group, -1, -1) != 0)
                ::_exit(fail("Can't go on guarding the converter."));
        }
        const char answer = set ? 'y' : 'n';
        if (::send(limit, &answer, 1, MSG_NOSIGNAL) != 1) {
            // The child reads no answer: it writes nothing.
        }
        ::close(limit);
        limit = -1;
    }

    // Passes on what is left once the child has ended, without waiting: what it wrote is in the
    // pipes already, and a writer that outlived it (a sanitizer's helper) may not hold this up.
    void drain()
    {
        for (Channel& channel : channels) {
            bool more = channel.from >= 0 && ::fcntl(channel.from, F_SETFL, O_NONBLOCK) == 0;
            while (more && channel.from >= 0)
                more = channel.pass();
            if (channel.from >= 0)
                channel.end();
        }
    }
};

// The child's status, once it has ended and this process has passed its channels on.
int waitForTheChild(Guarded& guarded)
{
    bool ending = false;
    timespec killAt{};
    for (;;) {
        pollfd waits[5];
        nfds_t count = 0;
        waits[count++] = {guarded.signals, POLLIN, 0};
        if (guarded.limit >= 0)
            waits[count++] = {guarded.limit, POLLIN, 0};
        for (const Channel& channel : guarded.channels)
            if (channel.from >= 0)
                waits[count++] = {channel.from, POLLIN, 0};
        int timeout = -1;
        if (ending) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            timeout = static_cast<int>(
                std::max<long long>(0, (killAt.tv_sec - now.tv_sec) * 1000LL +
                                           (killAt.tv_nsec - now.tv_nsec) / 1000000));
        }
        const int ready = ::poll(waits, count, timeout);
        if (ready == 0 && ending) {
            ::kill(guarded.child, SIGKILL);
            ending = false;
            continue;
        }
        if (ready < 0)
            continue;
        for (nfds_t i = 1; i < count; ++i) {
            if (!waits[i].revents)
                continue;
            if (waits[i].fd == guarded.limit)
                guarded.setLimit();
            for (Channel& channel : guarded.channels)
                if (channel.from == waits[i].fd)
                    channel.pass();
        }
        if (!waits[0].revents)
            continue;
        signalfd_siginfo info{};
        if (::read(guarded.signals, &info, sizeof info) != ssize_t(sizeof info))
            continue;
        const int signal = static_cast<int>(info.ssi_signo);
        if (signal != SIGCHLD) {
            ::kill(guarded.child, signal);
            guarded.passedOn = true;
            if (!ending) {
                ::clock_gettime(CLOCK_MONOTONIC, &killAt);
                killAt.tv_sec += EndingGraceMilliseconds / 1000;
                ending = true;
            }
            continue;
        }
        int status = 0;
        if (::waitpid(guarded.child, &status, WNOHANG) == guarded.child) {
            guarded.drain();
            return status;
        }
    }
}

// Waits for the child, passing on its channels and every signal this process receives.
[[noreturn]] void guard(Guarded& guarded, const sigset_t& passed, const OutputClaim* output,
                        const volatile std::sig_atomic_t& written)
{
    guarded.signals = ::signalfd(-1, &passed, SFD_CLOEXEC);
    if (guarded.signals < 0) {
        ::kill(guarded.child, SIGKILL);
        ::waitpid(guarded.child, nullptr, 0);
    }
    const int status = guarded.signals < 0 ? W_EXITCODE(1, 0) : waitForTheChild(guarded);
    const bool failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    if (failed && output && (output->created || written) && stillOurs(*output))
        ::unlink(output->target.c_str());
    // The filter ends a run for a call of another architecture's: a failed run, with its reason.
    // A SIGSYS sent to this process and passed on is a signal like any other.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS && !guarded.passedOn)
        ::_exit(fail("The converter was ended: it made a system call its confinement forbids."));
    endAs(status);
}

// The pipes and the socket between the two processes: [0] the guard's end, [1] the child's.
struct Ends
{
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int report[2] = {-1, -1};
    int limit[2] = {-1, -1};

    bool open(bool reported, bool writesFile)
    {
        return ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0 &&
               (!reported || ::pipe2(report, O_CLOEXEC) == 0) &&
               (!writesFile || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, limit) == 0);
    }
    // Closes one side's ends: 0 the guard's, 1 the child's.
    void close(int side)
    {
        for (int* pair : {out, err, report, limit})
            if (pair[side] >= 0)
                ::close(pair[side]);
    }
};

// In the child: the pipes take the numbers of standard output and error and the report's, and
// standard input is /dev/null. Then it confines itself, and runs.
int runChild(Ends& ends, RunDescriptors descriptors, const RunLimits& limits, pid_t guard,
             const std::function<int(const Confinement&, const RunDescriptors&)>& run)
{
    ends.close(0);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const bool moved = null >= 0 && ::dup2(null, STDIN_FILENO) == STDIN_FILENO &&
                       ::dup2(ends.out[1], STDOUT_FILENO) == STDOUT_FILENO &&
                       ::dup2(ends.err[1], STDERR_FILENO) == STDERR_FILENO &&
                       (descriptors.report < 0 ||
                        ::dup2(ends.report[1], descriptors.report) == descriptors.report);
    descriptors.limit = ends.limit[1];
    Confinement confinement =
        moved ? confine(descriptors, limits, guard) : Confinement{0, false, false, {}};
    if (!moved)
        confinement.failure = "Can't confine the converter: its channels cannot be set up.";
    if (!confinement.failure.empty())
        return fail(confinement.failure);
    return run(confinement, descriptors);
}

// Fails the run that no guard can watch: what was claimed goes, as if it had never been.
int failUnguarded(OutputClaim* output, int error)
{
    const std::string reason = std::strerror(error);
    if (output && output->fd >= 0) {
        ::close(output->fd);
        if (output->created && stillOurs(*output))
            ::unlink(output->target.c_str());
    }
    if (output)
        *output = OutputClaim{};
    return fail("Can't confine the converter: no guarding process (" + reason + ").");
}

} // namespace

int runGuarded(const RunDescriptors& given, OutputClaim* output, const RunLimits& limits,
               const std::function<int(const Confinement&, const RunDescriptors&)>& run)
{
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
    Ends ends;
    pid_t child = -1;
    const pid_t parent = ::getpid();
    errno = 0;
    if (shared != MAP_FAILED && ends.open(given.report >= 0, output != nullptr) &&
        ::sigprocmask(SIG_BLOCK, &passed, &previous) == 0) {
        child = ::fork();
        if (child < 0) {
            const int error = errno;
            ::sigprocmask(SIG_SETMASK, &previous, nullptr);
            errno = error;
        }
    }
    if (child < 0) {
        const int error = errno ? errno : EMFILE;
        ends.close(0);
        ends.close(1);
        return failUnguarded(output, error);
    }
    if (child == 0) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        RunDescriptors descriptors = given;
        if (output) {
            OutputFile::reportWrittenTo(shared);
            descriptors.output = output->fd;
        }
        return runChild(ends, descriptors, limits, parent, run);
    }
    // The child holds the output's file; this process only removes it, by its name.
    if (output && output->fd >= 0)
        ::close(output->fd);
    if (output)
        output->fd = -1;
    ends.close(1);
    Guarded guarded;
    guarded.child = child;
    guarded.channels[0] = {ends.out[0], STDOUT_FILENO, {}, 0};
    guarded.channels[1] = {ends.err[0], STDERR_FILENO, {}, 0};
    guarded.channels[2] = {ends.report[0], given.report, {}, 0};
    guarded.limit = ends.limit[0];
    guard(guarded, passed, output, *shared);
}
