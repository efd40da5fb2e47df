/*
 * Picks a temp folder, finds a name nothing holds yet by writing a hex counter where a star
 * stands, creates a file only where none exists, and marks an open file by its size and change
 * time.
 */
#include "web/TempFiles.h"

#include "core/FileChecks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::uint32_t systemTickCount()
{
    // Steady-clock milliseconds cut to 32 bits; the count wraps about every 49.7 days.
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

QString GetTempDirectory()
{
    QString folder = QDir::tempPath();
    // Not the working folder, which a missing TMPDIR would give.
    if (!QFileInfo(folder).isDir())
        folder = QStringLiteral("/tmp");
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString MakeUniqueFileName(const QString& name, const std::function<std::uint32_t()>& tickCount)
{
    const QString path = name.contains(QLatin1Char('/')) ? name : GetTempDirectory() + name;
    if (!isExistingEntry(path))
        return path;
    QString pattern = path;
    if (!pattern.contains(QLatin1Char('*'))) {
        const qsizetype fileStart = pattern.lastIndexOf(QLatin1Char('/')) + 1;
        const qsizetype dot = pattern.lastIndexOf(QLatin1Char('.'));
        // A dot before the last slash belongs to a folder: "/tmp/clip.mp4" gives "/tmp/clip*.mp4",
        // and "/tmp/clip" gives "/tmp/clip*.".
        if (dot >= fileStart)
            pattern = pattern.left(dot) + QStringLiteral("*.") + pattern.mid(dot + 1, 260);
        else
            pattern += QStringLiteral("*.");
    }
    const qsizetype star = pattern.indexOf(QLatin1Char('*'));
    const std::uint32_t start = tickCount();
    // The difference is unsigned, so a counter passing 0xFFFFFFFF still tries 10001 names in all.
    for (std::uint32_t counter = start; std::uint32_t(counter - start) <= 10000; ++counter) {
        QString candidate = pattern;
        // Eight upper-case hex digits: 0x1A2B becomes "00001A2B".
        candidate.replace(star, 1,
                          QStringLiteral("%1").arg(counter, 8, 16, QLatin1Char('0')).toUpper());
        if (!isExistingEntry(candidate))
            return candidate;
    }
    QString shown = pattern;
    shown.replace(star, 1, QStringLiteral("{UniqueID}"));
    throw std::runtime_error(("Can't create temp file \"" + shown + "\".").toStdString());
}

// O_EXCL fails where the path exists, O_NOFOLLOW fails where its last part is a symbolic link, and
// the file is the owner's alone (0600).
ExclusiveFile::ExclusiveFile(const QString& path)
    : fd_(::open(QFile::encodeName(path).constData(),
                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600))
{
    if (fd_ < 0)
        throw std::runtime_error("Can't create \"" + path.toStdString() +
                                 "\": " + std::strerror(errno));
}

ExclusiveFile::~ExclusiveFile()
{
    ::close(fd_);
}

std::optional<FileMark> markOf(int descriptor)
{
    struct stat status = {};
    // A negative descriptor or a failed fstat gives nothing.
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0)
        return std::nullopt;
    return FileMark{status.st_size, status.st_ctim};
}
