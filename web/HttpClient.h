#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

// A GET that failed: no connection, a broken or stalled transfer, a body cut short, an error
// status after the redirects, a refused address. The message says which, for the log only.
class HttpError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What the client reports while it works. Every report comes on the calling thread, from
// the transfer loop between libcurl's calls, in the order the things happened.
struct HttpEvents
{
    // A connection status text: "Resolving hostname H.", "Connecting to A.B.C.D.",
    // "Connected.", "Disconnecting.", "Disconnected.".
    std::function<void(const QString& text)> status;
    // A reply body is about to be read; responseContentLength() tells its declared length.
    std::function<void()> workBegin;
    // Bytes of the body moved into their destination since its work-begin.
    std::function<void(std::int64_t count)> work;
    // Called between waits of at most 50 ms, so that the caller's window stays alive.
    std::function<void()> idle;
};

struct HttpClientOptions
{
    std::chrono::milliseconds connectTimeout{30000};
    // A transfer that receives no byte (header or body) for this long fails.
    std::chrono::seconds stallTimeout{60};
    // The page body is held in memory up to this size; a longer one fails its GET.
    std::int64_t maxTextBytes = 16 << 20;
    // The pauses before the second, third and fourth try of a GET whose try met a passing
    // failure; a Retry-After of up to 10 s replaces them.
    std::array<std::chrono::milliseconds, 3> retryPauses{
        std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};
    // libcurl's connect-to overrides ("HOST:PORT:CONNECT-HOST:CONNECT-PORT"), for tests:
    // made-up host names reach a loopback server and are still resolved through libcurl.
    QStringList connectTo;
};

// The request values every GET carries; an empty value sends no such header.
struct HttpRequestSettings
{
    QByteArray contentType;
    QByteArray accept;
    QByteArray userAgent;
    QByteArray pragma;
    QByteArray cacheControl;
    // Follows redirects itself, fewer than 15 in a row; otherwise a redirect is a failed GET.
    bool handleRedirects = false;
};

// The program's HTTP client on libcurl: plain HTTP/1.1 GETs that carry the request settings,
// the Host line, "Accept-Encoding: identity" and matching cookies and nothing else; a body
// coded anyway is decoded (gzip, deflate) or fails its GET. Cookies kept in memory for the
// client's life; connections kept and reused; the descriptors it keeps between GETs are
// close-on-exec, so that no program the window starts inherits them. One per window; it
// lives as long as the window.
class HttpClient
{
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpRequestSettings request;
    HttpEvents events;

    // Both GETs refuse to run inside another (from one of its events): they fail at once.

    // The body of the final reply as text: UTF-8 when its Content-Type names that charset,
    // else one character per byte.
    QString get(const QString& url);
    // Writes the body of the final reply into the open file as it arrives.
    void get(const QString& url, int fileDescriptor);

    // The declared length of the reply being read, -1 when it declares none it can be read
    // by; 0 before the first reply.
    std::int64_t responseContentLength() const;

    // Makes a running GET fail soon (within one wait), and every later one before it
    // connects; for the window's closing.
    void abort();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
