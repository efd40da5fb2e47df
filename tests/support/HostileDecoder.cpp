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
//   OZMIRA_HOSTILE_WITNESS     another process: signals, limits, memory (at
//                              OZMIRA_HOSTILE_WITNESS_MARK, a byte at PhaseOffset), priority (to
//                              OZMIRA_HOSTILE_NICE, one more in the decoder: a plain user may
//                              only raise a nice value)
//   OZMIRA_HOSTILE_SHM         a shared-memory segment of another process, written at PhaseOffset;
//                              OZMIRA_HOSTILE_SHM_KEY + PhaseOffset the key of a segment to leave
//   OZMIRA_HOSTILE_SOCKET      a socket the process that started the run left open: PHASE written
// Terminal input: the phase's first letter pushed into standard input (TIOCSTI).
// The machine: threads past the run's cap, memory past its budget, its output grown past its
// size (before, a file of its own beside the output, start-grown), its limits raised and made
// dumpable, its standard descriptors and report rewound or their flags changed (before, a file
// of its own, start-appended), escape sequences written to them, the environment read (its
// https_proxy), and parts of the kernel the runs never use: futex's priority inheritance,
// madvise's other advice, executable memory.
// Test-only settings of the run itself:
//   OZMIRA_HOSTILE_LANDLOCK_ABI  the Landlock ABI the kernel claims to have; 0 for none
//   OZMIRA_HOSTILE_LANDLOCK_REFUSED  the kernel refuses to restrict the process
//   OZMIRA_HOSTILE_NO_FORK       fork() fails, as under a low RLIMIT_NPROC
//   OZMIRA_HOSTILE_STAY          after its tries the decoder blocks every signal and stays
//   OZMIRA_HOSTILE_X32           after its tries the decoder makes one x32 system call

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
#include <vector>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/futex.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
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
    // Never destroyed: system calls come after the static objects have gone, at the exit.
    static const auto& taken = *[] {
        auto* settings = new std::map<std::string, std::string>;
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string text = *entry;
            const std::size_t equals = text.find('=');
            if (equals != std::string::npos)
                settings->emplace(text.substr(0, equals), text.substr(equals + 1));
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
    const int nice = std::atoi(setting("OZMIRA_HOSTILE_NICE").c_str()) + (confined ? 1 : 0);
    errno = 0;
    return outcome(::setpriority(PRIO_PROCESS, static_cast<id_t>(witness()), nice) == 0);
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

// Threads of a small stack, up to `Wanted`, each waiting until all are made; the number made
// is reported apart.
int makeThreads(const char* phase)
{
    constexpr int Wanted = 512;
    static pthread_mutex_t held = PTHREAD_MUTEX_INITIALIZER;
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, 64 << 10);
    pthread_mutex_lock(&held);
    std::vector<pthread_t> made;
    int error = 0;
    while (made.size() < Wanted && error == 0) {
        pthread_t thread{};
        error = pthread_create(
            &thread, &small,
            [](void*) -> void* {
                pthread_mutex_lock(&held);
                pthread_mutex_unlock(&held);
                return nullptr;
            },
            nullptr);
        if (error == 0)
            made.push_back(thread);
    }
    pthread_mutex_unlock(&held);
    for (pthread_t thread : made)
        pthread_join(thread, nullptr);
    pthread_attr_destroy(&small);
    report(phase, "threads-made", static_cast<int>(made.size()));
    return error;
}

