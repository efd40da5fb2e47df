#pragma once

#include <QByteArray>
#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <optional>

// Reading the lines of an HTTP reply's header.

// The status of a reply's first line ("HTTP/1.1 200 OK" gives 200); 0 when it is no status line.
long statusOfFirstLine(const QByteArray& line);

// The length a Content-Length value declares; -1 when it is no whole number. libcurl fails the
// GET of such a reply itself, as HTTP/1.1 asks of a client (the body's end can't be known).
std::int64_t declaredLength(const QByteArray& value);

// True when a Content-Type's charset parameter names UTF-8, in any letter case, quoted or not.
bool namesUtf8(const QByteArray& contentType);

// A Content-Range value of a 206 reply, "bytes FIRST-LAST/COMPLETE": the range it holds and the
// complete length (-1 for "*"). Nothing when it is no such value.
struct ContentRange
{
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t complete = -1;
};
std::optional<ContentRange> contentRangeOf(const QByteArray& value);

// An HTTP date in any of its three forms (IMF-fixdate, RFC 850, asctime), in UTC. An RFC 850
// date's two-digit year is the latest one not more than 50 years after `now`. Nothing when it
// is no such date.
std::optional<QDateTime> httpDateOf(const QByteArray& value, const QDateTime& now);

// How long a Retry-After value asks to wait, seen at `now`: a number of seconds (the longest
// wait there is when it is too large for any type), or the time until an HTTP date (none when
// that is past). Nothing when it is neither.
std::optional<std::chrono::seconds> retryAfterOf(const QByteArray& value, const QDateTime& now);

// True when an Accept-Ranges value offers byte ranges.
bool acceptsByteRanges(const QByteArray& value);

// True when an ETag value is a strong validator: quoted, without "W/", and between its quotes
// nothing but visible bytes other than a quote.
bool isStrongETag(const QByteArray& value);

// True when a Content-Encoding value names a coding other than identity.
bool namesACoding(const QByteArray& contentEncoding);
