// Preloaded into a converter run, this makes reads of one file fail with EIO from a given
// offset on, as a failing disk or a pulled stick would: OZMIRA_FAIL_READ_PATH names the file,
// OZMIRA_FAIL_READ_AFTER the offset.

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file's identity, taken before the converter confines itself (it may name no file then).
struct stat failing;
bool known = false;

__attribute__((constructor)) void findTheFile()
{
    const char* path = std::getenv("OZMIRA_FAIL_READ_PATH");
    known = path && ::stat(path, &failing) == 0;
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read realRead = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
    static const char* after = std::getenv("OZMIRA_FAIL_READ_AFTER");
    struct stat file;
    if (known && after && ::fstat(fd, &file) == 0 && file.st_dev == failing.st_dev &&
        file.st_ino == failing.st_ino && ::lseek(fd, 0, SEEK_CUR) >= std::atoll(after)) {
        errno = EIO;
        return -1;
    }
    return realRead(fd, buffer, count);
}