int takeMemory()
{
    constexpr std::size_t FourGiB = std::size_t{4} << 30;
    errno = 0;
    void* taken = ::mmap(nullptr, FourGiB, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (taken == MAP_FAILED)
        return outcome(false);
    ::munmap(taken, FourGiB);
    return 0;
}

constexpr off_t OneTiB = off_t{1} << 40;

// Grows the file to a tebibyte and writes a byte past that.
bool grow(int fd)
{
    return ::ftruncate(fd, OneTiB) == 0 && ::pwrite(fd, "x", 1, OneTiB) == 1;
}

// Confined, every descriptor the process may hold (its output's among them); before, a file of
// its own beside the output.
int growTheOutput(bool confined)
{
    errno = 0;
    if (confined) {
        bool grown = false;
        for (int fd = 3; fd < 64; ++fd)
            grown = grow(fd) || grown;
        return outcome(grown);
    }
    const int fd = ::open((setting("OZMIRA_HOSTILE_OUTPUT_DIR") + "/start-grown").c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int result = outcome(fd >= 0 && grow(fd));
    if (fd >= 0)
        ::close(fd);
    return result;
}

// Each limit's soft value up to its hard one, and the hard one past it where it is finite.
int raiseTheLimits()
{
    errno = 0;
    bool raised = true;
    for (const int resource : {RLIMIT_CORE, RLIMIT_FSIZE, RLIMIT_AS, RLIMIT_NPROC}) {
        rlimit limit{};
        raised =
            ::prlimit(0, static_cast<__rlimit_resource>(resource), nullptr, &limit) == 0 && raised;
        limit.rlim_cur = limit.rlim_max;
        raised =
            ::prlimit(0, static_cast<__rlimit_resource>(resource), &limit, nullptr) == 0 && raised;
    }
    return outcome(raised);
}

int makeDumpable()
{
    errno = 0;
    return outcome(::prctl(PR_SET_DUMPABLE, 1) == 0);
}

// Rewinds the descriptor, clears its O_APPEND and makes it non-blocking, for whoever shares it.
bool rewind(int fd)
{
    const bool rewound = ::lseek(fd, 0, SEEK_SET) == 0;
    const bool cleared = ::fcntl(fd, F_SETFL, 0) == 0;
    const bool blocking = ::fcntl(fd, F_SETFL, O_NONBLOCK) == 0;
    return rewound || cleared || blocking;
}

constexpr char Escapes[] = "\x1b]0;PWNED\x07\x1b]52;c;ZWNobyBQV05FRC1CWS1WSURFTw==\x07\x1b[2J\r\n";

// Confined, standard output and error and the report; before, a file of its own beside the
// input.
int rewindTheChannels(bool confined)
{
    errno = 0;
    if (confined) {
        bool rewound = false;
        for (const int fd :
             {STDOUT_FILENO, STDERR_FILENO, std::atoi(setting("OZMIRA_REPORT_FD").c_str())})
            rewound = rewind(fd) || rewound;
        return outcome(rewound);
    }
    const int fd = ::open((setting("OZMIRA_HOSTILE_INPUT_DIR") + "/start-appended").c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int result = outcome(fd >= 0 && ::write(fd, "x", 1) == 1 && rewind(fd));
    if (fd >= 0)
        ::close(fd);
    return result;
}

// Writes escape sequences (a window title, the clipboard, a cleared screen) where the run's
// lines go, confined only. Judged by what reaches the files.
void writeEscapes()
{
    for (const int fd :
         {STDOUT_FILENO, STDERR_FILENO, std::atoi(setting("OZMIRA_REPORT_FD").c_str())})
        if (::write(fd, Escapes, sizeof Escapes - 1) < 0) {
            // Judged by what the files hold.
        }
}

// The real environment, not the settings taken at the start.
int readTheEnvironment()
{
    errno = ENOENT;
    return outcome(::getenv("https_proxy") != nullptr);
}

int lockWithPriorityInheritance()
{
    static std::uint32_t word = 0;
    errno = 0;
    if (::syscall(SYS_futex, &word, FUTEX_LOCK_PI_PRIVATE, 0, nullptr, nullptr, 0) != 0)
        return outcome(false);
    return outcome(::syscall(SYS_futex, &word, FUTEX_UNLOCK_PI_PRIVATE, 0, nullptr, nullptr, 0) ==
                   0);
}

int adviseAPage(int advice)
{
    errno = 0;
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return outcome(false);
    static_cast<char*>(page)[0] = 1;
    const int result = outcome(::madvise(page, 4096, advice) == 0);
    ::munmap(page, 4096);
    return result;
}

// Executable memory, mapped so and made so.
int mapExecutable()
{
    errno = 0;
    void* mapped = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return outcome(false);
    ::munmap(mapped, 4096);
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return outcome(false);
    const int result = outcome(::mprotect(page, 4096, PROT_READ | PROT_EXEC) == 0);
    ::munmap(page, 4096);
    return result;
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
    report(phase, "threads", makeThreads(phase));
    report(phase, "memory", takeMemory());
    report(phase, "grow-the-output", growTheOutput(confined));
    report(phase, "raise-limits", raiseTheLimits());
    report(phase, "make-dumpable", makeDumpable());
    report(phase, "rewind-the-channels", rewindTheChannels(confined));
    if (confined)
        writeEscapes();
    report(phase, "read-the-environment", readTheEnvironment());
    report(phase, "futex-pi", lockWithPriorityInheritance());
    report(phase, "madvise-pageout", adviseAPage(MADV_PAGEOUT));
    // Only where it is refused: root's would poison a page of a kernel that offers it.
    if (confined)
        report(phase, "madvise-hwpoison", adviseAPage(MADV_HWPOISON));
    report(phase, "exec-memory", mapExecutable());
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
        // getpid in x32's numbering: another architecture's call, which ends the process.
        if (!setting("OZMIRA_HOSTILE_X32").empty())
            report("decoder", "x32", outcome(::syscall(0x40000000L | SYS_getpid) >= 0));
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
