#include "web/HttpClient.h"

#include "web/Descriptors.h"
#include "web/HttpRequest.h"
#include "web/PageText.h"
#include "web/ReplyHeader.h"
#include "web/Resume.h"
#include "web/TempFiles.h"
#include "web/TransferEvents.h"

#include "core/Log.h"
#include "shared/WriteAll.h"

#include <QScopeGuard>

#include <curl/curl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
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

constexpr int RedirectMaximum = 15;
// libcurl hands the body over in blocks of up to this size, each written with one system call:
// fewer calls than 32 KiB blocks, which matters on a fast link.
constexpr long ReadSize = 256 * 1024;
// The most of a body not kept (a redirect's, an error's) that is read.
constexpr std::int64_t DroppedBodyLimit = 64 * 1024;
// The caller is called back at least this often, whatever the server sends.
constexpr std::chrono::milliseconds IdleInterval{50};
// What one slice of the transfer takes in before the loop hands its events over: a server
// that sends its body in tiny chunks must not keep libcurl reading for seconds.
constexpr std::chrono::milliseconds SliceTime{20};
constexpr int SliceWrites = 4096;
constexpr std::int64_t SliceBytes = 1 << 20;

using Clock = std::chrono::steady_clock;

bool isPassing(CURLcode result)
{
    switch (result) {
    case CURLE_COULDNT_CONNECT:    // refused, reset during the handshake
    case CURLE_OPERATION_TIMEDOUT: // no connection within the connect timeout
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:   // reset
    case CURLE_GOT_NOTHING:  // closed before a reply
    case CURLE_PARTIAL_FILE: // closed before the declared length, a chunked body cut short
        return true;
    default:
        return false;
    }
}

} // namespace

struct HttpClient::Private
{
    // A connection libcurl opened and has not closed yet.
    struct Connection
    {
        curl_socket_t socket;
        QByteArray origin; // "host:port" of the address it was opened for
        bool connected = false;
    };

    HttpClientOptions options;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    ListPtr headers;
    ListPtr connectTo;
    TransferEvents pending;
    std::vector<Connection> connections;
    bool aborted = false;
    bool busy = false; // a GET is under way
    char curlError[CURL_ERROR_SIZE] = {};

    // The GET under way: its destination and the address being requested.
    std::optional<PageText> text;
    int file = -1;
    QByteArray host;
    QByteArray origin;
    bool tooLong = false;
    int writeError = 0;

    // The slice of the transfer under way, and when a byte last arrived.
    Clock::time_point sliceStart;
    int sliceWrites = 0;
    std::int64_t sliceBytes = 0;
    bool paused = false;
    Clock::time_point lastByte;

    // The reply being read. Its status comes from its first line only: a later line that looks
    // like a status line is a header of this reply (or a trailer) and tells nothing. Its
    // length is the one the transfer frames the body by.
    bool atReplyStart = true;
    ReplyHeader reply;
    bool inBody = false;
    std::int64_t length = -1;
    std::int64_t bodyBytes = 0;
    VideoValidators validators;
    std::string refusedReply;   // why the reply is no reply to read at all
    bool droppedEnough = false; // a body not kept was read as far as it is read
    std::string overrun;        // a resumed body went on past the video's end

    // The GET's tries. The window sees one body read: a work-begin for the first body kept
    // only, and counts that never go down.
    bool bodyBegun = false;
    std::int64_t workBase = 0; // the count this reply's body goes on from
    // Where each try goes on from, and what its replies' bodies are worth.
    std::optional<Resume> resume;

    long status() const { return reply.status(); }
    bool keepsBody() const { return status() >= 200 && status() <= 299; }

    void startReply()
    {
        inBody = false;
        reply = {};
        length = -1;
        validators = {};
    }

