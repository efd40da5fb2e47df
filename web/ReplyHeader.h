#pragma once

#include "web/Resume.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <cstdint>
#include <string>

// One reply's header, read line by line as it arrives: its status, its fields, the framing
// of its body and the validators it names. Read in one way only: a header that two readers
// could frame differently (the transfer's and this one) is ambiguous and refused whole.
class ReplyHeader
{
public:
    // The next line, its line break included or not; the first one is the status line.
    void take(const QByteArray& line);

    // The empty line that ends the header has come.
    bool ended() const { return end; }
    long status() const { return status_; }
    bool interim() const { return status_ >= 100 && status_ <= 199; }

    // Why the body's framing or a validator can be read more than one way: Transfer-Encoding
    // beside Content-Length, lengths that differ, a space before a field's colon, a folded
    // line of a field that frames or validates. Empty when the header is plain.
    const std::string& ambiguity() const { return ambiguous; }

    // The Content-Length, -1 when there is none or it is no whole number.
    std::int64_t length() const;

    // A field's value where it came once, or every time with the same value, and holds no
    // control byte; empty otherwise, so that nothing doubtful is read or sent back.
    QByteArray field(const QByteArray& name) const;

    // What the header says of the video: its length, validators, byte ranges and coding.
    VideoValidators validators() const;

    // The first content coding other than gzip and deflate (and identity), which no reader
    // here decodes; empty when there is none.
    QByteArray undecodableCoding() const;

private:
    void refuse(const std::string& why);
    void checkFraming();
    QList<QByteArray> values(const QByteArray& name) const;

    bool started = false;
    bool end = false;
    long status_ = 0;
    QList<QPair<QByteArray, QByteArray>> fields; // names in lower case, in order
    std::string ambiguous;
};
