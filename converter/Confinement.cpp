#include "converter/Confinement.h"

#include "converter/Report.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

constexpr std::uint64_t FsWriteFile = 1ULL << 1;
constexpr std::uint64_t FsReadFile = 1ULL << 2;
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

int landlockAbi()
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, CreateRulesetVersion);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

// Allows `rights` on the file at `path`; false when the file cannot be named.
bool allow(int ruleset, const std::string& path, std::uint64_t rights)
{
    const int file = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (file < 0)
        return false;
    PathBeneathAttr rule{rights, file};
    const bool added = ::syscall(SYS_landlock_add_rule, ruleset, RulePathBeneath, &rule, 0) == 0;
    ::close(file);
    return added;
}

// The ABI in force, or 0 when the kernel has no Landlock or refused the ruleset.
int restrictFiles(const std::string& input, const std::string* output)
{
    const int abi = landlockAbi();
    if (abi < 1)
        return 0;
    RulesetAttr attr{fsRights(abi), 0, 0};
    if (abi >= 4)
        attr.handledAccessNet = NetBindTcp | NetConnectTcp; // and no rule allows either
    if (abi >= 6)
        attr.scoped = ScopeAbstractUnixSocket | ScopeSignal;
    const int ruleset =
        static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0)
        return 0;
    // An input or output that cannot be named gets no rule: its own open fails, with its
    // reason, as it would have without confinement.
    allow(ruleset, input, FsReadFile);
    if (output)
        allow(ruleset, *output, FsWriteFile | (abi >= 3 ? FsTruncate : 0));
#ifdef OZMIRA_SANITIZED
    // A sanitizer's runtime reads its own memory map and the program's and libraries' files
    // to name the functions of a report, and its suppressions when it checks for leaks at
    // exit: sanitized builds (chosen when they are built) may read /proc, the files mapped
    // into the process, and the files that the sanitizers' options name.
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
#endif
    const bool restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(ruleset);
    return restricted ? abi : 0;
}

bool refuse(scmp_filter_ctx filter, const char* name, int error = EPERM)
{
    const int call = seccomp_syscall_resolve_name(name);
    // A call this architecture does not have needs no rule.
    return call == __NR_SCMP_ERROR ||
           seccomp_rule_add(filter, SCMP_ACT_ERRNO(static_cast<std::uint32_t>(error)), call, 0) ==
               0;
}

bool restrictCalls()
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return false;
    bool added = true;
    // Sockets and connections, of every kind: whatever Landlock covers.
    for (const char* name : {"socket", "socketpair", "connect", "bind", "listen", "accept",
                             "accept4", "sendmmsg", "recvmmsg"})
        added = refuse(filter, name) && added;
    // New programs and processes; a thread is a clone with CLONE_THREAD. clone3 hides its
    // flags from a filter: refused as unknown, so that the C library falls back to clone.
    for (const char* name : {"execve", "execveat", "fork", "vfork"})
        added = refuse(filter, name) && added;
    added = refuse(filter, "clone3", ENOSYS) && added;
#ifndef OZMIRA_SANITIZED
    // A sanitizer's leak check at exit clones and ptraces its own threads: sanitized builds
    // (chosen when they are built) leave these two calls to it.
    added = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                             SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)) == 0 &&
            added;
    added = refuse(filter, "ptrace") && added;
#endif
    // Other processes: their memory, their files, their signals.
    for (const char* name : {"process_vm_readv", "process_vm_writev", "process_madvise", "kcmp",
                             "pidfd_open", "pidfd_getfd", "pidfd_send_signal", "tkill"})
        added = refuse(filter, name) && added;
    const auto self = static_cast<scmp_datum_t>(::getpid());
    for (const char* name : {"kill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"})
        added = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), seccomp_syscall_resolve_name(name),
                                 1, SCMP_A0(SCMP_CMP_NE, self)) == 0 &&
                added;
    // Files changed by name or in their attributes, which Landlock leaves to the permissions
    // (truncate() too, before ABI 3): the run truncates its output through its descriptor.
    for (const char* name :
         {"truncate", "chmod", "fchmod", "fchmodat", "fchmodat2", "chown", "fchown", "lchown",
          "fchownat", "setxattr", "lsetxattr", "fsetxattr", "removexattr", "lremovexattr",
          "fremovexattr", "utime", "utimes", "futimesat", "utimensat"})
        added = refuse(filter, name) && added;
    // What a decoder never needs: the system's mounts, namespaces, keys, kernel and clock.
    for (const char* name : {"mount",
                             "umount2",
                             "pivot_root",
                             "chroot",
                             "unshare",
                             "setns",
                             "open_tree",
                             "move_mount",
                             "fsopen",
                             "fsconfig",
                             "fsmount",
                             "fspick",
                             "mount_setattr",
                             "add_key",
                             "request_key",
                             "keyctl",
                             "bpf",
                             "perf_event_open",
                             "init_module",
                             "finit_module",
                             "delete_module",
                             "kexec_load",
                             "kexec_file_load",
                             "reboot",
                             "swapon",
                             "swapoff",
                             "acct",
                             "quotactl",
                             "quotactl_fd",
                             "iopl",
                             "ioperm",
                             "lookup_dcookie",
                             "userfaultfd",
                             "open_by_handle_at",
                             "name_to_handle_at",
                             "syslog",
                             "settimeofday",
                             "clock_settime",
                             "clock_adjtime",
                             "adjtimex",
                             "sethostname",
                             "setdomainname",
                             "vhangup",
                             "personality",
                             "io_uring_setup",
                             "io_uring_enter",
                             "io_uring_register",
                             "fanotify_init",
                             "mknod",
                             "mknodat",
                             "uselib",
                             "landlock_create_ruleset",
                             "landlock_add_rule",
                             "landlock_restrict_self"})
        added = refuse(filter, name) && added;
    const bool loaded = added && seccomp_load(filter) == 0;
    seccomp_release(filter);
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

Confinement confine(const std::string& input, const std::string* output, bool files)
{
    Confinement confinement;
    // Neither Landlock nor seccomp takes hold of a process that could gain privileges.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return confinement;
    if (files)
        confinement.landlockAbi = restrictFiles(input, output);
    confinement.seccomp = restrictCalls();
    return confinement;
}

void reportConfinement(const Confinement& confinement)
{
    reportLine(confinement.description());
}
