// Preloaded into a converter run, this makes reads of one file fail with EIO from a given
// offset on, as a failing disk or a pulled stick would: OZMIRA_FAIL_READ_PATH names the file,
// OZMIRA_FAIL_READ_AFTER the offset. The file is known by the descriptors it is opened as
// (the converter opens it before it confines itself, and may stat nothing after).

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

std::atomic<int> failingFd{-1};

// A setting, copied at the start: the converter clears its environment, text and all, before
// it opens the input. Empty when not set.
const std::string& setting(const char* name)
{
    // Never destroyed: reads come after the static objects have gone, at the run's exit.
    static auto& taken = *new std::map<std::string, std::string>;
    static std::mutex guard;
    std::lock_guard lock(guard);
    const auto found = taken.find(name);
    if (found != taken.end())
        return found->second;
    const char* value = std::getenv(name);
    return taken.emplace(name, value ? value : "").first->second;
}

__attribute__((constructor)) void takeTheSettings()
{
    setting("OZMIRA_FAIL_READ_PATH");
    setting("OZMIRA_FAIL_READ_AFTER");
}

int opened(const char* path, int fd)
{
    const std::string& failing = setting("OZMIRA_FAIL_READ_PATH");
    if (fd >= 0 && !failing.empty() && failing == path)
        failingFd = fd;
    return fd;
}

using Open = int (*)(const char*, int, ...);

int openWith(const char* name, const char* path, int flags, va_list list)
{
    const auto realOpen = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, name));
    const bool withMode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    const mode_t mode = withMode ? va_arg(list, mode_t) : 0;
    return opened(path, realOpen(path, flags, mode));
}

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list list;
    va_start(list, flags);
    const int fd = openWith("open", path, flags, list);
    va_end(list);
    return fd;
}

extern "C" int open64(const char* path, int flags, ...)
{
    va_list list;
    va_start(list, flags);
    const int fd = openWith("open64", path, flags, list);
    va_end(list);
    return fd;
}

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read realRead = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
    const std::string& after = setting("OZMIRA_FAIL_READ_AFTER");
    if (!after.empty() && fd == failingFd &&
        ::lseek(fd, 0, SEEK_CUR) >= std::atoll(after.c_str())) {
        errno = EIO;
        return -1;
    }
    return realRead(fd, buffer, count);
}
