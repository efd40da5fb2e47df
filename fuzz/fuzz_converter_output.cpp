// The readers of the converter's output: duration, progress, decimals and times of day, with
// both kinds of separators. The first byte picks them.

#include "runner/ConverterOutput.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    RegionalSeparators separators;
    if (data[0] & 1) {
        separators.decimal = ",";
        separators.time = ".";
    }
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                           static_cast<qsizetype>(size - 1));
    const std::uint32_t duration = durationFromProbeText(text, separators);
    const std::int64_t seconds = progressSecondsFrom(text, separators);
    if (duration != 0) {
        const std::int64_t percent = percentOf(seconds, duration);
        if (seconds >= 0 && percent < 0)
            std::abort();
    }
    readDecimal(text, separators);
    readTimeOfDay(text, separators);
    return 0;
}
