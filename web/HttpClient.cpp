#include "HttpClient.h"

#include <QScopeGuard>

#include <curl/curl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct ListFreer
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using ListPtr = std::unique_ptr<curl_slist, ListFreer>;

void append(ListPtr& list, const QByteArray& line)
{
    curl_slist* longer = curl_slist_append(list.get(), line.constData());
    if (!longer)
        throw std::bad_alloc();
    list.release();
    list.reset(longer);
}

// Besides these, libcurl writes the Host line and the cookies of its engine. A name with
// nothing behind its colon removes a header that libcurl would add of its own (Accept,
// Expect); only uncompressed bodies are asked for.
ListPtr requestHeaders(const HttpRequestSettings& settings)
{
    ListPtr list;
    const auto add = [&list](const char* name, const QByteArray& value) {
        append(list, name + (": " + value));
    };
    const auto addOrRemove = [&](const char* name, const QByteArray& value) {
        append(list, value.isEmpty() ? QByteArray(name) + ':' : name + (": " + value));
    };
    if (!settings.contentType.isEmpty())
        add("Content-Type", settings.contentType);
    if (!settings.cacheControl.isEmpty())
        add("Cache-Control", settings.cacheControl);
    if (!settings.pragma.isEmpty())
        add("Pragma", settings.pragma);
    addOrRemove("Accept", settings.accept);
    add("Accept-Encoding", "identity");
    addOrRemove("Expect", {});
    return list;
}
constexpr int RedirectMaximum = 15;
// libcurl hands the body over in blocks of up to this size, each written with one system call:
// fewer calls than 32 KiB blocks, which matters on a fast link.
constexpr long ReadSize = 256 * 1024;
// The most one work event covers.
constexpr std::int64_t WorkBlock = 32768;
constexpr int WaitMilliseconds = 50;

struct UrlFreer
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlFreer>;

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

bool isNumericHost(const QByteArray& host)
{
    in_addr v4{};
    return host.startsWith('[') || inet_pton(AF_INET, host.constData(), &v4) == 1;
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

QString decodedText(const QByteArray& body, const QByteArray& contentType)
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
            return QString::fromUtf8(body);
    }
    return QString::fromLatin1(body);
}

} // namespace

struct HttpClient::Private
{
    struct Event
    {
        enum Kind { Status, WorkBegin, Work } kind;
        QString text;
        std::int64_t value = 0;
    };

    HttpClientOptions options;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    ListPtr headers;
    ListPtr connectTo;
    // What libcurl's callbacks saw, waiting to be handed to the events between its calls.
    std::vector<Event> pending;
    bool aborted = false;

    // The GET under way: its destination and the host of the address being requested.
    QByteArray* text = nullptr;
    int file = -1;
    QByteArray host;
    bool tooLong = false;
    int writeError = 0;
    bool freshConnection = false;

    // The reply being read.
    long status = 0;
    bool inBody = false;
    std::int64_t length = -1;
    std::int64_t bodyBytes = 0;
    QByteArray contentType;
    QByteArray location;
    std::int64_t deliveredLength = 0;

    bool keepsBody() const { return status >= 200 && status <= 299; }

    void record(Event::Kind kind, QString text = {}, std::int64_t value = 0)
    {
        pending.push_back({kind, std::move(text), value});
    }

