#include "converter/sandbox/Confinement.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/futex.h>
#include <malloc.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Landlock through its system calls, with the kernel's own layout: the C library has no
// wrappers, and the headers of an older system lack the later ABIs.
struct RulesetAttr
{
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet; // ABI 4
    std::uint64_t scoped;           // ABI 6
};
struct __attribute__((packed)) PathBeneathAttr
{
    std::uint64_t allowedAccess;
    std::int32_t parentFd;
};
constexpr unsigned CreateRulesetVersion = 1U << 0;
constexpr int RulePathBeneath = 1;

#ifndef SYS_landlock_create_ruleset
constexpr long SYS_landlock_create_ruleset = 444;
constexpr long SYS_landlock_add_rule = 445;
constexpr long SYS_landlock_restrict_self = 446;
#endif

[[maybe_unused]] constexpr std::uint64_t FsReadFile = 1ULL << 2;
[[maybe_unused]] constexpr std::uint64_t FsReadDir = 1ULL << 3;
constexpr std::uint64_t FsTruncate = 1ULL << 14; // ABI 3
// Every file right of ABI 1, and those the later ABIs add: REFER (2), TRUNCATE (3),
// IOCTL_DEV (5).
constexpr std::uint64_t FsAbi1 = (1ULL << 13) - 1;
std::uint64_t fsRights(int abi)
{
    std::uint64_t rights = FsAbi1;
    if (abi >= 2)
        rights |= 1ULL << 13;
    if (abi >= 3)
        rights |= FsTruncate;
    if (abi >= 5)
        rights |= 1ULL << 15;
    return rights;
}
constexpr std::uint64_t NetBindTcp = 1ULL << 0;
constexpr std::uint64_t NetConnectTcp = 1ULL << 1;
constexpr std::uint64_t ScopeAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t ScopeSignal = 1ULL << 1;

// The kernel's Landlock ABI; 0 when it has no Landlock (not built in, or switched off at boot).
int landlockAbi()
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, CreateRulesetVersion);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

#ifdef OZMIRA_SANITIZED
// Allows `rights` on the file at `path`, when it can be named.
void allow(int ruleset, const std::string& path, std::uint64_t rights)
{
    const int file = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (file < 0)
        return;
    PathBeneathAttr rule{rights, file};
    ::syscall(SYS_landlock_add_rule, ruleset, RulePathBeneath, &rule, 0);
    ::close(file);
}

// A sanitizer's runtime reads its own memory map and the program's and libraries' files to
// name the functions of a report, and its suppressions when it checks for leaks at exit:
// sanitized builds (chosen when they are built) may read /proc, the files mapped into the
// process, and the files that the sanitizers' options name.
void allowTheSanitizersFiles(int ruleset)
{
    allow(ruleset, "/proc", FsReadFile | FsReadDir);
    if (std::FILE* maps = std::fopen("/proc/self/maps", "re")) {
        char line[4096];
        while (std::fgets(line, sizeof line, maps)) {
            const char* path = std::strchr(line, '/');
            if (!path)
                continue;
            std::string file(path);
            if (!file.empty() && file.back() == '\n')
                file.pop_back();
            allow(ruleset, file, FsReadFile);
        }
        std::fclose(maps);
    }
    for (const char* variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* options = std::getenv(variable);
        for (std::string rest = options ? options : ""; !rest.empty();) {
            const std::size_t colon = rest.find(':');
            const std::string option = rest.substr(0, colon);
            rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
            if (option.rfind("suppressions=", 0) == 0)
                allow(ruleset, option.substr(13), FsReadFile);
        }
    }
}
#endif

std::string systemError(const char* what)
{
    return std::string(what) + " (" + std::strerror(errno) + ")";
}

