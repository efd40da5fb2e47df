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

// How long a Retry-After value asks to wait, seen at `now`: a number of seconds, or the time
// until an HTTP date (none when that is past). Nothing when it is neither.
std::optional<std::chrono::seconds> retryAfterOf(const QByteArray& value, const QDateTime& now);

// True when an Accept-Ranges value offers byte ranges.
bool acceptsByteRanges(const QByteArray& value);

// True when an ETag value is a strong validator: quoted, without "W/".
bool isStrongETag(const QByteArray& value);
