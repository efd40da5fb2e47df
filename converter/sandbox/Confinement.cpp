#include "converter/sandbox/Confinement.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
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

// Closes every descriptor but 0, 1, 2 and `kept`: whatever the process that started the run
// left open (a socket into it, say) stays out of reach.
bool closeTheRest(std::vector<int> kept)
{
    kept.insert(kept.end(), {0, 1, 2});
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
// confines it to), it tries whether memory can be read by writing it into a pipe, and its leak
// check at exit stops the threads from a process of its own that ptraces them: sanitized
// builds (chosen when they are built) allow these calls too.
void allowTheSanitizersCalls(Rules& rules)
{
    for (const char* name : {"open", "openat", "getdents", "getdents64", "readlink", "readlinkat",
                             "ptrace", "wait4", "waitid", "clone", "prctl", "getppid",
                             "sched_getaffinity", "newfstatat", "pipe2", "pipe"})
        rules.allow(name);
}
#endif

// The input, the output, the progress and the report: descriptors that are already open.
// No stat, not even of a descriptor: glibc's fstat() is newfstatat(fd, "", AT_EMPTY_PATH),
// which names any file by a path of its own instead; sizes come from lseek, and stdio does
// without (it takes its buffer's default size).
void allowTheDescriptorsCalls(Rules& rules)
{
    for (const char* name :
         {"read", "write", "pread64", "pwrite64", "readv", "writev", "lseek", "close"})
        rules.allow(name);
    // The output is truncated through its descriptor; the input's is read-only.
    rules.allow("ftruncate");
    // Descriptor flags only: no owner, no signal, no lock, no lease.
    rules.allowOneOf("fcntl", 1, {F_GETFL, F_SETFL, F_GETFD, F_SETFD, F_DUPFD_CLOEXEC});
}

// Memory: the heap, the threads' stacks and their guard pages, freed pages given back; and the
// threads themselves, the decoder's and the encoders'.
void allowMemoryAndThreads(Rules& rules)
{
    for (const char* name : {"brk", "mmap", "munmap", "mremap", "mprotect", "madvise"})
        rules.allow(name);
    // clone3 hides its flags from a filter: it is "not there", and glibc falls back on clone,
    // whose flags must be a thread's.
    rules.allow("clone", {scmp_arg_cmp{0, SCMP_CMP_EQ, ThreadFlags, 0}});
    rules.allow("clone3", {}, SCMP_ACT_ERRNO(ENOSYS));
    for (const char* name : {"futex", "set_robust_list", "rseq", "exit", "exit_group", "gettid",
                             "getpid", "sched_yield", "restart_syscall"})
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
    // This process's own limits and cores (how many encoders, how big a stack).
    rules.allowOneOf("prlimit64", 0, {0, self});
    rules.allowOneOf("sched_getaffinity", 0, {0, self});
}

bool restrictCalls()
{
    // Refused unless allowed below: a call that this list, or libseccomp, does not know.
    Rules rules{seccomp_init(SCMP_ACT_ERRNO(EPERM))};
    if (!rules.filter)
        return false;
    const auto self = static_cast<std::uint32_t>(::getpid());
    allowTheDescriptorsCalls(rules);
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
    return text;
}

Confinement confine(const std::vector<int>& kept)
{
    Confinement confinement;
    const auto failed = [&](const std::string& why) {
        confinement.failure = "Can't confine the converter: " + why + ".";
        return confinement;
    };
    if (!closeTheRest(kept))
        return failed(systemError("the descriptors it was given stay open"));
    // Neither Landlock nor seccomp takes hold of a process that could gain privileges.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return failed(systemError("no_new_privs"));
    if (const int abi = landlockAbi(); abi > 0) {
        if (const std::string reason = restrictFiles(abi); !reason.empty())
            return failed(reason);
        confinement.landlockAbi = abi;
    }
    if (!restrictCalls())
        return failed(systemError("seccomp"));
    confinement.seccomp = true;
    return confinement;
}