// Every file right the kernel knows, and no rule that grants one: the run opens nothing, so
// that even its input and output cannot be opened again (with O_TRUNC, say). Empty when in
// force, else why not.
std::string restrictFiles(int abi)
{
    RulesetAttr attr{fsRights(abi), 0, 0};
    if (abi >= 4)
        attr.handledAccessNet = NetBindTcp | NetConnectTcp;
    if (abi >= 6)
        attr.scoped = ScopeAbstractUnixSocket | ScopeSignal;
    const int ruleset =
        static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0)
        return systemError("no Landlock ruleset");
#ifdef OZMIRA_SANITIZED
    allowTheSanitizersFiles(ruleset);
#endif
    const bool restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    const std::string reason = restricted ? "" : systemError("Landlock refused");
    ::close(ruleset);
    return reason;
}

// Closes every descriptor but 0, 1, 2 and the run's own: whatever the process that started the
// run left open (a socket into it, say) stays out of reach.
bool closeTheRest(const RunDescriptors& descriptors)
{
    std::vector<int> kept{0, 1, 2};
    for (const int fd :
         {descriptors.input, descriptors.output, descriptors.report, descriptors.limit})
        if (fd >= 0)
            kept.push_back(fd);
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const unsigned from = static_cast<unsigned>(kept[i]) + 1;
        const unsigned to = i + 1 < kept.size() ? static_cast<unsigned>(kept[i + 1]) - 1 : ~0U;
        if (from <= to && ::syscall(SYS_close_range, from, to, 0) != 0)
            return false;
    }
    return true;
}

constexpr std::uint32_t Allow = SCMP_ACT_ALLOW;

// The flags glibc's pthread_create gives clone: a thread of this process, nothing more.
constexpr scmp_datum_t ThreadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND |
                                     CLONE_THREAD | CLONE_SYSVSEM | CLONE_SETTLS |
                                     CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;

// The argument compared as the 32 bits the kernel reads of an int.
scmp_arg_cmp int32Equals(unsigned argument, std::uint32_t value)
{
    return scmp_arg_cmp{argument, SCMP_CMP_MASKED_EQ, 0xffffffffULL, value};
}

struct Rules
{
    scmp_filter_ctx filter;
    bool added = true;

    // Allows the call, on every argument or on those `compare` admits; a call this
    // architecture does not have needs no rule.
    void allow(const char* name, std::initializer_list<scmp_arg_cmp> compare = {},
               std::uint32_t action = Allow)
    {
        const int call = seccomp_syscall_resolve_name(name);
        if (call == __NR_SCMP_ERROR)
            return;
        added = seccomp_rule_add_array(filter, action, call, static_cast<unsigned>(compare.size()),
                                       compare.begin()) == 0 &&
                added;
    }
    // Allows the call where its argument is one of `values`.
    void allowOneOf(const char* name, unsigned argument,
                    std::initializer_list<std::uint32_t> values)
    {
        for (std::uint32_t value : values)
            allow(name, {int32Equals(argument, value)});
    }
};

#ifdef OZMIRA_SANITIZED
// A sanitizer's runtime reads /proc and the files mapped into the process (which Landlock
// confines it to) on descriptors of its own, it tries whether memory can be read by writing it
// into a pipe, maps and advises its shadow memory as it likes, and its leak check at exit stops
// the threads from a process of its own that ptraces them: sanitized builds (chosen when they
// are built) allow these calls too, on any argument.
void allowTheSanitizersCalls(Rules& rules)
{
    for (
        const char* name :
        {"open",  "openat", "getdents", "getdents64", "readlink", "readlinkat",        "ptrace",
         "wait4", "waitid", "clone",    "prctl",      "getppid",  "sched_getaffinity", "newfstatat",
         "pipe2", "pipe",   "read",     "write",      "mmap",     "mprotect",          "madvise",
         "futex", "fcntl",  "close"})
        rules.allow(name);
}
#endif

