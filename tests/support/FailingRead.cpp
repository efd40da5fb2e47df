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
#include <unistd.h>

namespace {

std::atomic<int> failingFd{-1};

// The settings, taken at the start: the converter clears its environment before it opens the
// input.
const char* failingPath = nullptr;
const char* failingAfter = nullptr;

__attribute__((constructor)) void takeTheSettings()
{
    failingPath = std::getenv("OZMIRA_FAIL_READ_PATH");
    failingAfter = std::getenv("OZMIRA_FAIL_READ_AFTER");
}

int opened(const char* path, int fd)
{
    const char* failing = failingPath;
    if (fd >= 0 && failing && std::strcmp(path, failing) == 0)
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
    const char* after = failingAfter;
    if (after && fd == failingFd && ::lseek(fd, 0, SEEK_CUR) >= std::atoll(after)) {
        errno = EIO;
        return -1;
    }
    return realRead(fd, buffer, count);
}
