#pragma once

#include "web/HttpClient.h"

#include <QByteArray>
#include <QList>

// What a request carries: its address, read by libcurl's URL parser, and its header lines.

// An address as its request goes out.
struct HttpTarget
{
    QByteArray address; // absolute, without credentials
    QByteArray host;
    QByteArray origin; // "host:port"
};

// The target of `url`. Throws HttpError when it can't be read or is not http: there is no
// secure connection layer, also for a redirect's target. Credentials in it, a redirect's above
// all, are dropped, so that no Authorization header goes out.
HttpTarget targetOf(const QByteArray& url);

// The absolute address of `reference` seen from `base` (a redirect's Location); throws
// HttpError when either can't be read.
QByteArray resolvedAddress(const QByteArray& base, const QByteArray& reference);

// True when `host` is a numeric address, which is not looked up.
bool isNumericHost(const QByteArray& host);

// The request's header lines besides the Host line and the cookies, which libcurl writes, and
// a range. A name with nothing behind its colon removes a header that libcurl would add of
// its own (Accept, Expect); only uncompressed bodies are asked for.
QList<QByteArray> requestLines(const HttpRequestSettings& settings);
