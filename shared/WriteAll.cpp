/*
 * Advances an offset through the buffer with repeated write() calls; EINTR retries without
 * advancing, and a zero-byte write ends the loop instead of spinning.
 */
#include "shared/WriteAll.h"

#include <cerrno>

#include <unistd.h>

int writeAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t wrote = ::write(fd, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return wrote < 0 ? errno : ENOSPC;
        done += static_cast<std::size_t>(wrote);
    }
    return 0;
}
