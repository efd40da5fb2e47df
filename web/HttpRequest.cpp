/*
 * Reads addresses with libcurl's URL handle and turns them into what a request needs. targetOf
 * checks the scheme and drops credentials, resolvedAddress joins a reference to its base, and
 * requestLines builds the header lines handed to libcurl. Each handle lives in a UrlPtr, so it is
 * freed on every throw as well as on return.
 */
#include "web/HttpRequest.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>

namespace {

struct UrlFreer
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlFreer>;

// Empty when libcurl has no such part or can't give it; the text libcurl allocated is copied into
// the QByteArray before curl_free releases it.
QByteArray urlPart(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK)
        return {};
    QByteArray value(text);
    curl_free(text);
    return value;
}

// The absolute address of `reference` seen from `base` (which may be empty).
UrlPtr parseUrl(const QByteArray& base, const QByteArray& reference)
{
    UrlPtr url(curl_url());
    if (!url)
        throw std::bad_alloc();
    if (!base.isEmpty() && curl_url_set(url.get(), CURLUPART_URL, base.constData(), 0) != CURLUE_OK)
        throw HttpError("unreadable address " + base.toStdString());
    if (curl_url_set(url.get(), CURLUPART_URL, reference.constData(), 0) != CURLUE_OK)
        throw HttpError("unreadable address " + reference.toStdString());
    return url;
}

} // namespace

HttpTarget targetOf(const QByteArray& url)
{
    const UrlPtr parsed = parseUrl({}, url);
    if (urlPart(parsed.get(), CURLUPART_SCHEME) != "http")
        throw HttpError("only http is spoken: " + url.toStdString());
    // A null value clears the part, so the address built below holds neither user nor password.
    if (curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
        curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK)
        throw HttpError("unreadable address " + url.toStdString());
    HttpTarget target;
    target.address = urlPart(parsed.get(), CURLUPART_URL);
    target.host = urlPart(parsed.get(), CURLUPART_HOST);
    target.origin = target.host + ':' + urlPart(parsed.get(), CURLUPART_PORT);
    return target;
}

QByteArray resolvedAddress(const QByteArray& base, const QByteArray& reference)
{
    return urlPart(parseUrl(base, reference).get(), CURLUPART_URL);
}

bool isNumericHost(const QByteArray& host)
{
    in_addr v4{};
    // inet_pton takes only four dotted decimal parts, so "127.1" counts as a name; a leading
    // bracket marks an IPv6 literal as libcurl's host part writes it.
    return host.startsWith('[') || inet_pton(AF_INET, host.constData(), &v4) == 1;
}

QList<QByteArray> requestLines(const HttpRequestSettings& settings)
{
    QList<QByteArray> lines;
    const auto add = [&lines](const char* name, const QByteArray& value) {
        lines.append(name + (": " + value));
    };
    const auto addOrRemove = [&](const char* name, const QByteArray& value) {
        lines.append(value.isEmpty() ? QByteArray(name) + ':' : name + (": " + value));
    };
    if (!settings.contentType.isEmpty())
        add("Content-Type", settings.contentType);
    if (!settings.cacheControl.isEmpty())
        add("Cache-Control", settings.cacheControl);
    if (!settings.pragma.isEmpty())
        add("Pragma", settings.pragma);
    addOrRemove("Accept", settings.accept);
    add("Accept-Encoding", "identity");
    // Expect goes out as a removal every time, so libcurl never waits for a 100-continue before
    // sending a body.
    addOrRemove("Expect", {});
    return lines;
}
