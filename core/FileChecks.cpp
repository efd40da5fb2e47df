/*
 * Answers questions about paths and keeps the reservation of an output name. reserveNewFile
 * creates an empty file and records its device, inode and change time. isReservedFile and
 * releaseReservation act only while the path still leads to that same file, empty and unchanged.
 * removeReservedFileAsWritten checks only the identity, so it also removes a file that a run has
 * since written into.
 */
#include "core/FileChecks.h"

#include "shared/FileIdentity.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool isExistingFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

bool isRegularFile(const QString& path)
{
    struct stat status;
    // stat follows links, so a link that leads to a regular file counts as one.
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &status) == 0 &&
           S_ISREG(status.st_mode);
}

namespace {

bool lstatOf(const QString& path, struct stat& status)
{
    // lstat does not follow links, so a link that leads nowhere still succeeds here.
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// True when the reservation's path still names the regular file it created; `status` is then
// that file's.
bool namesReservedFile(const FileReservation& reservation, struct stat& status)
{
    // Because lstat does not follow links, a link put at the path fails S_ISREG even when it leads
    // to the reserved file.
    return lstatOf(reservation.path, status) && S_ISREG(status.st_mode) &&
           status.st_dev == reservation.device && status.st_ino == reservation.inode;
}

} // namespace

std::optional<FileReservation> reserveNewFile(const QString& path)
{
    // O_CREAT with O_EXCL fails when anything is already at the path, including a link. The mode
    // 0666 is further reduced by the umask.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::nullopt;
    struct stat status;
    // fstat on the new descriptor identifies the file this call created, whatever the path names
    // later; the descriptor is closed on both outcomes.
    const bool known = ::fstat(fd, &status) == 0;
    ::close(fd);
    if (!known)
        return std::nullopt;
    return FileReservation{path, status.st_dev, status.st_ino, status.st_ctim};
}

bool isReservedFile(const FileReservation& reservation)
{
    struct stat status;
    // Any write or mode change updates st_ctim. A matching size of 0 and a matching change time
    // therefore mean the file is untouched since it was reserved.
    return namesReservedFile(reservation, status) && status.st_size == 0 &&
           status.st_ctim.tv_sec == reservation.changed.tv_sec &&
           status.st_ctim.tv_nsec == reservation.changed.tv_nsec;
}

void releaseReservation(const FileReservation& reservation)
{
    if (isReservedFile(reservation))
        ::unlink(QFile::encodeName(reservation.path).constData());
}

void removeReservedFileAsWritten(const FileReservation& reservation)
{
    struct stat status;
    if (namesReservedFile(reservation, status))
        ::unlink(QFile::encodeName(reservation.path).constData());
}

bool isExistingEntry(const QString& path)
{
    struct stat status;
    return lstatOf(path, status);
}

bool namesSameFile(const QString& first, const QString& second)
{
    return sameFileIdentity(QFile::encodeName(first).toStdString(),
                            QFile::encodeName(second).toStdString());
}

qint64 FileSizeOf(const QString& FileName)
{
    QFile file(FileName);
    // A file that exists but cannot be opened for reading also throws, even though its size could
    // be known.
    if (!file.open(QIODevice::ReadOnly))
        throw InOutError(QStringLiteral("Can't read the size of \"%1\": %2.")
                             .arg(FileName, file.errorString())
                             .toStdString());
    return file.size();
}
