// A reply's header read line by line: its framing, its fields and its validators.

#include "web/ReplyHeader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

bool holdsAControlByte(const QByteArray& value)
{
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    ReplyHeader header;
    for (const QByteArray& line : input.split('\n')) {
        header.take(line + '\n');
        if (header.ended())
            break;
    }
    // Nothing that could end a request's line is read as a validator to send back.
    const VideoValidators video = header.validators();
    if (holdsAControlByte(video.etag) || holdsAControlByte(video.lastModified) ||
        holdsAControlByte(header.field("location")))
        std::abort();
    // A length is a whole number or nothing.
    if (header.length() < -1)
        std::abort();
    header.undecodableCoding();
    return 0;
}
