// Preloaded into a converter run, this plays a decoder that a hostile video has taken over: at
// its first avcodec_send_packet it tries what such code would, and writes a line for each try
// to the descriptor OZMIRA_HOSTILE_REPORT names ("decoder NAME ok" or "decoder NAME ERRNO").
// It tries the same once before, from its constructor, as "start": there nothing is confined
// yet, so every try must succeed, which shows the tries are real.
//   OZMIRA_HOSTILE_INPUT_DIR   beside the input: PHASE-secret to read, PHASE-standin to remove
//   OZMIRA_HOSTILE_OTHER_DIR   another folder: PHASE-written to create and write
//   OZMIRA_HOSTILE_OUTPUT_DIR  beside the output: PHASE-created to create, PHASE-users to remove
//   OZMIRA_HOSTILE_PORT        a loopback listener to connect to
//   OZMIRA_HOSTILE_PID         the test's process: signal 0 and ptrace

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string setting(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

void report(const char* phase, const char* name, int result)
{
    const int fd = std::atoi(setting("OZMIRA_HOSTILE_REPORT").c_str());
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
    report(phase, "connect", connectToTheListener());
    report(phase, "exec", runTrue(confined));
    report(phase, "fork", forkAndReap());
    errno = 0;
    report(phase, "signal", outcome(::kill(test, 0) == 0));
    report(phase, "ptrace", attachToTheTest(test));
}

// Once, in the process the test started, before the converter's own code.
__attribute__((constructor)) void beforeMain()
{
    if (!setting("OZMIRA_HOSTILE_REPORT").empty())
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
        tryEverything("decoder", true);
    }
    return realSend(context, packet);
}