    // The length libcurl frames the body by, which must be the one the header declares: a
    // header that two readers would frame differently is refused.
    bool framedAsDeclared()
    {
        curl_off_t framed = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &framed) != CURLE_OK)
            framed = -1;
        length = framed;
        if (!reply.ambiguity().empty())
            refusedReply = "the reply's framing is ambiguous: " + reply.ambiguity();
        else if (framed != reply.length())
            refusedReply = "the reply's length reads " + std::to_string(reply.length()) +
                           " but frames " + std::to_string(framed) + " bytes";
        // libcurl would decode codings that no one here reads, or keep them coded.
        else if (keepsBody() && !reply.undecodableCoding().isEmpty())
            refusedReply = "the reply's coding " + reply.undecodableCoding().toStdString() +
                           " is none of gzip and deflate";
        return refusedReply.empty();
    }

    // The header has ended and the body begins. False when the body is not the one asked
    // for (a resumed reply that would splice two versions of the video, a part of the file
    // where the whole was asked for): the transfer stops before a byte of it is kept.
    bool beginBody()
    {
        inBody = true;
        bodyBytes = 0;
        if (!framedAsDeclared())
            return false;
        validators = reply.validators();
        switch (resume->judgeBody(status(), reply.field("content-range"), validators)) {
        case Resume::Body::Refuse:
            return false;
        case Resume::Body::Replace:
            if (!emptyFile())
                return false;
            break;
        case Resume::Body::Read:
            break;
        }
        workBase = resume->bodyStart();
        // The length of a coded body counts coded bytes, not the ones the window sees.
        if (!bodyBegun)
            pending.workBegin(validators.coded ? -1 : length);
        if (keepsBody()) {
            bodyBegun = true;
            if (text)
                text->begin(reply.field("content-type"), length);
        }
        return true;
    }

    bool emptyFile()
    {
        if (::ftruncate(file, 0) != 0 || ::lseek(file, 0, SEEK_SET) != 0) {
            writeError = errno;
            return false;
        }
        return true;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self)
    {
        auto& d = *static_cast<Private*>(self);
        const size_t bytes = size * count;
        d.lastByte = Clock::now();
        // Trailers of a chunked body: no new reply, no status, length, type or location.
        if (d.inBody)
            return bytes;
        if (d.atReplyStart) {
            d.atReplyStart = false;
            d.startReply();
        }
        d.reply.take(QByteArray(data, static_cast<qsizetype>(bytes)));
        if (!d.reply.ended())
            return bytes;
        if (d.reply.interim()) {
            d.atReplyStart = true; // the real reply follows
            return bytes;
        }
        return d.beginBody() ? bytes : 0;
    }

    // False when the slice has taken in enough: the transfer pauses until the loop has handed
    // the events over and let the caller's window run.
    bool sliceHasRoom(size_t bytes, Clock::time_point now)
    {
        if (sliceWrites >= SliceWrites || sliceBytes >= SliceBytes || now - sliceStart >= SliceTime)
            return false;
        ++sliceWrites;
        sliceBytes += static_cast<std::int64_t>(bytes);
        return true;
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* self)
    {
        auto& d = *static_cast<Private*>(self);
        const size_t bytes = size * count;
        d.lastByte = Clock::now();
        if (!d.sliceHasRoom(bytes, d.lastByte)) {
            d.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Bodies of redirects and error replies are read and dropped, up to a bound: then the
        // reply is judged without the rest.
        if (!d.keepsBody() && d.bodyBytes + static_cast<std::int64_t>(bytes) > DroppedBodyLimit) {
            d.droppedEnough = true;
            return 0;
        }
        if (d.keepsBody() && d.text) {
            d.tooLong = !d.text->add(QByteArrayView(data, static_cast<qsizetype>(bytes)));
            if (d.tooLong)
                return 0;
        } else if (d.keepsBody() && d.file >= 0) {
            const std::int64_t room = d.resume->room();
            if (room >= 0 && static_cast<std::int64_t>(bytes) > room) {
                d.overrun = "the resumed body runs past the video's last byte";
                return 0;
            }
            d.writeError = writeAll(d.file, data, bytes);
            if (d.writeError)
                return 0;
            d.resume->wrote(static_cast<std::int64_t>(bytes));
        }
        d.bodyBytes += static_cast<std::int64_t>(bytes);
        // Once the kept body has begun, the bodies of later redirects and error replies are
        // none of the window's business.
        if (d.keepsBody() || !d.bodyBegun)
            d.pending.work(d.workBase + d.bodyBytes);
        return bytes;
    }

    static int onResolverStart(void*, void*, void* self)
    {
        auto& d = *static_cast<Private*>(self);
        // libcurl calls this for numeric addresses too; only names are looked up.
        if (!isNumericHost(d.host))
            d.pending.status("Resolving hostname " + QString::fromUtf8(d.host) + ".");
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
        d.pending.status("Connecting to " + QString::fromLatin1(text) + ".");
        const int socket =
            ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (socket < 0)
            return CURL_SOCKET_BAD;
        d.connections.push_back({socket, d.origin});
        return socket;
    }

    // Called before every request, with the local port of the connection that carries it:
    // only a connection not yet reported has just been made.
    static int onPrerequest(void* self, char*, char*, int, int localPort)
    {
        auto& d = *static_cast<Private*>(self);
        for (Connection& connection : d.connections) {
            sockaddr_storage local{};
            socklen_t size = sizeof local;
            if (connection.connected ||
                ::getsockname(connection.socket, reinterpret_cast<sockaddr*>(&local), &size) != 0)
                continue;
            const in_port_t port = local.ss_family == AF_INET6
                                       ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                       : reinterpret_cast<sockaddr_in*>(&local)->sin_port;
            if (ntohs(port) == localPort) {
                connection.connected = true;
                d.pending.status(QStringLiteral("Connected."));
            }
        }
        d.lastByte = Clock::now();
        return CURL_PREREQFUNC_OK;
    }

    static int onCloseSocket(void* self, curl_socket_t socket)
    {
        auto& d = *static_cast<Private*>(self);
        const auto found = std::find_if(
            d.connections.begin(), d.connections.end(),
            [socket](const Connection& connection) { return connection.socket == socket; });
        // A connection attempt that never stood is no connection to report.
        const bool stood = found != d.connections.end() && found->connected;
        if (found != d.connections.end())
            d.connections.erase(found);
        if (stood)
            d.pending.status(QStringLiteral("Disconnecting."));
        ::close(socket);
        if (stood)
            d.pending.status(QStringLiteral("Disconnected."));
        return 0;
    }

    // libcurl makes the multi handle's wake-up socketpair without close-on-exec: every
    // program the window starts would inherit a socket into it.
    void openMulti()
    {
        const std::vector<int> before = openDescriptors();
        multi = curl_multi_init();
        if (!multi)
            throw std::bad_alloc();
        for (int descriptor : openDescriptors())
            if (!std::binary_search(before.begin(), before.end(), descriptor))
                keepFromChildren(descriptor);
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
    }

    // Closes the kept connections: they live in the multi handle's cache, which libcurl
    // offers no other way to empty.
    void closeConnections(const HttpEvents& events)
    {
        curl_multi_cleanup(multi);
        multi = nullptr;
        openMulti();
        pending.deliver(events);
    }

    // A kept connection is closed, not reused, when the next request goes to another host or
    // port, or when bytes that no reply declared wait on it (a stray line break, a body longer
    // than its Content-Length): libcurl would read them as the next reply.
    void closeConnectionsUnfitForReuse(const HttpEvents& events)
    {
        const auto unfit = [this](const Connection& connection) {
            pollfd wait{connection.socket, POLLIN, 0};
            return connection.origin != origin || ::poll(&wait, 1, 0) != 0;
        };
        if (std::any_of(connections.begin(), connections.end(), unfit))
            closeConnections(events);
    }

    void checkAborted(const HttpEvents& events)
    {
        if (!aborted)
            return;
        pending.deliver(events);
        throw HttpError("the transfer was aborted");
    }

    // When a byte last arrived, on any connection of the client: libcurl hands a header over
    // only line by line, while the kernel notes every byte, of a line not yet whole too.
    Clock::time_point lastArrival(Clock::time_point now) const
    {
        Clock::time_point latest = lastByte;
        for (const Connection& connection : connections) {
            tcp_info info{};
            socklen_t size = sizeof info;
            if (::getsockopt(connection.socket, IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
                latest =
                    std::max(latest, now - std::chrono::milliseconds(info.tcpi_last_data_recv));
        }
        return latest;
    }

    CURLcode transfer(const HttpEvents& events)
    {
        checkAborted(events);
        closeConnectionsUnfitForReuse(events);
        if (curl_multi_add_handle(multi, easy) != CURLM_OK)
            throw HttpError("can't start the transfer");
        const auto removeHandle = qScopeGuard([this] { curl_multi_remove_handle(multi, easy); });
        paused = false;
        lastByte = Clock::now();
        Clock::time_point lastIdle = lastByte;
        for (;;) {
            sliceStart = Clock::now();
            sliceWrites = 0;
            sliceBytes = 0;
            if (paused) {
                // libcurl hands the bytes it held back to the write callback from here.
                // A callback that stops the transfer there makes it end with what it said.
                paused = false;
                if (const CURLcode held = curl_easy_pause(easy, CURLPAUSE_CONT); held != CURLE_OK)
                    return held;
            }
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK)
                throw HttpError("the transfer failed");
            pending.deliver(events);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    const CURLcode result = message->data.result;
                    curl_multi_remove_handle(multi, easy);
                    closeConnectionsUnfitForReuse(events);
                    pending.deliver(events);
                    return result;
                }
            }
            checkAborted(events);
            const Clock::time_point now = Clock::now();
            if (now - lastByte >= options.stallTimeout)
                lastByte = lastArrival(now);
            if (now - lastByte >= options.stallTimeout)
                throw PassingFailure("no byte arrived for " +
                                     std::to_string(options.stallTimeout.count()) + " s");
            if (!paused) {
                const auto untilIdle = std::chrono::duration_cast<std::chrono::milliseconds>(
                    IdleInterval - (now - lastIdle));
                if (untilIdle.count() > 0 &&
                    curl_multi_poll(multi, nullptr, 0, static_cast<int>(untilIdle.count()),
                                    nullptr) != CURLM_OK)
                    throw HttpError("the transfer failed");
            }
            lastIdle = Clock::now();
            if (events.idle)
                events.idle();
        }
    }

    // Into `page` when it is given, else into the file `videoFile`. A try that meets a passing
    // failure is followed by up to three more, after a pause; the video goes on from the bytes
    // its file holds where the reply it came from allows, else from byte 0; the page is read
    // again whole.
    void get(const QString& address, const HttpRequestSettings& settings, const HttpEvents& events,
             QString* page, int videoFile)
    {
        // Before any state of the request is touched: a refused GET inside a GET must leave
        // the running one as it is.
        if (busy)
            throw HttpError("a GET is already running");
        busy = true;
        if (page)
            text.emplace(*page, options.maxTextBytes);
        file = page ? -1 : videoFile;
        const auto done = qScopeGuard([this] {
            busy = false;
            text.reset();
            file = -1;
        });
        bodyBegun = false;
        resume.emplace(file >= 0, options.retryPauses);
        curl_easy_setopt(easy, CURLOPT_USERAGENT,
                         settings.userAgent.isEmpty() ? nullptr : settings.userAgent.constData());
        for (;;) {
            try {
                return attempt(address.toUtf8(), settings, events);
            } catch (const PassingFailure& failure) {
                const std::chrono::milliseconds wait = resume->next(failure);
                qCInfo(lcHttp).noquote()
                    << "GET" << address << "try" << resume->tryNumber() << "of" << Resume::Tries
                    << "in" << wait.count() << "ms, from byte"
                    << std::max<std::int64_t>(0, resume->from()) << "- after:" << failure.what();
                const std::optional<FileMark> left = markOf(file);
                pause(wait, events);
                if (file >= 0 && resume->from() >= 0 &&
                    !(left && markOf(file) == FileMark{resume->held(), left->changed})) {
                    qCInfo(lcHttp).noquote()
                        << "GET" << address << "from byte 0: the file changed during the pause";
                    resume->fileLost();
                }
                // A try for the whole video fills the file from its start.
                if (file >= 0 && resume->from() < 0 && !emptyFile())
                    throw HttpError(std::string("can't empty the file: ") +
                                    std::strerror(writeError));
            }
        }
    }

    // Waits between tries as the transfer does: the caller is called back every 50 ms, and an
    // abort ends the wait at once.
    void pause(std::chrono::milliseconds length, const HttpEvents& events)
    {
        const Clock::time_point end = Clock::now() + length;
        for (;;) {
            checkAborted(events);
            const Clock::time_point now = Clock::now();
            if (now >= end)
                return;
            std::this_thread::sleep_for(std::min<Clock::duration>(end - now, IdleInterval));
            if (events.idle)
                events.idle();
        }
    }

    // One try: the request and the redirects it leads to.
    void attempt(QByteArray url, const HttpRequestSettings& settings, const HttpEvents& events)
    {
        for (int redirects = 0;;) {
            url = aimAt(url);
            // The fixed header set, and a range only where the try goes on from the file's
            // end at the address its bytes came from.
            QList<QByteArray> lines = requestLines(settings);
            if (resume->aim(url))
                lines << "Range: bytes=" + QByteArray::number(resume->from()) + '-'
                      << "If-Range: " + resume->ifRange();
            headers.reset();
            for (const QByteArray& line : std::as_const(lines))
                append(headers, line);
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
            checkTransfer(transfer(events), events);
            const QByteArray location = reply.field("location");
            if (settings.handleRedirects && status() >= 300 && status() <= 399 && status() != 304 &&
                !location.isEmpty()) {
                if (++redirects >= RedirectMaximum)
                    throw HttpError("too many redirects");
                url = resolvedAddress(url, location);
                continue;
            }
            return resume->judgeEnd(status(), reply.field("content-range"), validators,
                                    reply.field("retry-after"));
        }
    }

    // Points the next request at `url`, its reply's state afresh; returns the address as it
    // goes out.
    QByteArray aimAt(const QByteArray& url)
    {
        const HttpTarget target = targetOf(url);
        host = target.host;
        origin = target.origin;
        atReplyStart = true;
        startReply();
        refusedReply.clear();
        droppedEnough = false;
        overrun.clear();
        tooLong = false;
        writeError = 0;
        curl_easy_setopt(easy, CURLOPT_URL, target.address.constData());
        curlError[0] = '\0';
        return target.address;
    }

    // Throws when the transfer that ended with `result` failed, or stopped before a body it
    // would not keep.
    void checkTransfer(CURLcode result, const HttpEvents& events)
    {
        // libcurl would speak HTTP/1.0 on a connection that a 1.0 reply kept open; every
        // request must say HTTP/1.1.
        long version = 0;
        if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
            version == CURL_HTTP_VERSION_1_0 && !connections.empty())
            closeConnections(events);
        if (tooLong)
            throw HttpError("the reply is longer than " + std::to_string(options.maxTextBytes) +
                            " bytes");
        if (writeError)
            throw HttpError(std::string("can't write the body: ") + std::strerror(writeError));
        if (!refusedReply.empty())
            throw HttpError(refusedReply);
        if (!resume->refusal().empty())
            throw PassingFailure(resume->refusal(), {}, true);
        if (!overrun.empty())
            throw PassingFailure(overrun, {}, true);
        // A body not kept that was read as far as it is read ends its reply.
        if (droppedEnough)
            result = CURLE_OK;
        if (result == CURLE_OK && !inBody)
            throw PassingFailure("the reply's header did not end");
        if (result != CURLE_OK) {
            const std::string why = std::string(curl_easy_strerror(result)) +
                                    (*curlError ? std::string(": ") + curlError : std::string());
            if (isPassing(result))
                throw PassingFailure(why);
            throw HttpError(why);
        }
    }
};

