#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

using Fingerprint = std::array<std::uint8_t, 4>;

inline constexpr auto ConverterFileName = "Ozmira.dll";

// The four marker bytes of the converter that this build made.
Fingerprint builtConverterFingerprint();

// The bytes at 100, 110, 120 and 130 of the file's second block of 1,024 bytes; nothing when
// the file cannot be read or is shorter than 2,048 bytes.
std::optional<Fingerprint> readFingerprint(const QString& fileName);

// True only when the file's fingerprint equals the expected values. Never throws.
bool FileHasFingerprint(const QString& fileName, const Fingerprint& expected);

// A converter run as the user would read it, and as it is really started: from the program and
// its argument list, never through a shell, so no character of a path changes what runs.
struct ConverterCommand
{
    QString program;
    QStringList arguments;
    QString text; // with the converter's and the paths' double quotes, values unchanged
};

ConverterCommand probeCommand(const QString& appDir, const QString& sourceFile);
ConverterCommand conversionCommand(const QString& appDir, const QString& sourceFile,
                                   const QString& outputFile);
