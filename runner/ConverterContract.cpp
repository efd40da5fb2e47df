/*
 * Reads a converter file's four fingerprint bytes and builds the converter's probe and conversion
 * commands. readFingerprint skips the file's first block, reads the second and picks the bytes at
 * FingerprintPositions, and FileHasFingerprint compares them with the expected bytes. Both command
 * builders join appDir and the converter's file name with nothing between them, so appDir must
 * already end with its separator.
 */
#include "runner/ConverterContract.h"

#include "ConverterFingerprint.h"
#include "shared/FingerprintPlace.h"

#include <QFile>

Fingerprint builtConverterFingerprint()
{
    return BuiltConverterFingerprint;
}

std::optional<Fingerprint> readFingerprint(const QString& fileName)
{
    constexpr auto blockSize = static_cast<qint64>(FingerprintBlockSize);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(blockSize))
        return std::nullopt;
    const QByteArray block = file.read(blockSize);
    // A file shorter than two blocks is rejected here, whatever the seek beyond its end did.
    if (block.size() != blockSize)
        return std::nullopt;
    Fingerprint bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] =
            static_cast<std::uint8_t>(block.at(static_cast<qsizetype>(FingerprintPositions[i])));
    return bytes;
}

bool FileHasFingerprint(const QString& fileName, const Fingerprint& expected)
{
    // An unreadable or short file gives nullopt, which equals no fingerprint, so the answer is
    // false.
    return readFingerprint(fileName) == expected;
}

ConverterCommand probeCommand(const QString& appDir, const QString& sourceFile)
{
    const QString converter = appDir + QLatin1String(ConverterFileName);
    return {converter,
            {QStringLiteral("-i"), sourceFile},
            "\"" + converter + "\" -i \"" + sourceFile + "\""};
}

ConverterCommand conversionCommand(const QString& appDir, const QString& sourceFile,
                                   const QString& outputFile)
{
    // text repeats the argument list word for word; change both together.
    const QString converter = appDir + QLatin1String(ConverterFileName);
    return {converter,
            {QStringLiteral("-i"), sourceFile, QStringLiteral("-y"), QStringLiteral("-vn"),
             QStringLiteral("-acodec"), QStringLiteral("libmp3lame"), QStringLiteral("-ab"),
             QStringLiteral("128000"), QStringLiteral("-ar"), QStringLiteral("48000"),
             QStringLiteral("-ac"), QStringLiteral("2"), outputFile},
            "\"" + converter + "\" -i \"" + sourceFile +
                "\" -y -vn -acodec libmp3lame -ab 128000 -ar 48000 -ac 2 \"" + outputFile + "\""};
}