// The input, the output, the progress and the report: descriptors that are already open, each
// for its own use, by its number. No stat, not even of a descriptor: glibc's fstat() is
// newfstatat(fd, "", AT_EMPTY_PATH), which names any file by a path of its own instead; sizes
// come from lseek, and stdio does without (it takes its buffer's default size).
void allowTheDescriptorsCalls(Rules& rules, const RunDescriptors& descriptors)
{
    const auto on = [&rules](const char* name, std::initializer_list<int> fds) {
        for (const int fd : fds)
            if (fd >= 0)
                rules.allow(name, {int32Equals(0, static_cast<std::uint32_t>(fd))});
    };
    // Written: the output and the channels to the guard (standard output and error, the
    // report, the limit's request); read: the input and the guard's answer.
    for (const char* name : {"write", "writev"})
        on(name, {STDOUT_FILENO, STDERR_FILENO, descriptors.report, descriptors.output,
                  descriptors.limit});
    on("read", {descriptors.input, descriptors.limit});
    on("pread64", {descriptors.input});
    on("lseek", {descriptors.input, descriptors.output});
    for (const char* name : {"pwrite64", "ftruncate"})
        on(name, {descriptors.output});
    rules.allow("close");
    // Queries only: no flag may change (O_APPEND cleared, O_NONBLOCK set on a shared file), no
    // owner, no signal, no lock, no lease. The runs make none; these two are harmless.
    rules.allowOneOf("fcntl", 1, {F_GETFL, F_GETFD});
}

// The argument's bits under `mask` are `value`: a flag compared alone, or an int's 32 bits.
scmp_arg_cmp maskedEquals(unsigned argument, std::uint32_t mask, std::uint32_t value)
{
    return scmp_arg_cmp{argument, SCMP_CMP_MASKED_EQ, mask, value};
}

// Memory: the heap, the threads' stacks and their guard pages, freed pages given back; never
// executable, for no code is loaded once confined. And the threads themselves, the decoder's
// and the encoders'.
void allowMemoryAndThreads(Rules& rules)
{
    for (const char* name : {"brk", "munmap", "mremap"})
        rules.allow(name);
    for (const char* name : {"mmap", "mprotect"})
        rules.allow(name, {maskedEquals(2, PROT_EXEC, 0)});
    // The C library's: freed memory and the stacks of ended threads given back, huge pages for
    // its heap where asked; no advice that reaches past this process's pages.
    rules.allowOneOf("madvise", 2, {MADV_DONTNEED, MADV_FREE, MADV_HUGEPAGE, MADV_NOHUGEPAGE});
    // clone3 hides its flags from a filter: it is "not there", and glibc falls back on clone,
    // whose flags must be a thread's.
    rules.allow("clone", {scmp_arg_cmp{0, SCMP_CMP_EQ, ThreadFlags, 0}});
    rules.allow("clone3", {}, SCMP_ACT_ERRNO(ENOSYS));
    // The waits and wakes of the C library's locks and conditions, private or shared, by
    // either clock: no priority inheritance, no requeue, no operation on two words.
    constexpr std::uint32_t Operation = ~std::uint32_t{FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME};
    for (const std::uint32_t operation :
         {FUTEX_WAIT, FUTEX_WAKE, FUTEX_WAIT_BITSET, FUTEX_WAKE_BITSET})
        rules.allow("futex", {maskedEquals(1, Operation, operation)});
    for (const char* name : {"set_robust_list", "rseq", "exit", "exit_group", "gettid", "getpid",
                             "sched_yield", "restart_syscall"})
        rules.allow(name);
    // A thread's name; not its parent-death signal, nor anything else.
    rules.allowOneOf("prctl", 0, {PR_SET_NAME, PR_GET_NAME});
}

// Signals: handlers, masks, the crash handler's stack, and signals to this process alone
// (raise(), abort(), a sanitizer's report).
void allowSignals(Rules& rules, std::uint32_t self)
{
    for (const char* name : {"rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack"})
        rules.allow(name);
    for (const char* name : {"kill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"})
        rules.allow(name, {int32Equals(0, self)});
}

