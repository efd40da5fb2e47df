/*
 * Splits a page's text into lines without copying it, and searches each line for the text between
 * an anchor marker and an end marker. findVideoFields runs two passes over every line, and each
 * pass fills the id and the token only while they are still empty, so the second pass never
 * replaces a find of the first.
 */
#include "web/VideoPage.h"

#include "core/TextRules.h"

#include <optional>

// indexOf gives -1 when there is no NUL, and then the whole text is kept.
PageLines::PageLines(QStringView text)
    : text_(text.left(text.indexOf(QChar(0)) < 0 ? text.size() : text.indexOf(QChar(0))))
{
}

PageLines::Iterator::Iterator(QStringView text, qsizetype at) : text_(text), at_(at), next_(at)
{
    // Stepping once at construction loads the first line; an iterator built at the text's size, as
    // end() builds it, stays there with an empty line, so an empty text's begin equals its end.
    ++*this;
}

PageLines::Iterator& PageLines::Iterator::operator++()
{
    at_ = next_;
    if (at_ >= text_.size()) {
        at_ = text_.size();
        line_ = {};
        return *this;
    }
    qsizetype stop = at_;
    while (stop < text_.size() && text_[stop] != QLatin1Char('\r') &&
           text_[stop] != QLatin1Char('\n'))
        ++stop;
    line_ = text_.mid(at_, stop - at_);
    next_ = stop;
    // CR then LF is one break, but LF then CR is two, with an empty line between them.
    if (next_ < text_.size() && text_[next_] == QLatin1Char('\r'))
        ++next_;
    if (next_ < text_.size() && text_[next_] == QLatin1Char('\n'))
        ++next_;
    return *this;
}

namespace {

// One row of the search table. Positions below are 1-based, as PosFrom gives them.
struct Search
{
    QString anchor;
    QString end;
    bool endFromAnchor; // the end marker is looked for from the anchor itself
    bool stripQuotes;
    bool afterFullscreenUrl; // the anchor is looked for from "fullscreenUrl" on
};

std::optional<QString> searchLine(const Search& search, QStringView line)
{
    int anchor = 0;
    if (search.afterFullscreenUrl) {
        const int fullscreen = PosFrom(QStringLiteral("fullscreenUrl"), line, 1);
        if (fullscreen == 0)
            return std::nullopt;
        anchor = PosFrom(search.anchor, line, fullscreen);
    } else {
        // Only the first occurrence of the anchor is tried.
        anchor = PosFrom(search.anchor, line, 1);
    }
    if (anchor == 0)
        return std::nullopt;
    const int behindAnchor = anchor + int(search.anchor.size());
    const int end = PosFrom(search.end, line, search.endFromAnchor ? anchor : behindAnchor);
    // An end not found (0), or one within ten characters of the anchor's start, rejects the line.
    if (end <= anchor + 10)
        return std::nullopt;
    // behindAnchor is 1-based, so the 0-based start is one less: an anchor at 5 of 11 characters
    // gives 16, and an end at 30 takes the 14 characters at indices 15 to 28.
    QString value = trimControl(line.mid(behindAnchor - 1, end - behindAnchor));
    if (search.stripQuotes) {
        if (value.startsWith(QLatin1Char('"')))
            value.remove(0, 1);
        if (value.endsWith(QLatin1Char('"')))
            value.chop(1);
    }
    return value;
}

void runPass(const PageLines& lines, const Search& idSearch, const Search& tokenSearch,
             VideoFields& fields)
{
    for (const QStringView line : lines) {
        for (const auto& [search, field] :
             {std::pair{&idSearch, &fields.id}, std::pair{&tokenSearch, &fields.token}}) {
            if (!field->isEmpty())
                continue;
            // A value shorter than 8 characters is dropped, and the field stays open for later
            // lines.
            if (const auto value = searchLine(*search, line); value && value->size() >= 8)
                *field = *value;
        }
    }
}

} // namespace

VideoFields findVideoFields(const PageLines& lines, const QString& siteRoot)
{
    const Search videoId{QStringLiteral("\"video_id\":"), QStringLiteral("\","), true, true, false};
    const Search fullscreenToken{QStringLiteral("&t="), QStringLiteral("&"), false, false, true};
    const Search embedId{siteRoot + QStringLiteral("/v/"), QStringLiteral("&"), false, true, false};
    const Search token{QStringLiteral("\"t\":"), QStringLiteral("\","), false, true, false};
    VideoFields fields;
    runPass(lines, videoId, fullscreenToken, fields);
    runPass(lines, embedId, token, fields);
    return fields;
}

bool isUsableVideoId(const QString& id)
{
    for (const QChar c : id) {
        if (c.unicode() < 32 || QStringLiteral("\\/:*?\"<>|").contains(c))
            return false;
    }
    return true;
}