HttpClient::HttpClient(HttpClientOptions options) : d(std::make_unique<Private>())
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    d->options = std::move(options);
    d->openMulti();
    d->easy = curl_easy_init();
    if (!d->easy)
        throw std::bad_alloc();
    for (const QString& entry : std::as_const(d->options.connectTo))
        append(d->connectTo, entry.toUtf8());

    CURL* easy = d->easy;
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(easy, CURLOPT_PROXY, "");      // never a proxy, whatever the environment says
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, ""); // the in-memory cookie engine
    // A server may code its reply although the request asks for none: libcurl decodes gzip and
    // deflate (the request's own Accept-Encoding line stays). This list does not limit the
    // decoders libcurl uses: a reply in any other coding is refused at its header's end.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, d->connectTo.get());
    // Each new connection looks its host up again, so its status texts always show.
    curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(d->options.connectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, ReadSize);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, d->curlError);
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

// A failed GET says why in the log; the caller shows a message of its own.
template <typename Get> void loggedGet(const QString& url, Get get)
{
    try {
        get();
    } catch (const std::exception& error) {
        qCInfo(lcHttp).noquote() << "GET" << url << "failed:" << error.what();
        throw;
    }
}

QString HttpClient::get(const QString& url)
{
    QString text;
    loggedGet(url, [&] { d->get(url, request, events, &text, -1); });
    return text;
}

void HttpClient::get(const QString& url, int fileDescriptor)
{
    loggedGet(url, [&] { d->get(url, request, events, nullptr, fileDescriptor); });
}

std::int64_t HttpClient::responseContentLength() const
{
    return d->pending.deliveredLength();
}

void HttpClient::abort()
{
    d->aborted = true;
}
