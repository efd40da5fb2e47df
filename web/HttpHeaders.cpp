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
