// The watch page's line splitter and field searches.

#include "web/VideoPage.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString page =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    qsizetype characters = 0;
    for (const QStringView line : PageLines(page)) {
        // A line holds no break, and the lines never hold more than the text.
        if (line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')))
            std::abort();
        characters += line.size();
    }
    if (characters > page.size())
        std::abort();
    const VideoFields fields =
        findVideoFields(PageLines(page), QStringLiteral("http://www.youtube.com"));
    // A field found is at least 8 characters long.
    if ((!fields.id.isEmpty() && fields.id.size() < 8) ||
        (!fields.token.isEmpty() && fields.token.size() < 8))
        std::abort();
    isUsableVideoId(fields.id);
    return 0;
}