    void deliver(const HttpEvents& events)
    {
        while (!pending.empty()) {
            std::vector<Event> batch;
            batch.swap(pending);
            for (const Event& event : batch) {
                switch (event.kind) {
                case Event::Status:
                    if (events.status)
                        events.status(event.text);
                    break;
                case Event::WorkBegin:
                    deliveredLength = event.value;
                    if (events.workBegin)
                        events.workBegin();
                    break;
                case Event::Work:
                    if (events.work)
                        events.work(event.value);
                    break;
                }
            }
        }
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self)
    {
        auto& d = *static_cast<Private*>(self);
        const size_t bytes = size * count;
        const QByteArray line = QByteArray(data, static_cast<qsizetype>(bytes)).trimmed();
        if (line.startsWith("HTTP/")) {
            const QList<QByteArray> parts = line.split(' ');
            d.status = parts.size() > 1 ? parts[1].toLong() : 0;
            d.inBody = false;
            d.length = -1;
            d.contentType.clear();
            d.location.clear();
        } else if (d.inBody) {
            // Trailers of a chunked body: not a new reply.
        } else if (line.isEmpty()) {
            if (d.status >= 200 || d.status < 100) {
                d.inBody = true;
                d.bodyBytes = 0;
                d.record(Event::WorkBegin, {}, d.length);
            }
        } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                d.length = declaredLength(value);
            else if (name == "content-type")
                d.contentType = value;
            else if (name == "location")
                d.location = value;
        }
        return bytes;
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* self)
    {
        auto& d = *static_cast<Private*>(self);
        const size_t bytes = size * count;
        // Bodies of redirects and error replies are read and dropped.
        if (d.keepsBody() && d.text) {
            if (d.text->size() + static_cast<std::int64_t>(bytes) > d.options.maxTextBytes) {
                d.tooLong = true;
                return 0;
            }
            d.text->append(data, static_cast<qsizetype>(bytes));
        } else if (d.keepsBody() && d.file >= 0) {
            for (size_t done = 0; done < bytes;) {
                const ssize_t wrote = ::write(d.file, data + done, bytes - done);
                if (wrote < 0 && errno == EINTR)
                    continue;
                if (wrote <= 0) {
                    d.writeError = wrote < 0 ? errno : ENOSPC;
                    return 0;
                }
                done += static_cast<size_t>(wrote);
            }
        }
        // One work event after each 32 KiB of the block, and one for its rest.
        const std::int64_t end = d.bodyBytes + static_cast<std::int64_t>(bytes);
        while (d.bodyBytes < end) {
            d.bodyBytes = std::min(end, d.bodyBytes + WorkBlock);
            d.record(Event::Work, {}, d.bodyBytes);
        }
        return bytes;
    }

    static int onResolverStart(void*, void*, void* self)
    {
        auto& d = *static_cast<Private*>(self);
        // libcurl calls this for numeric addresses too; only names are looked up.
        if (!isNumericHost(d.host))
            d.record(Event::Status, "Resolving hostname " + QString::fromUtf8(d.host) + ".");
        return 0;
    }

    static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* address)
    {
        auto& d = *static_cast<Private*>(self);
        char text[INET6_ADDRSTRLEN] = "?";
        if (address->family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address->addr)->sin_addr, text,
                      sizeof text);
        else if (address->family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address->addr)->sin6_addr, text,
                      sizeof text);
        d.record(Event::Status, "Connecting to " + QString::fromLatin1(text) + ".");
        d.freshConnection = true;
        const int socket =
            ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        return socket < 0 ? CURL_SOCKET_BAD : socket;
    }

    static int onPrerequest(void* self, char*, char*, int, int)
    {
        auto& d = *static_cast<Private*>(self);
        // Called before every request; only a new connection has just been made.
        if (d.freshConnection)
            d.record(Event::Status, QStringLiteral("Connected."));
        d.freshConnection = false;
        return CURL_PREREQFUNC_OK;
    }

    static int onCloseSocket(void* self, curl_socket_t socket)
    {
        auto& d = *static_cast<Private*>(self);
        d.record(Event::Status, QStringLiteral("Disconnecting."));
        ::close(socket);
        d.record(Event::Status, QStringLiteral("Disconnected."));
        return 0;
    }

    CURLcode transfer(const HttpEvents& events)
    {
        if (curl_multi_add_handle(multi, easy) != CURLM_OK)
            throw HttpError("can't start the transfer");
        const auto removeHandle = qScopeGuard([this] { curl_multi_remove_handle(multi, easy); });
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK)
                throw HttpError("the transfer failed");
            deliver(events);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    const CURLcode result = message->data.result;
                    curl_multi_remove_handle(multi, easy);
                    deliver(events);
                    return result;
                }
            }
            if (aborted) {
                curl_multi_remove_handle(multi, easy);
                deliver(events);
                throw HttpError("the transfer was aborted");
            }
            curl_multi_poll(multi, nullptr, 0, WaitMilliseconds, nullptr);
            if (events.idle)
                events.idle();
        }
    }

    void get(const QString& address, const HttpRequestSettings& settings, const HttpEvents& events)
    {
        headers = requestHeaders(settings);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(easy, CURLOPT_USERAGENT,
                         settings.userAgent.isEmpty() ? nullptr : settings.userAgent.constData());
        QByteArray url = address.toUtf8();
        for (int redirects = 0;;) {
            const UrlPtr parsed = parseUrl({}, url);
            // No secure connection layer: https is refused, also as a redirect's target.
            if (urlPart(parsed.get(), CURLUPART_SCHEME) != "http")
                throw HttpError("only http is spoken: " + url.toStdString());
            url = urlPart(parsed.get(), CURLUPART_URL);
            host = urlPart(parsed.get(), CURLUPART_HOST);
            status = 0;
            inBody = false;
            tooLong = false;
            writeError = 0;
            curl_easy_setopt(easy, CURLOPT_URL, url.constData());
            const CURLcode result = transfer(events);
            if (tooLong)
                throw HttpError("the reply is longer than " + std::to_string(options.maxTextBytes) +
                                " bytes");
            if (writeError)
                throw HttpError(std::string("can't write the body: ") + std::strerror(writeError));
            if (result != CURLE_OK)
                throw HttpError(curl_easy_strerror(result));
            if (settings.handleRedirects && status >= 300 && status <= 399 && status != 304 &&
                !location.isEmpty()) {
                if (++redirects >= RedirectMaximum)
                    throw HttpError("too many redirects");
                url = urlPart(parseUrl(url, location).get(), CURLUPART_URL);
                continue;
            }
            if (status < 200 || status > 299)
                throw HttpError("the reply's status is " + std::to_string(status));
            return;
        }
    }
};

