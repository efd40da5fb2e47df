#include "FileChecks.h"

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

bool namesSameFile(const QString& first, const QString& second)
{
    struct stat a
    {
    };
    struct stat b
    {
    };
    return !first.isEmpty() && !second.isEmpty() &&
           ::stat(QFile::encodeName(first).constData(), &a) == 0 &&
           ::stat(QFile::encodeName(second).constData(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

qint64 FileSizeOf(const QString& FileName)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw InOutError(QStringLiteral("Can't read the size of \"%1\": %2.")
                             .arg(FileName, file.errorString())
                             .toStdString());
    return file.size();
}
