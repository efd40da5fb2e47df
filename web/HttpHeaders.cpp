/*
 * Reads single HTTP header values into numbers, flags, byte ranges and dates, keeping no state
 * between calls. Each function returns a neutral result (0, -1, false or nullopt) when the text
 * does not fit its form. declaredLength is the shared digit reader that contentRangeOf and
 * retryAfterOf build on. retryAfterOf also uses httpDateOf, which needs the current time only to
 * place two-digit years.
 */
#include "web/HttpHeaders.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

// "HTTP/1.1 404 Not Found" gives 404. A line not starting with "HTTP/", one without a second word,
// or a non-numeric code gives 0.
long statusOfFirstLine(const QByteArray& line)
{
    const QList<QByteArray> parts = line.trimmed().split(' ');
    return line.startsWith("HTTP/") && parts.size() > 1 ? parts[1].toLong() : 0;
}

std::int64_t declaredLength(const QByteArray& value)
{
    const QByteArray digits = value.trimmed();
    // Only plain ASCII digits count, checked before toLongLong, so an empty value, "+5", "-1" or
    // "1 2" gives -1. A number too large for 64 bits also gives -1 through toLongLong's ok flag.
    bool ok = !digits.isEmpty();
    for (char c : digits)
        ok = ok && c >= '0' && c <= '9';
    const qint64 length = ok ? digits.toLongLong(&ok) : -1;
    return ok ? length : -1;
}

bool namesUtf8(const QByteArray& contentType)
{
    // The media type has no '=' and is skipped; "text/html; Charset=\"UTF8\"" matches after case
    // folding and quote stripping.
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
    // dash <= 0 refuses an empty first position, and the slash must come after the dash.
    if (dash <= 0 || slash <= dash)
        return std::nullopt;
    ContentRange range;
    range.first = declaredLength(ranged.left(dash));
    range.last = declaredLength(ranged.mid(dash + 1, slash - dash - 1));
    const QByteArray complete = ranged.mid(slash + 1);
    range.complete = complete == "*" ? -1 : declaredLength(complete);
    // "bytes 0-99/100" gives first 0, last 99, complete 100. "bytes 0-100/100" is refused because
    // the last position must lie below the complete length. "*" leaves complete at -1 and skips
    // that check.
    if (range.first < 0 || range.last < range.first || (complete != "*" && range.complete < 0) ||
        (range.complete >= 0 && range.last >= range.complete))
        return std::nullopt;
    return range;
}

std::optional<QDateTime> httpDateOf(const QByteArray& value, const QDateTime& now)
{
    // Each form as RFC 9110 writes it, names in their letter case, and where in it the day,
    // month, year and hour are; minutes and seconds follow the hour.
    struct Form
    {
        QRegularExpression pattern;
        int day, month, year, hour;
    };
    static const Form forms[] = {
        {QRegularExpression(QStringLiteral("^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\\d{2}) (\\w{3}) "
                                           "(\\d{4}) (\\d{2}):(\\d{2}):(\\d{2}) GMT$")),
         1, 2, 3, 4},
        {QRegularExpression(
             QStringLiteral("^(?:Mon|Tues|Wednes|Thurs|Fri|Satur|Sun)day, "
                            "(\\d{2})-(\\w{3})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2}) GMT$")),
         1, 2, 3, 4},
        {QRegularExpression(
             QStringLiteral("^(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) (\\w{3}) (\\d{2}| \\d) "
                            "(\\d{2}):(\\d{2}):(\\d{2}) (\\d{4})$")),
         2, 1, 6, 3},
    };
    static const QStringList months = {
        QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
        QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
        QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const QString text = QString::fromLatin1(value.trimmed());
    for (const Form& form : forms) {
        const QRegularExpressionMatch match = form.pattern.match(text);
        if (!match.hasMatch())
            continue;
        const auto number = [&match](int capture) {
            return match.captured(capture).trimmed().toInt();
        };
        int year = number(form.year);
        if (match.captured(form.year).size() == 2) {
            // RFC 850's two-digit year: the latest such year not more than 50 years ahead.
            year += now.date().year() / 100 * 100;
            // With now in 2030, "94" becomes 2094, which is past 2080, so it turns into 1994.
            if (year > now.date().year() + 50)
                year -= 100;
        }
        // A month name outside the list gives index -1, so month 0, an invalid date and nullopt.
        const QDate date(year, int(months.indexOf(match.captured(form.month))) + 1,
                         number(form.day));
        // Each form keeps minutes and seconds in the two captures right after the hour; trimmed()
        // in number() handles asctime's space-padded day.
        const QTime time(number(form.hour), number(form.hour + 1), number(form.hour + 2));
        if (!date.isValid() || !time.isValid())
            return std::nullopt;
        // The first form that matches decides, so a matching but impossible date returns nullopt
        // without trying the others.
        return QDateTime(date, time, Qt::UTC);
    }
    return std::nullopt;
}

std::optional<std::chrono::seconds> retryAfterOf(const QByteArray& value, const QDateTime& now)
{
    const QByteArray text = value.trimmed();
    // A digits-only value is delta-seconds, and one too large for 64 bits becomes seconds::max
    // rather than failing. Anything else must be an HTTP date, and a date already past gives zero.
    if (!text.isEmpty() &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const std::int64_t seconds = declaredLength(text);
        return seconds >= 0 ? std::chrono::seconds(seconds) : std::chrono::seconds::max();
    }
    const std::optional<QDateTime> date = httpDateOf(text, now);
    if (!date)
        return std::nullopt;
    return std::chrono::seconds(std::max<qint64>(0, now.secsTo(*date)));
}

bool acceptsByteRanges(const QByteArray& value)
{
    // "none, Bytes" is accepted because each comma-separated unit is compared after trimming and
    // case folding.
    for (const QByteArray& unit : value.split(','))
        if (unit.trimmed().toLower() == "bytes")
            return true;
    return false;
}

bool isStrongETag(const QByteArray& value)
{
    const QByteArray tag = value.trimmed();
    // Between the quotes only visible bytes other than a quote (and those above ASCII).
    return tag.size() >= 2 && tag.startsWith('"') && tag.endsWith('"') &&
           std::all_of(tag.begin() + 1, tag.end() - 1, [](char c) {
               // char may be signed, so the byte is widened unsigned before the 0x80 test.
               const auto byte = static_cast<unsigned char>(c);
               return byte >= 0x80 || (byte > 0x20 && byte < 0x7f && c != '"');
           });
}

bool namesACoding(const QByteArray& contentEncoding)
{
    // Empty entries and "identity" do not count, so "identity," gives false while "identity, gzip"
    // gives true.
    for (const QByteArray& coding : contentEncoding.split(','))
        if (!coding.trimmed().isEmpty() && coding.trimmed().toLower() != "identity")
            return true;
    return false;
}
