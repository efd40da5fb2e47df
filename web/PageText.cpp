/*
 * Decodes each block straight into the caller's QString, the decoder carrying a UTF-8 sequence
 * split between blocks; the limit counts bytes, not characters.
 */
#include "web/PageText.h"

#include "web/HttpHeaders.h"

#include <algorithm>

void PageText::begin(const QByteArray& contentType, std::int64_t length)
{
    text.clear();
    bytes = 0;
    utf8.reset();
    if (namesUtf8(contentType))
        utf8.emplace(QStringDecoder::Utf8);
    if (length > 0)
        text.reserve(static_cast<qsizetype>(std::min(length, limit)));
}

bool PageText::add(QByteArrayView block)
{
    // Checked before decoding, so a refused block leaves text and count untouched.
    if (bytes + block.size() > limit)
        return false;
    bytes += block.size();
    if (utf8)
        text.append((*utf8)(block));
    else
        text.append(QLatin1StringView(block));
    return true;
}
