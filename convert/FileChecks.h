#pragma once

#include <QString>

#include <stdexcept>

// A file operation that failed; its message names the file and the reason.
class InOutError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An existing file; a folder never counts.
bool isExistingFile(const QString& path);

// Anything at the path: a file, a folder, a link (also one that leads nowhere), a device.
bool isExistingEntry(const QString& path);

// True when both paths exist and name one file, whatever their spelling.
bool namesSameFile(const QString& first, const QString& second);

// The size of the file in bytes; throws InOutError when it cannot be opened.
qint64 FileSizeOf(const QString& FileName);
