// The readers of an HTTP reply's header lines: status, declared length, charset, content range,
// HTTP dates, Retry-After, Accept-Ranges, ETag, Content-Encoding.

#include "web/HttpHeaders.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray line(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    statusOfFirstLine(line);
    // A length is a whole number or nothing: never negative but for "none".
    if (declaredLength(line) < -1)
        std::abort();
    namesUtf8(line);
    // A range read is a range: in order, and inside its complete length when it names one.
    if (const auto range = contentRangeOf(line);
        range && (range->first < 0 || range->last < range->first ||
                  (range->complete >= 0 && range->last >= range->complete)))
        std::abort();
    // A date read is a day that exists.
    if (const auto date = httpDateOf(line, QDateTime::currentDateTimeUtc());
        date && !date->isValid())
        std::abort();
    if (const auto wait = retryAfterOf(line, QDateTime::currentDateTimeUtc());
        wait && wait->count() < 0)
        std::abort();
    acceptsByteRanges(line);
    isStrongETag(line);
    namesACoding(line);
    return 0;
}
