#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

#include <cstdint>
#include <optional>

// A page's body as text, taken block by block as it arrives so that its bytes are never held
// beside its text: UTF-8 when its Content-Type names that charset, else one character per
// byte; up to a limit of bytes.
class PageText
{
public:
    PageText(QString& text, std::int64_t limit) : text(text), limit(limit) {}

    // A body begins, of the declared `length` (-1 for none): the text so far is dropped.
    void begin(const QByteArray& contentType, std::int64_t length);
    // False, and nothing of it taken, when the block would take the body past the limit.
    bool add(QByteArrayView block);

private:
    QString& text;
    const std::int64_t limit;
    std::int64_t bytes = 0;
    std::optional<QStringDecoder> utf8;
};
