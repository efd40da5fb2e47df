#pragma once

#include "shared/RegionalFormat.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Nearest whole number, a half going to the even neighbour.
std::int64_t roundHalfEven(double value);

// Hours, then optionally minutes and seconds behind the regional time separator, then
// optionally a fraction behind the regional decimal separator; blanks before each number.
// Gives the whole seconds (the fraction dropped), or nothing when the text is no time of day.
std::optional<std::uint32_t> readTimeOfDay(const QString& text,
                                           const RegionalSeparators& separators);

// Blanks, a sign, digits with at most one regional decimal separator, an exponent, blanks.
std::optional<double> readDecimal(const QString& text, const RegionalSeparators& separators);

// The duration in whole seconds between the first "Duration:" and the next ",", 0 when it is
// missing or does not read.
std::uint32_t durationFromProbeText(const QString& probeText, const RegionalSeparators& separators);

// Adds one tick's probe output to `lines` (the collected entries, each followed by a carriage
// return and a line feed when joined) and gives what durationFromProbeText() gives for all of
// them. Only what that depends on is kept, so that a flood costs neither memory nor time:
// before the first "Duration:" (no marker spans two entries) the newest entries, up to
// MaxProbeText characters; from the marker, the text up to the first "," behind it, after which
// nothing more is added. A field with no "," within MaxProbeText characters reads as no time.
std::uint32_t collectProbeText(QStringList& lines, const QString& entry,
                               const RegionalSeparators& separators);
inline constexpr qsizetype MaxProbeText = 64 * 1024;

// The seconds converted so far, rounded, between the first "time=" and the next "bitrate=";
// 0 when the field is missing or does not read.
std::int64_t progressSecondsFrom(const QString& text, const RegionalSeparators& separators);

// seconds / duration x 100, rounded. duration must not be 0.
std::int64_t percentOf(std::int64_t seconds, std::uint32_t duration);