// Time, random numbers, and what this process may learn of itself.
void allowTimeAndLimits(Rules& rules, std::uint32_t self)
{
    // The progress's clock, waits on a condition with a deadline.
    for (const char* name : {"clock_gettime", "clock_nanosleep", "nanosleep", "gettimeofday"})
        rules.allow(name);
    // The C library's and FFmpeg's random numbers.
    rules.allow("getrandom");
    // This process's own limits, read only (how big a stack), and its cores (how many
    // encoders).
    for (const std::uint32_t pid : {0U, self})
        rules.allow("prlimit64", {int32Equals(0, pid), scmp_arg_cmp{2, SCMP_CMP_EQ, 0, 0}});
    rules.allowOneOf("sched_getaffinity", 0, {0, self});
}

bool restrictCalls(const RunDescriptors& descriptors)
{
    // Refused unless allowed below: a call that this list, or libseccomp, does not know. A call
    // of another architecture (x32's, i386's) ends the whole process: a thread killed alone
    // would leave the run hung.
    Rules rules{seccomp_init(SCMP_ACT_ERRNO(EPERM))};
    if (!rules.filter)
        return false;
    rules.added =
        seccomp_attr_set(rules.filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) == 0;
    const auto self = static_cast<std::uint32_t>(::getpid());
    allowTheDescriptorsCalls(rules, descriptors);
    allowMemoryAndThreads(rules);
    allowSignals(rules, self);
    allowTimeAndLimits(rules, self);
#ifdef OZMIRA_SANITIZED
    allowTheSanitizersCalls(rules);
#endif
    const bool loaded = rules.added && seccomp_load(rules.filter) == 0;
    seccomp_release(rules.filter);
    return loaded;
}

} // namespace

std::string Confinement::description() const
{
    std::string text = "confinement: ";
    if (landlockAbi > 0) {
        text += "Landlock ABI " + std::to_string(landlockAbi) + " (files";
        if (landlockAbi >= 4)
            text += ", TCP";
        if (landlockAbi >= 6)
            text += ", signals, abstract sockets";
        text += ")";
    } else {
        text += "no Landlock";
    }
    text += seccomp ? ", seccomp" : ", no seccomp";
    // Where the kernel offers no user namespace, nothing counts the run's threads alone.
    if (!threadsCapped)
        text += ", no thread cap";
    return text;
}

int threadsFor(int encoders)
{
    // The first thread and the decoder's beside the encoders; FFmpeg's and the C library's
    // own, and a sanitizer's, fit in the rest.
    constexpr int Others = 2 + 6;
    return encoders + Others;
}

int arenasFor(int encoders)
{
    return encoders > 1 ? std::min(encoders, 3) + 1 : 1;
}

std::uint64_t addressSpaceFor(int encoders)
{
    constexpr std::uint64_t MiB = 1 << 20;
    // What one encoder's run maps besides: the program and its libraries, the first heap, the
    // decoder (about 200 MiB measured, with its stack).
    constexpr std::uint64_t Base = 256 * MiB;
    // Each thread's stack is as big as the stack limit says (8 MiB where it says nothing),
    // with its guard page.
    rlimit stack{};
    std::uint64_t stackSize = 8 * MiB;
    if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
        stackSize = std::max<std::uint64_t>(stack.rlim_cur, 64 << 10);
    const auto threads = static_cast<std::uint64_t>(threadsFor(encoders));
    // Each heap beside the first reserves 64 MiB of address space, and maps twice that for a
    // moment while it is made: room for all of them at once, so that none is made at the
    // expense of an allocation beside it.
    const auto arenas = static_cast<std::uint64_t>(arenasFor(encoders));
    const std::uint64_t heaps = (arenas - 1) * 128 * MiB;
    // The encoders' heap: 40 MiB and 24 MiB an encoder, never above 512 MiB.
    const std::uint64_t heap =
        std::min<std::uint64_t>((40 + 24 * static_cast<std::uint64_t>(encoders)) * MiB, 512 * MiB);
    return Base + threads * (stackSize + (64 << 10)) + heaps + heap;
}

