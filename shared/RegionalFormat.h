#pragma once

#include <cstdint>
#include <string>

// The user's regional separators, shared by the program (which reads the converter's numbers)
// and the converter (which writes them), so that both sides agree in every locale.
// Neither side may switch its own numeric locale to learn them: the converter's libraries
// format and parse option values with the C library's locale and must keep "C".
struct RegionalSeparators
{
    std::string decimal = "."; // UTF-8
    std::string time = ":";    // UTF-8
};

// Reads LC_NUMERIC and LC_TIME as the environment sets them, without touching the process's
// current locale. Falls back to "." and ":" when the environment names no usable locale.
RegionalSeparators userRegionalSeparators();

// "HH:MM:SS.cc" with the given separators; hundredths are truncated. Negative values give zero.
std::string formatClockTime(std::int64_t microseconds, const RegionalSeparators& separators);

// A fixed-point number, "12.34" for two decimals, with the given decimal separator; rounded.
std::string formatDecimal(double value, int decimals, const RegionalSeparators& separators);
