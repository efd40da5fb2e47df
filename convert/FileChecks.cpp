/*
 * Answers questions about paths: whether a file or any entry is there, whether two names reach one
 * file, and how large a file is.
 */
#include "FileChecks.h"

#include "FileIdentity.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

bool isExistingFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

// lstat does not follow a link, so a link leading nowhere still counts.
bool isExistingEntry(const QString& path)
{
    struct stat status;
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

bool namesSameFile(const QString& first, const QString& second)
{
    return sameFileIdentity(QFile::encodeName(first).toStdString(),
                            QFile::encodeName(second).toStdString());
}

// Opens the file for reading, so an existing but unreadable file throws instead of giving a size.
qint64 FileSizeOf(const QString& FileName)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw InOutError(QStringLiteral("Can't read the size of \"%1\": %2.")
                             .arg(FileName, file.errorString())
                             .toStdString());
    return file.size();
}
