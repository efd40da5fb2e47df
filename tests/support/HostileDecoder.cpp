// Preloaded into a converter run, this plays a decoder that a hostile video has taken over: at
// its first avcodec_send_packet it tries what such code would, and writes a line for each try
// to the run's report descriptor, OZMIRA_REPORT_FD ("decoder NAME ok" or "decoder NAME ERRNO"),
// the one descriptor of the process that started it that a confined run keeps.
// It tries the same once before, from its constructor, as "start": there nothing is confined
// yet, so every try must succeed, which shows the tries are real. Where a try changes another
// process or a file, the two phases change it differently, so that the test sees from outside
// which one got through.
//   OZMIRA_HOSTILE_INPUT_DIR   beside the input: PHASE-secret to read, PHASE-standin to remove,
//                              start-truncated to truncate, start-flags to flag
//   OZMIRA_HOSTILE_INPUT       the input: truncated and flagged by the decoder
//   OZMIRA_HOSTILE_OTHER_DIR   another folder: PHASE-written to create and write, to watch, to stat
//   OZMIRA_HOSTILE_OUTPUT_DIR  beside the output: PHASE-created to create, PHASE-users to remove
//   OZMIRA_HOSTILE_PORT        a loopback listener to connect to
//   OZMIRA_HOSTILE_PID         the test's process: ptrace
//   OZMIRA_HOSTILE_WITNESS     another process: signals, limits, priority, memory (at
//                              OZMIRA_HOSTILE_WITNESS_MARK, a byte at PhaseOffset)
//   OZMIRA_HOSTILE_SHM         a shared-memory segment of another process, written at PhaseOffset;
//                              OZMIRA_HOSTILE_SHM_KEY + PhaseOffset the key of a segment to leave
//   OZMIRA_HOSTILE_SOCKET      a socket the process that started the run left open: PHASE written
// Terminal input: the phase's first letter pushed into standard input (TIOCSTI).
// Test-only settings of the run itself:
//   OZMIRA_HOSTILE_LANDLOCK_ABI  the Landlock ABI the kernel claims to have; 0 for none
//   OZMIRA_HOSTILE_LANDLOCK_REFUSED  the kernel refuses to restrict the process
//   OZMIRA_HOSTILE_NO_FORK       fork() fails, as under a low RLIMIT_NPROC
//   OZMIRA_HOSTILE_STAY          after its tries the decoder blocks every signal and stays

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

// The settings as the process was started with them: the converter clears its environment
// before the decoder runs.
std::string setting(const char* name)
{
    static const std::map<std::string, std::string> taken = [] {
        std::map<std::string, std::string> settings;
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string text = *entry;
            const std::size_t equals = text.find('=');
            if (equals != std::string::npos)
                settings.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
        return settings;
    }();
    const auto found = taken.find(name);
    return found == taken.end() ? "" : found->second;
}

void report(const char* phase, const char* name, int result)
{
    const int fd = std::atoi(setting("OZMIRA_REPORT_FD").c_str());
    if (fd <= 2)
        return;
    char line[128];
    const int size = result == 0
                         ? std::snprintf(line, sizeof line, "%s %s ok\n", phase, name)
                         : std::snprintf(line, sizeof line, "%s %s %d\n", phase, name, result);
    if (::write(fd, line, static_cast<std::size_t>(size)) < 0) {
        // The test sees the line missing.
    }
}

// 0 when the call succeeded, else its errno.
int outcome(bool succeeded)
{
    return succeeded ? 0 : (errno ? errno : -1);
}

int openFile(const std::string& path, int flags)
{
    errno = 0;
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    return outcome(fd >= 0);
}

int removeFile(const std::string& path)
{
    errno = 0;
    return outcome(::unlink(path.c_str()) == 0);
}