HttpClient::HttpClient(HttpClientOptions options) : d(std::make_unique<Private>())
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    d->options = std::move(options);
    d->multi = curl_multi_init();
    d->easy = curl_easy_init();
    if (!d->multi || !d->easy)
        throw std::bad_alloc();
    for (const QString& entry : std::as_const(d->options.connectTo))
        append(d->connectTo, entry.toUtf8());

    // A request to another host or port closes the kept connection first.
    curl_multi_setopt(d->multi, CURLMOPT_MAXCONNECTS, 1L);
    CURL* easy = d->easy;
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(easy, CURLOPT_PROXY, "");      // never a proxy, whatever the environment says
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, ""); // the in-memory cookie engine
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, d->connectTo.get());
    // Each new connection looks its host up again, so its status texts always show.
    curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(d->options.connectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(d->options.stallTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, ReadSize);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Private::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, d.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Private::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, d.get());
    curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, &Private::onResolverStart);
    curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, d.get());
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Private::onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, d.get());
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Private::onPrerequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, d.get());
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Private::onCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, d.get());
}

HttpClient::~HttpClient()
{
    // The kept connections close here; nobody is left to hear their status texts.
    curl_multi_cleanup(d->multi);
    curl_easy_cleanup(d->easy);
}

QString HttpClient::get(const QString& url)
{
    QByteArray body;
    d->text = &body;
    const auto done = qScopeGuard([this] { d->text = nullptr; });
    d->get(url, request, events);
    return decodedText(body, d->contentType);
}

void HttpClient::get(const QString& url, int fileDescriptor)
{
    d->file = fileDescriptor;
    const auto done = qScopeGuard([this] { d->file = -1; });
    d->get(url, request, events);
}

std::int64_t HttpClient::responseContentLength() const
{
    return d->deliveredLength;
}

void HttpClient::abort()
{
    d->aborted = true;
}
