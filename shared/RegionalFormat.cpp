/*
 * Reads the decimal and time separators from the locale the environment names, rather than the
 * process's current locale, and formats clock times and fixed-point decimals with them. Each
 * locale item is copied into the RegionalSeparators before its EnvironmentLocale frees the locale,
 * and an item the locale does not give leaves the struct's own value in place.
 */
#include "shared/RegionalFormat.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <langinfo.h>
#include <locale.h>

namespace {

// The separator that follows the hour field of a strftime time format ("%H:%M:%S" gives ":",
// "%H.%M.%S" gives "."); the composite conversions all use a colon.
std::string timeSeparatorOf(const std::string& format)
{
    // "%H.%M.%S" gives ".", the text from after the hour up to the next "%"; an hour that ends the
    // format gives ":".
    for (std::size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        char conversion = format[i + 1];
        if (conversion == 'T' || conversion == 'R' || conversion == 'r')
            return ":";
        if (conversion == 'H' || conversion == 'I' || conversion == 'k' || conversion == 'l') {
            std::size_t end = format.find('%', i + 2);
            std::string separator =
                format.substr(i + 2, end == std::string::npos ? std::string::npos : end - (i + 2));
            return separator.empty() ? ":" : separator;
        }
        // Skipping the conversion character keeps "%%H" from being read as an hour.
        ++i;
    }
    return ":";
}

class EnvironmentLocale
{
public:
    // An empty name takes each category from LANG and the LC_ variables; a failed newlocale leaves
    // a null locale, for which item() gives nullptr.
    explicit EnvironmentLocale(int mask) : locale_(newlocale(mask, "", nullptr)) {}
    ~EnvironmentLocale()
    {
        if (locale_)
            freelocale(locale_);
    }
    EnvironmentLocale(const EnvironmentLocale&) = delete;
    EnvironmentLocale& operator=(const EnvironmentLocale&) = delete;
    const char* item(nl_item what) const
    {
        return locale_ ? nl_langinfo_l(what, locale_) : nullptr;
    }

private:
    locale_t locale_;
};

std::string twoDigits(std::int64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(value));
    return text;
}

} // namespace

RegionalSeparators userRegionalSeparators()
{
    RegionalSeparators separators;
    EnvironmentLocale numeric(LC_NUMERIC_MASK);
    if (const char* radix = numeric.item(RADIXCHAR); radix && *radix)
        separators.decimal = radix;
    EnvironmentLocale time(LC_TIME_MASK);
    if (const char* format = time.item(T_FMT); format)
        separators.time = timeSeparatorOf(format);
    return separators;
}

std::string formatClockTime(std::int64_t microseconds, const RegionalSeparators& separators)
{
    if (microseconds < 0)
        microseconds = 0;
    std::int64_t seconds = microseconds / 1000000;
    // 3,723,456,789 microseconds gives 3723 seconds and 45 hundredths (truncated), so
    // "01:02:03.45" with ":" and "."; hours past 99 print in full.
    std::int64_t hundredths = microseconds % 1000000 / 10000;
    return twoDigits(seconds / 3600) + separators.time + twoDigits(seconds / 60 % 60) +
           separators.time + twoDigits(seconds % 60) + separators.decimal + twoDigits(hundredths);
}

std::string formatDecimal(double value, int decimals, const RegionalSeparators& separators)
{
    std::int64_t scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    // Saturated below the largest 64-bit number: a value beyond it (a start time near the end
    // of the timeline) must still print.
    const double magnitude = std::fabs(value) * static_cast<double>(scale);
    const std::int64_t scaled =
        std::isnan(magnitude) ? 0 : std::llround(std::min(magnitude, 9.2e18));
    // The minus is written only for a nonzero result: -0.001 with 2 decimals prints "0.00".
    std::string text = (value < 0 && scaled != 0 ? "-" : "") + std::to_string(scaled / scale);
    if (decimals > 0) {
        std::string fraction = std::to_string(scaled % scale);
        // Leading zeros restore the fraction's width: 1.05 with 2 decimals scales to 105, giving
        // "1" and "05".
        text += separators.decimal + std::string(decimals - fraction.size(), '0') + fraction;
    }
    return text;
}
