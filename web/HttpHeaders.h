#pragma once

#include <QByteArray>

#include <cstdint>

// Reading the lines of an HTTP reply's header.

// The status of a reply's first line ("HTTP/1.1 200 OK" gives 200); 0 when it is no status line.
long statusOfFirstLine(const QByteArray& line);

// The length a Content-Length value declares; -1 when it is no whole number. libcurl fails the
// GET of such a reply itself, as HTTP/1.1 asks of a client (the body's end can't be known).
std::int64_t declaredLength(const QByteArray& value);

// True when a Content-Type's charset parameter names UTF-8, in any letter case, quoted or not.
bool namesUtf8(const QByteArray& contentType);
