// The readers of an HTTP reply's header lines: status, declared length, charset.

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
    return 0;
}
