#pragma once

#include "shared/RegionalFormat.h"

#include <QString>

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

// The seconds converted so far, rounded, between the first "time=" and the next "bitrate=";
// 0 when the field is missing or does not read.
std::int64_t progressSecondsFrom(const QString& text, const RegionalSeparators& separators);

// seconds / duration x 100, rounded. duration must not be 0.
std::int64_t percentOf(std::int64_t seconds, std::uint32_t duration);
