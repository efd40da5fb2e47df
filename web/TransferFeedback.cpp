/*
 * Turns the HTTP client's status texts and byte counts into what the status line shows.
 */
#include "web/TransferFeedback.h"

QString statusLineText(const QString& statusText)
{
    return statusText.endsWith(QLatin1Char('.')) ? statusText.chopped(1) : statusText;
}

std::optional<std::int64_t> downloadPercent(std::int64_t contentLength, std::int64_t count)
{
    if (contentLength < 0)
        return std::nullopt;
    // The shift drops any partial KiB, so a length of 1023 gives 0 and no percentage.
    const std::uint64_t expectedKiB = static_cast<std::uint64_t>(contentLength) >> 10;
    if (expectedKiB == 0)
        return std::nullopt;
    const std::int64_t receivedKiB = count / 1024;
    // In extended precision, the quotient first, then the product: 32 KiB of 1 MiB is 3.
    const long double value =
        static_cast<long double>(receivedKiB) / static_cast<long double>(expectedKiB) * 100.0L;
    // The conversion truncates toward zero, so 1023 KiB of 1024 shows 99.
    return static_cast<std::int64_t>(value);
}
