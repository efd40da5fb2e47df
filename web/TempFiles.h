#pragma once

#include <QString>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>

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

// What an open file is at a moment: its size, and when it last changed (by a write, a cut or
// a change of its attributes, whoever made it).
struct FileMark
{
    std::int64_t size = 0;
    timespec changed{};

    bool operator==(const FileMark& other) const
    {
        return size == other.size && changed.tv_sec == other.changed.tv_sec &&
               changed.tv_nsec == other.changed.tv_nsec;
    }
};

// The mark of the file open as `descriptor`; nothing when it can't be asked (or is -1).
std::optional<FileMark> markOf(int descriptor);
