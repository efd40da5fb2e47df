/*
 * Lists the process's open descriptors from /proc/self/fd, sorted so that a caller can look them
 * up by binary search, and marks sockets close-on-exec.
 */
#include "web/Descriptors.h"

#include <algorithm>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

std::vector<int> openDescriptors()
{
    std::vector<int> descriptors;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return descriptors;
    while (const dirent* entry = ::readdir(folder)) {
        const int descriptor = std::atoi(entry->d_name);
        // Skips the "." and ".." entries and the descriptor that opendir itself holds, which
        // closes right after.
        if (entry->d_name[0] != '.' && descriptor != ::dirfd(folder))
            descriptors.push_back(descriptor);
    }
    ::closedir(folder);
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors;
}

void keepFromChildren(int descriptor)
{
    struct stat status = {};
    const int flags = ::fcntl(descriptor, F_GETFD);
    // Only a socket still lacking close-on-exec is changed; any other descriptor, or one that
    // fcntl or fstat fails on, is left alone.
    if (flags >= 0 && !(flags & FD_CLOEXEC) && ::fstat(descriptor, &status) == 0 &&
        S_ISSOCK(status.st_mode))
        ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}
