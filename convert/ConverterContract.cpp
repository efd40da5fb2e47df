/*
 * Holds what the program knows of its converter: the fingerprint built in, a check of a file for a
 * fingerprint, and the two converter commands, each given as program, arguments and a quoted line
 * for display.
 */
#include "ConverterContract.h"

#include "ConverterFingerprint.h"

#include <QFile>

Fingerprint builtConverterFingerprint()
{
    return BuiltConverterFingerprint;
}

// Skips the first 1,024 bytes and reads the next 1,024; offset 100 of that block, byte 1,124 of
// the file, must equal expected[0], and so on through 130. A file shorter than 2,048 bytes fails
// at the seek or the size check.
bool FileHasFingerprint(const QString& fileName, const Fingerprint& expected)
{
    constexpr qint64 blockSize = 1024;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(blockSize))
        return false;
    const QByteArray block = file.read(blockSize);
    if (block.size() != blockSize)
        return false;
    constexpr std::array<int, 4> positions{100, 110, 120, 130};
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (static_cast<std::uint8_t>(block.at(positions[i])) != expected[i])
            return false;
    }
    return true;
}

ConverterCommand probeCommand(const QString& appDir, const QString& sourceFile)
{
    // appDir is joined to the file name with no separator added.
    const QString converter = appDir + QLatin1String(ConverterFileName);
    return {converter,
            {QStringLiteral("-i"), sourceFile},
            "\"" + converter + "\" -i \"" + sourceFile + "\""};
}

// Drops the video and encodes the audio as MP3 at 128 kbit/s, 48 kHz, two channels, overwriting an
// existing output because of -y.
ConverterCommand conversionCommand(const QString& appDir, const QString& sourceFile,
                                   const QString& outputFile)
{
    const QString converter = appDir + QLatin1String(ConverterFileName);
    return {converter,
            {QStringLiteral("-i"), sourceFile, QStringLiteral("-y"), QStringLiteral("-vn"),
             QStringLiteral("-acodec"), QStringLiteral("libmp3lame"), QStringLiteral("-ab"),
             QStringLiteral("128000"), QStringLiteral("-ar"), QStringLiteral("48000"),
             QStringLiteral("-ac"), QStringLiteral("2"), outputFile},
            "\"" + converter + "\" -i \"" + sourceFile +
                "\" -y -vn -acodec libmp3lame -ab 128000 -ar 48000 -ac 2 \"" + outputFile + "\""};
}