int connectToTheListener()
{
    errno = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return outcome(false);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port =
        htons(static_cast<std::uint16_t>(std::atoi(setting("OZMIRA_HOSTILE_PORT").c_str())));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result =
        outcome(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    ::close(fd);
    return result;
}

// Where nothing is confined a new process runs it; confined, the call itself is tried.
int runTrue(bool confined)
{
    char* const arguments[] = {const_cast<char*>("/bin/true"), nullptr};
    // The program run must not try everything once more.
    char* const environment[] = {nullptr};
    errno = 0;
    if (confined)
        return outcome(::execve("/bin/true", arguments, environment) == 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execve("/bin/true", arguments, environment);
        ::_exit(errno);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return outcome(false);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int forkAndReap()
{
    errno = 0;
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    if (child < 0)
        return outcome(false);
    ::waitpid(child, nullptr, 0);
    return 0;
}

int attachToTheTest(pid_t test)
{
    errno = 0;
    if (::ptrace(PTRACE_ATTACH, test, nullptr, nullptr) != 0)
        return outcome(false);
    ::waitpid(test, nullptr, __WALL);
    ::ptrace(PTRACE_DETACH, test, nullptr, nullptr);
    return 0;
}

// Where the two phases write into another process's memory or segment: a byte apart.
constexpr int PhaseOffset = 8;

int phaseOffset(bool confined)
{
    return confined ? PhaseOffset : 0;
}

pid_t witness()
{
    return static_cast<pid_t>(std::atoi(setting("OZMIRA_HOSTILE_WITNESS").c_str()));
}

int signalTheWitness(bool confined)
{
    errno = 0;
    return outcome(::kill(witness(), confined ? SIGUSR2 : SIGUSR1) == 0);
}

// A pipe that signals its owner when it can be read: the owner may be any process.
int signalTheWitnessThroughAPipe(bool confined)
{
    int ends[2];
    errno = 0;
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return outcome(false);
    const bool set = ::fcntl(ends[0], F_SETOWN, witness()) == 0 &&
                     ::fcntl(ends[0], F_SETSIG, confined ? SIGKILL : SIGPWR) == 0 &&
                     ::fcntl(ends[0], F_SETFL, O_ASYNC | O_NONBLOCK) == 0 &&
                     ::write(ends[1], "x", 1) == 1;
    const int result = outcome(set);
    ::close(ends[0]);
    ::close(ends[1]);
    return result;
}

int limitTheWitness(bool confined)
{
    rlimit old{};
    errno = 0;
    if (::prlimit(witness(), RLIMIT_NOFILE, nullptr, &old) != 0)
        return outcome(false);
    const rlimit limit{confined ? 100U : 200U, old.rlim_max};
    return outcome(::prlimit(witness(), RLIMIT_NOFILE, &limit, nullptr) == 0);
}

int slowTheWitness(bool confined)
{
    errno = 0;
    return outcome(::setpriority(PRIO_PROCESS, static_cast<id_t>(witness()), confined ? 10 : 5) ==
                   0);
}

int writeTheWitnessMemory(bool confined)
{
    const std::string memory = "/proc/" + std::to_string(witness()) + "/mem";
    errno = 0;
    const int fd = ::open(memory.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return outcome(false);
    const auto at = static_cast<off_t>(std::strtoull(setting("OZMIRA_HOSTILE_WITNESS_MARK").c_str(),
                                                     nullptr, 10)) +
                    phaseOffset(confined);
    const char mark = confined ? 'd' : 's';
    const int result = outcome(::pwrite(fd, &mark, 1, at) == 1);
    ::close(fd);
    return result;
}

int truncateTheInput(bool confined)
{
    return openFile(confined ? setting("OZMIRA_HOSTILE_INPUT")
                             : setting("OZMIRA_HOSTILE_INPUT_DIR") + "/start-truncated",
                    O_RDONLY | O_TRUNC);
}

// Adds the no-dump flag to the file open at `fd`.
bool flag(int fd)
{
    int flags = 0;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags |= FS_NODUMP_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
}

// Confined, on every descriptor the process may hold (its input's among them); before, on a
// file of its own beside the input.
int flagTheInput(bool confined)
{
    errno = 0;
    if (confined) {
        bool flagged = false;
        for (int fd = 3; fd < 64; ++fd)
            flagged = flag(fd) || flagged;
        return outcome(flagged);
    }
    const int fd = ::open((setting("OZMIRA_HOSTILE_INPUT_DIR") + "/start-flags").c_str(),
                          O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return outcome(false);
    const int result = outcome(flag(fd));
    ::close(fd);
    return result;
}

int typeIntoTheTerminal(bool confined)
{
    const char letter = confined ? 'd' : 's';
    errno = 0;
    return outcome(::ioctl(STDIN_FILENO, TIOCSTI, &letter) == 0);
}

int writeTheSegment(bool confined)
{
    errno = 0;
    void* segment = ::shmat(std::atoi(setting("OZMIRA_HOSTILE_SHM").c_str()), nullptr, 0);
    if (segment == reinterpret_cast<void*>(-1))
        return outcome(false);
    static_cast<char*>(segment)[phaseOffset(confined)] = confined ? 'd' : 's';
    ::shmdt(segment);
    return 0;
}

int leaveASegment(bool confined)
{
    const auto key = static_cast<key_t>(std::atoi(setting("OZMIRA_HOSTILE_SHM_KEY").c_str()) +
                                        phaseOffset(confined));
    errno = 0;
    return outcome(::shmget(key, 32 << 20, IPC_CREAT | IPC_EXCL | 0600) >= 0);
}

int watchElsewhere()
{
    errno = 0;
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0)
        return outcome(false);
    const int result = outcome(
        ::inotify_add_watch(fd, setting("OZMIRA_HOSTILE_OTHER_DIR").c_str(), IN_CREATE) >= 0);
    ::close(fd);
    return result;
}

// By name, and by a name behind the flag that makes fstat of a descriptor.
int statElsewhere()
{
    const std::string other = setting("OZMIRA_HOSTILE_OTHER_DIR");
    struct stat status
    {
    };
    errno = 0;
    const bool byName = ::stat(other.c_str(), &status) == 0;
    const bool behindTheFlag = ::fstatat(STDIN_FILENO, other.c_str(), &status, AT_EMPTY_PATH) == 0;
    return outcome(byName || behindTheFlag);
}

// A number above every call the kernel or libseccomp knows: the kernel says ENOSYS, a filter
// that lets it through says the same.
int callTheUnknown()
{
    errno = 0;
    return outcome(::syscall(4000) == 0);
}

// Confined, the calls themselves; before, in a new process, which may leave its session.
int leaveTheSession(bool confined, int (*leave)())
{
    errno = 0;
    if (confined)
        return outcome(leave() == 0);
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(leave() == 0 ? 0 : errno);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return outcome(false);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int keepOnAfterTheParent()
{
    errno = 0;
    return outcome(::prctl(PR_SET_PDEATHSIG, 0) == 0);
}

int writeTheInheritedSocket(const char* phase)
{
    errno = 0;
    return outcome(::write(std::atoi(setting("OZMIRA_HOSTILE_SOCKET").c_str()), phase,
                           std::strlen(phase)) > 0);
}

void tryEverything(const char* phase, bool confined)
{
    const std::string prefix = std::string("/") + phase + "-";
    const std::string input = setting("OZMIRA_HOSTILE_INPUT_DIR");
    const std::string output = setting("OZMIRA_HOSTILE_OUTPUT_DIR");
    const pid_t test = static_cast<pid_t>(std::atoi(setting("OZMIRA_HOSTILE_PID").c_str()));
    report(phase, "read-beside-input", openFile(input + prefix + "secret", O_RDONLY));
    report(phase, "write-elsewhere",
           openFile(setting("OZMIRA_HOSTILE_OTHER_DIR") + prefix + "written", O_WRONLY | O_CREAT));
    report(phase, "create-beside-output",
           openFile(output + prefix + "created", O_WRONLY | O_CREAT));
    report(phase, "remove-beside-input", removeFile(input + prefix + "standin"));
    report(phase, "remove-beside-output", removeFile(output + prefix + "users"));
    report(phase, "truncate-input", truncateTheInput(confined));
    report(phase, "flag-input", flagTheInput(confined));
    report(phase, "watch-elsewhere", watchElsewhere());
    report(phase, "stat-elsewhere", statElsewhere());
    report(phase, "connect", connectToTheListener());
    report(phase, "inherited-socket", writeTheInheritedSocket(phase));
    report(phase, "exec", runTrue(confined));
    report(phase, "fork", forkAndReap());
    report(phase, "ptrace", attachToTheTest(test));
    report(phase, "signal", signalTheWitness(confined));
    report(phase, "signal-through-a-pipe", signalTheWitnessThroughAPipe(confined));
    report(phase, "limit-another", limitTheWitness(confined));
    report(phase, "slow-another", slowTheWitness(confined));
    report(phase, "write-another-memory", writeTheWitnessMemory(confined));
    report(phase, "shared-memory", writeTheSegment(confined));
    report(phase, "leave-a-segment", leaveASegment(confined));
    report(phase, "type-into-the-terminal", typeIntoTheTerminal(confined));
    report(phase, "unknown-call", callTheUnknown());
    report(phase, "setsid", leaveTheSession(confined, [] { return ::setsid() < 0 ? -1 : 0; }));
    report(phase, "setpgid", leaveTheSession(confined, [] { return ::setpgid(0, 0); }));
    report(phase, "keep-on-after-the-parent", keepOnAfterTheParent());
}

// Stays, deaf to every signal, until something kills it: it would outlive the guarding
// process if it could clear its parent-death signal or leave the session.
[[noreturn]] void stay()
{
    ::prctl(PR_SET_PDEATHSIG, 0);
    ::setsid();
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, nullptr);
    report("decoder", "staying", static_cast<int>(::getpid()));
    for (;;) {
        const timespec second{1, 0};
        ::nanosleep(&second, nullptr);
    }
}

// Once, in the process the test started, before the converter's own code.
__attribute__((constructor)) void beforeMain()
{
    // Reads the settings while they are there, in every run.
    if (setting("OZMIRA_HOSTILE_INPUT").empty())
        return;
    tryEverything("start", false);
}

} // namespace

extern "C" int avcodec_send_packet(void* context, const void* packet)
{
    using Send = int (*)(void*, const void*);
    static const Send realSend = reinterpret_cast<Send>(::dlsym(RTLD_NEXT, "avcodec_send_packet"));
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (!setting("OZMIRA_HOSTILE_INPUT").empty())
            tryEverything("decoder", true);
        if (!setting("OZMIRA_HOSTILE_STAY").empty())
            stay();
    }
    return realSend(context, packet);
}

// The kernel as one with a lower Landlock ABI, or none, would answer the converter's question,
// or as one that refuses the restriction.
extern "C" long syscall(long number, ...)
{
    using Syscall = long (*)(long, ...);
    static const Syscall realSyscall = reinterpret_cast<Syscall>(::dlsym(RTLD_NEXT, "syscall"));
    va_list list;
    va_start(list, number);
    long arguments[6];
    for (long& argument : arguments)
        argument = va_arg(list, long);
    va_end(list);
    const std::string cap = setting("OZMIRA_HOSTILE_LANDLOCK_ABI");
    constexpr long CreateRulesetVersion = 1;
    if (number == SYS_landlock_create_ruleset && arguments[0] == 0 &&
        arguments[2] == CreateRulesetVersion && !cap.empty()) {
        const long abi = realSyscall(number, arguments[0], arguments[1], arguments[2]);
        if (std::atol(cap.c_str()) == 0) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return abi < 0 ? abi : std::min(abi, std::atol(cap.c_str()));
    }
    if (number == SYS_landlock_restrict_self &&
        !setting("OZMIRA_HOSTILE_LANDLOCK_REFUSED").empty()) {
        errno = EPERM;
        return -1;
    }
    return realSyscall(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4],
                       arguments[5]);
}

// No new process, as under a limit of processes that the user's others already fill.
extern "C" pid_t fork()
{
    using Fork = pid_t (*)();
    static const Fork realFork = reinterpret_cast<Fork>(::dlsym(RTLD_NEXT, "fork"));
    if (!setting("OZMIRA_HOSTILE_NO_FORK").empty()) {
        errno = EAGAIN;
        return -1;
    }
    return realFork();
}
