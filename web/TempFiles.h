#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// Naming and creating the temporary video of a page job.

// The system's millisecond tick count: 32 bits from a monotonic clock, wrapping around.
std::uint32_t systemTickCount();

// The user's temporary folder (TMPDIR, or /tmp when that names no folder), ending with one "/".
QString GetTempDirectory();

// A path for a new file derived from `name`: in the temporary folder unless `name` holds a
// "/"; when a file has that path, the name with 8 upper-case hex digits of a counter in front
// of its extension, the counter starting at the tick count and trying at most 10,001 values.
// Every entry at a name takes it: a folder or a link found there, even one that leads nowhere,
// must not block the video, which is created there exclusively.
// Throws std::runtime_error "Can't create temp file \"...\"." when all are taken.
QString MakeUniqueFileName(const QString& name,
                           const std::function<std::uint32_t()>& tickCount = systemTickCount);

// A new file at `path` for this user alone, opened for reading and writing: created
// exclusively, never a file or a link found there. Closed when the object goes.
class ExclusiveFile
{
public:
    // Throws std::runtime_error when the file cannot be created.
    explicit ExclusiveFile(const QString& path);
    ~ExclusiveFile();
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    int descriptor() const { return fd_; }

private:
    int fd_;
};
