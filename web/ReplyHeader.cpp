/*
 * Collects one reply's header as take is handed each line: the first line gives the status, later
 * ones go into a list of lower-case names and blank-trimmed values, and the empty line ends it and
 * checks the framing. Anything two readers might frame or validate differently leaves a reason,
 * and only the first reason is kept. The readers below scan that list on every call, and field
 * hands back nothing where repeats disagree, so a doubtful value reads as absent.
 */
#include "web/ReplyHeader.h"

#include "web/HttpHeaders.h"

#include <algorithm>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray withoutBlanks(QByteArray text)
{
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    while (!text.isEmpty() && isBlank(text.front()))
        text.remove(0, 1);
    return text;
}

// A tab passes, and so do bytes from 0x80 up, which are unsigned after the cast; DEL and the other
// bytes below 0x20 don't.
bool hasControlByte(const QByteArray& value)
{
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
}

// The fields whose reading frames the body or validates the file: none of them may be folded.
bool framesOrValidates(const QByteArray& name)
{
    static const QByteArray names[] = {
        "content-length", "transfer-encoding", "content-range", "content-encoding",
        "etag",           "last-modified",     "date"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

} // namespace

void ReplyHeader::refuse(const std::string& why)
{
    if (ambiguous.empty())
        ambiguous = why;
}

void ReplyHeader::take(const QByteArray& raw)
{
    QByteArray line = raw;
    // Dropping the line feed, then the carriage return, reads "a" with either break, or with none,
    // alike.
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    if (!started) {
        started = true;
        status_ = statusOfFirstLine(line);
        return;
    }
    if (line.isEmpty()) {
        end = true;
        checkFraming();
        return;
    }
    if (isBlank(line.front())) {
        // An obsolete folded line goes on the field before it; a reader that does not unfold
        // would take it for a field of its own.
        const QByteArray folded = withoutBlanks(line);
        const QByteArray looksLike = folded.left(folded.indexOf(':')).toLower();
        // A folded line is dropped whichever branch runs: it is refused when it continues a
        // framing field, or when, like " Content-Length: 5", it would read as one on its own.
        if (!fields.isEmpty() && framesOrValidates(fields.back().first))
            refuse("a folded " + fields.back().first.toStdString() + " field");
        else if (framesOrValidates(looksLike))
            refuse("a folded line that reads as " + looksLike.toStdString());
        return;
    }
    const qsizetype colon = line.indexOf(':');
    // No colon, or an empty name before it: the line is skipped.
    if (colon <= 0)
        return;
    // "Content-Length : 5" is refused, since a reader that keeps the blank would see another name.
    if (isBlank(line[colon - 1])) {
        refuse("a space before the colon of " + withoutBlanks(line.left(colon)).toStdString());
        return;
    }
    const QByteArray name = line.left(colon).toLower();
    // A line whose name holds a blank is no field (a status line with a colon in it).
    if (std::any_of(name.begin(), name.end(), isBlank))
        return;
    fields.append({name, withoutBlanks(line.mid(colon + 1))});
}

QList<QByteArray> ReplyHeader::values(const QByteArray& name) const
{
    QList<QByteArray> found;
    for (const auto& [key, text] : fields)
        if (key == name)
            found.append(text);
    return found;
}

void ReplyHeader::checkFraming()
{
    const QList<QByteArray> lengths = values("content-length");
    if (!lengths.isEmpty() && !values("transfer-encoding").isEmpty())
        refuse("Transfer-Encoding beside Content-Length");
    // Compared as written, so "5" and "05" count as differing.
    if (std::any_of(lengths.begin(), lengths.end(),
                    [&](const QByteArray& value) { return value != lengths.first(); }))
        refuse("Content-Length fields that differ");
}

QByteArray ReplyHeader::field(const QByteArray& name) const
{
    QByteArray value;
    bool seen = false;
    for (const auto& [key, text] : fields) {
        if (key != name)
            continue;
        // Two ETag fields "a" and "b" give empty, as does a single one holding a control byte.
        if (hasControlByte(text) || (seen && text != value))
            return {};
        value = text;
        seen = true;
    }
    return value;
}

std::int64_t ReplyHeader::length() const
{
    return values("content-length").isEmpty() ? -1 : declaredLength(field("content-length"));
}

VideoValidators ReplyHeader::validators() const
{
    VideoValidators video;
    video.length = length();
    video.etag = field("etag");
    video.lastModified = field("last-modified");
    video.date = field("date");
    video.acceptsRanges = acceptsByteRanges(field("accept-ranges"));
    // Repeated Content-Encoding fields make one comma list, so values, not field, is read and
    // joined.
    video.coded = namesACoding(values("content-encoding").join(','));
    return video;
}

QByteArray ReplyHeader::undecodableCoding() const
{
    for (const QByteArray& coding : values("content-encoding").join(',').split(',')) {
        // For "gzip, br" this gives "br"; empty items, such as those from ",,", are skipped.
        const QByteArray name = withoutBlanks(coding).toLower();
        if (!name.isEmpty() && name != "identity" && name != "gzip" && name != "x-gzip" &&
            name != "deflate")
            return name;
    }
    return {};
}