namespace {

// Sets the limit, soft and hard, to `value` or to the caller's where that is lower.
bool limit(int resource, rlim_t value)
{
    rlimit current{};
    if (::getrlimit(resource, &current) != 0)
        return false;
    const rlim_t lower = std::min(value, current.rlim_cur);
    const rlimit set{lower, std::min(value, current.rlim_max)};
    return ::setrlimit(resource, &set) == 0;
}

// The run in a user namespace of its own, where the limit of processes counts its own threads
// alone: outside one it counts every process of the user on the machine, and root is not
// held to it at all, so root first becomes the overflow user, who holds no file of the run's
// but the descriptors it has. False where the kernel offers no user namespace.
bool countTheThreadsAlone()
{
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 ||
                             ::setresgid(OverflowUser, OverflowUser, OverflowUser) != 0 ||
                             ::setresuid(OverflowUser, OverflowUser, OverflowUser) != 0))
        return false;
    return ::unshare(CLONE_NEWUSER) == 0;
}

// The limits, set before the filter, which lets them be read and never set: no core, not even
// one written by a kernel that a crash's handler leaves it to; the address space and the
// threads of the run's budget; a probe writes no file, a conversion its output only once the
// guard has set the output's limit. Empty when in force, else why not.
std::string limitTheRun(const RunLimits& limits, pid_t guard, bool& threadsCapped)
{
    // Changing credentials clears the parent-death signal and the dumpable flag: both come after.
    threadsCapped = countTheThreadsAlone();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return systemError("no parent-death signal");
    if (::getppid() != guard)
        ::raise(SIGKILL);
    if (::prctl(PR_SET_DUMPABLE, 0) != 0 || !limit(RLIMIT_CORE, 0))
        return systemError("no limit on cores");
    if (threadsCapped && !limit(RLIMIT_NPROC, static_cast<rlim_t>(limits.threads)))
        return systemError("no limit on threads");
#ifndef OZMIRA_SANITIZED
    // A sanitizer's runtime reserves terabytes of address space for its shadow.
    if (limits.addressSpace > 0 && !limit(RLIMIT_AS, limits.addressSpace))
        return systemError("no limit on memory");
#endif
    // The budget has room for the heaps; a caller's lower limit may not.
    if (rlimit space{}; limits.heaps > 1 && ::getrlimit(RLIMIT_AS, &space) == 0 &&
                        space.rlim_cur >= limits.addressSpace)
        ::mallopt(M_ARENA_MAX, limits.heaps);
    rlimit files{};
    if (::getrlimit(RLIMIT_FSIZE, &files) != 0)
        return systemError("no limit on the output's size");
    files.rlim_cur = 0;
    if (!limits.writesFile)
        files.rlim_max = 0;
    if (::setrlimit(RLIMIT_FSIZE, &files) != 0)
        return systemError("no limit on the output's size");
    return {};
}

} // namespace

bool limitOutputTo(const RunDescriptors& descriptors, std::uint64_t bytes)
{
    char answer = 0;
    return descriptors.limit >= 0 &&
           ::write(descriptors.limit, &bytes, sizeof bytes) == ssize_t(sizeof bytes) &&
           ::read(descriptors.limit, &answer, 1) == 1 && answer == 'y';
}

Confinement confine(const RunDescriptors& descriptors, const RunLimits& limits, pid_t guard)
{
    Confinement confinement;
    const auto failed = [&](const std::string& why) {
        confinement.failure = "Can't confine the converter: " + why + ".";
        return confinement;
    };
    if (!closeTheRest(descriptors))
        return failed(systemError("the descriptors it was given stay open"));
    if (const std::string reason = limitTheRun(limits, guard, confinement.threadsCapped);
        !reason.empty())
        return failed(reason);
    // Neither Landlock nor seccomp takes hold of a process that could gain privileges.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return failed(systemError("no_new_privs"));
    if (const int abi = landlockAbi(); abi > 0) {
        if (const std::string reason = restrictFiles(abi); !reason.empty())
            return failed(reason);
        confinement.landlockAbi = abi;
    }
    if (!restrictCalls(descriptors))
        return failed(systemError("seccomp"));
    confinement.seccomp = true;
    return confinement;
}
