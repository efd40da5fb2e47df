#include "web/HttpHeaders.h"

#include <QList>

long statusOfFirstLine(const QByteArray& line)
{
    const QList<QByteArray> parts = line.trimmed().split(' ');
    return line.startsWith("HTTP/") && parts.size() > 1 ? parts[1].toLong() : 0;
}

std::int64_t declaredLength(const QByteArray& value)
{
    const QByteArray digits = value.trimmed();
    bool ok = !digits.isEmpty();
    for (char c : digits)
        ok = ok && c >= '0' && c <= '9';
    const qint64 length = ok ? digits.toLongLong(&ok) : -1;
    return ok ? length : -1;
}

bool namesUtf8(const QByteArray& contentType)
{
    for (const QByteArray& parameter : contentType.split(';')) {
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray charset = parameter.mid(equals + 1).trimmed();
        if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
            charset = charset.mid(1, charset.size() - 2);
        charset = charset.toLower();
        if (charset == "utf-8" || charset == "utf8")
            return true;
    }
    return false;
}

std::optional<ContentRange> contentRangeOf(const QByteArray& value)
{
    const QByteArray text = value.trimmed();
    if (!text.toLower().startsWith("bytes "))
        return std::nullopt;
    const QByteArray ranged = text.mid(6).trimmed();
    const qsizetype dash = ranged.indexOf('-');
    const qsizetype slash = ranged.indexOf('/');
    if (dash <= 0 || slash <= dash)
        return std::nullopt;
    ContentRange range;
    range.first = declaredLength(ranged.left(dash));
    range.last = declaredLength(ranged.mid(dash + 1, slash - dash - 1));
    const QByteArray complete = ranged.mid(slash + 1);
    range.complete = complete == "*" ? -1 : declaredLength(complete);
    if (range.first < 0 || range.last < range.first || (complete != "*" && range.complete < 0) ||
        (range.complete >= 0 && range.last >= range.complete))
        return std::nullopt;
    return range;
}

std::optional<std::chrono::seconds> retryAfterOf(const QByteArray& value, const QDateTime& now)
{
    const QByteArray text = value.trimmed();
    if (const std::int64_t seconds = declaredLength(text); seconds >= 0)
        return std::chrono::seconds(seconds);
    // An HTTP date ends in "GMT", which Qt's reader of RFC 2822 dates takes as "+0000" only.
    QString date822 = QString::fromLatin1(text);
    if (date822.endsWith(QLatin1String(" GMT")))
        date822 = date822.chopped(3) + QLatin1String("+0000");
    const QDateTime date = QDateTime::fromString(date822, Qt::RFC2822Date);
    if (!date.isValid())
        return std::nullopt;
    return std::chrono::seconds(std::max<qint64>(0, now.secsTo(date)));
}

bool acceptsByteRanges(const QByteArray& value)
{
    for (const QByteArray& unit : value.split(','))
        if (unit.trimmed().toLower() == "bytes")
            return true;
    return false;
}

bool isStrongETag(const QByteArray& value)
{
    const QByteArray tag = value.trimmed();
    return tag.size() >= 2 && tag.startsWith('"') && tag.endsWith('"');
}
