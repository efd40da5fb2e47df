#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

#include <sys/types.h>

// A file operation that failed; its message names the file and the reason.
class InOutError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An existing file; a folder never counts.
bool isExistingFile(const QString& path);

// An existing regular file, also through a link: no folder, FIFO, device or terminal, which a
// converter would wait on for ever.
bool isRegularFile(const QString& path);

// Anything at the path: a file, a folder, a link (also one that leads nowhere), a device.
bool isExistingEntry(const QString& path);

// True when both paths exist and name one file, whatever their spelling.
bool namesSameFile(const QString& first, const QString& second);

// A name taken for the output of a job: a new, empty file that this program created.
struct FileReservation
{
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
    // A file put there in its place may get its inode number again, but not its change time.
    timespec changed{};
};

// Creates an empty file at a free name (never through a link); nothing when it cannot.
std::optional<FileReservation> reserveNewFile(const QString& path);
// True while the path still names the file that was reserved, still empty.
bool isReservedFile(const FileReservation& reservation);
// Removes the reserved file if the path still names it.
void releaseReservation(const FileReservation& reservation);
// Removes the reserved file if the path still names it, whatever was written into it since:
// the partial output of a run that was stopped.
void removeReservedFileAsWritten(const FileReservation& reservation);

// The size of the file in bytes; throws InOutError when it cannot be opened.
qint64 FileSizeOf(const QString& FileName);
