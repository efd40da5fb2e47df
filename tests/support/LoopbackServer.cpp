#include "tests/support/LoopbackServer.h"

#include <QHash>

#include <algorithm>
#include <chrono>
#include <optional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Counts what went into the socket in `total`.
bool sendAll(int socket, const char* data, std::size_t size, std::atomic<std::int64_t>& total)
{
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        total += sent;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool sendAll(int socket, const QByteArray& data, std::atomic<std::int64_t>& total)
{
    return sendAll(socket, data.constData(), static_cast<std::size_t>(data.size()), total);
}

// The status line at once, then the rest a byte at a time, `delayMs` apart.
bool sendTrickled(int socket, const QByteArray& head, int delayMs, std::atomic<std::int64_t>& total)
{
    const qsizetype statusLine = head.indexOf('\n') + 1;
    if (!sendAll(socket, head.left(statusLine), total))
        return false;
    for (qsizetype i = statusLine; i < head.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        if (!sendAll(socket, head.constData() + i, 1, total))
            return false;
    }
    return true;
}

std::uint32_t crc32Of(const QByteArray& data)
{
    std::uint32_t crc = 0xffffffff;
    for (char byte : data) {
        crc ^= static_cast<std::uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// `data` as one Zstandard frame of stored blocks (RFC 8878): the magic number, a frame header
// that names a window of 1 MiB and no content size, then blocks of at most 128 KiB, each a
// 3-byte header (last-block bit, type 0 "raw", size) and the bytes as they are.
QByteArray zstdFrame(const QByteArray& data)
{
    QByteArray frame("\x28\xb5\x2f\xfd\x00\x50", 6);
    constexpr qsizetype BlockSize = 128 * 1024;
    qsizetype at = 0;
    do {
        const qsizetype size = std::min(BlockSize, data.size() - at);
        const std::uint32_t header =
            (std::uint32_t(size) << 3) | (at + size == data.size() ? 1u : 0u);
        for (int shift = 0; shift < 24; shift += 8)
            frame += static_cast<char>(header >> shift);
        frame += data.mid(at, size);
        at += size;
    } while (at < data.size());
    return frame;
}

// `data` in an HTTP content coding. qCompress gives a 4-byte length and a zlib stream (what
// HTTP calls deflate): a 2-byte header, the deflated bytes, a 4-byte Adler-32. gzip wraps the
// same deflated bytes in a header of its own and a CRC-32 and length; compress is coded as
// gzip, as no client decodes it.
QByteArray coded(const QByteArray& data, const QString& coding)
{
    if (coding == QLatin1String("zstd"))
        return zstdFrame(data);
    const QByteArray zlib = qCompress(data).mid(4);
    if (coding == QLatin1String("deflate"))
        return zlib;
    QByteArray gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    gzip += zlib.mid(2, zlib.size() - 6);
    for (const std::uint32_t word : {crc32Of(data), static_cast<std::uint32_t>(data.size())})
        for (int shift = 0; shift < 32; shift += 8)
            gzip += static_cast<char>(word >> shift);
    return gzip;
}

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

// The next request, once its header has arrived in `buffer` (read from `socket` as far as it
// takes); the bytes after it stay in `buffer`. Nothing when the connection ends first.
std::optional<ReceivedRequest> receiveRequest(int socket, QByteArray& buffer)
{
    char chunk[16384];
    qsizetype end;
    while ((end = buffer.indexOf("\r\n\r\n")) < 0) {
        const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
        if (got <= 0)
            return std::nullopt;
        buffer.append(chunk, got);
    }
    ReceivedRequest request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    buffer.remove(0, end + 4);
    const QList<QByteArray> start = lines.first().trimmed().split(' ');
    request.method = start.value(0);
    request.target = start.value(1);
    request.version = start.value(2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return request;
}

std::int64_t bodySizeOf(const Reply& reply)
{
    return reply.body.size() + reply.patternBytes;
}

// The status line and the raw lines after it.
QByteArray statusLines(const Reply& reply)
{
    QByteArray lines = reply.version + ' ' + QByteArray::number(reply.status) + ' ' +
                       reasonOf(reply.status) + "\r\n";
    for (const QByteArray& line : reply.rawLines)
        lines += line + "\r\n";
    return lines;
}

// The header lines, the framing's among them, and the empty line that ends the head.
QByteArray headerLines(const Reply& reply)
{
    QByteArray lines;
    for (const auto& [name, value] : reply.headers)
        lines += name + ": " + value + "\r\n";
    if (reply.framing == Reply::Framing::Length)
        lines += "Content-Length: " +
                 QByteArray::number(reply.declaredLength >= 0 ? reply.declaredLength
                                                              : bodySizeOf(reply)) +
                 "\r\n";
    else if (reply.framing == Reply::Framing::Chunked)
        lines += "Transfer-Encoding: chunked\r\n";
    if (reply.close || reply.framing == Reply::Framing::Close)
        lines += "Connection: close\r\n";
    return lines + "\r\n";
}

const QByteArray& pattern()
{
    static const QByteArray bytes = [] {
        QByteArray letters(1 << 20, '\0');
        for (qsizetype i = 0; i < letters.size(); ++i)
            letters[i] = static_cast<char>('a' + i % 26);
        return letters;
    }();
    return bytes;
}

// A reply's head and body, the body in pieces framed as the reply asks. What is sent goes out
// in blocks, so that a body of tiny chunks arrives as fast as the link allows.
class BodySender
{
public:
    BodySender(int socket, const Reply& reply, QByteArray head, std::atomic<std::int64_t>& total)
        : socket(socket), reply(reply), total(total), out(std::move(head)),
          // Stray bytes go out in one small segment with the body's last bytes, so that they
          // wait in the client's socket once it has read the body: those are held back until
          // then.
          heldBack(reply.trailingBytes.isEmpty() ? 0 : 64),
          chunked(reply.framing == Reply::Framing::Chunked),
          pieceSize(chunked || reply.pieceDelayMs ? reply.chunkSize : 1 << 20)
    {
    }

    // False when the connection failed under it.
    bool send()
    {
        sendPiece(reply.body.constData(), reply.body.size());
        std::int64_t phase = reply.patternFrom % pattern().size();
        for (std::int64_t left = reply.patternBytes; going && left > 0;) {
            const std::int64_t piece = std::min<std::int64_t>(left, pattern().size() - phase);
            sendPiece(pattern().constData() + phase, piece);
            phase = 0;
            left -= piece;
            if (reply.stallAfter >= 0 && sent >= reply.stallAfter)
                break;
        }
        if (chunked && reply.stallAfter < 0) {
            out += "0\r\n";
            for (const QByteArray& line : reply.trailers)
                out += line + "\r\n";
            out += "\r\n";
        }
        if (heldBack) {
            flushAllButHeldBack();
            out += reply.trailingBytes;
        }
        flush();
        return going;
    }

private:
    void flush()
    {
        going = going && sendAll(socket, out, total);
        out.clear();
    }

    void flushAllButHeldBack()
    {
        const QByteArray held = out.right(heldBack);
        out.chop(held.size());
        flush();
        out = held;
    }

    void sendPiece(const char* data, std::int64_t size)
    {
        if (reply.stallAfter >= 0)
            size = std::min(size, reply.stallAfter - sent);
        for (std::int64_t done = 0; going && done < size;) {
            const std::int64_t piece = std::min(pieceSize, size - done);
            if (reply.pieceDelayMs) {
                flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.pieceDelayMs));
            }
            if (chunked)
                out += QByteArray::number(piece, 16) + "\r\n";
            out.append(data + done, piece);
            if (chunked)
                out += "\r\n";
            if (out.size() >= 65536)
                flushAllButHeldBack();
            done += piece;
        }
        sent += size;
    }

    const int socket;
    const Reply& reply;
    std::atomic<std::int64_t>& total;
    QByteArray out;
    bool going = true;
    const qsizetype heldBack;
    const bool chunked;
    const std::int64_t pieceSize;
    std::int64_t sent = 0;
};

} // namespace

QByteArray ReceivedRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.toLower() == name.toLower())
            return value;
    }
    return {};
}

QByteArray ReceivedRequest::headerNames() const
{
    QList<QByteArray> names;
    for (const auto& header : headers)
        names.append(header.first.toLower());
    std::sort(names.begin(), names.end());
    return names.join(',');
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("the loopback server can't listen");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer()
{
    stopping_ = true;
    const char byte = 0;
    [[maybe_unused]] const ssize_t woken = ::write(wake_[1], &byte, 1);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (int socket : sockets_)
            ::shutdown(socket, SHUT_RDWR);
    }
    for (std::thread& thread : threads_)
        thread.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

QByteArray LoopbackServer::root() const
{
    return "http://127.0.0.1:" + QByteArray::number(port_);
}

QList<ReceivedRequest> LoopbackServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::acceptLoop()
{
    for (;;) {
        pollfd waits[] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 || (waits[1].revents & POLLIN) || stopping_)
            return;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        const int connection = ++connections_;
        std::lock_guard lock(mutex_);
        sockets_.push_back(socket);
        threads_.emplace_back([this, socket, connection] { serve(socket, connection); });
    }
}

void LoopbackServer::finish(int socket)
{
    // Closed under the lock, so that the destructor never shuts down a number reused since.
    std::lock_guard lock(mutex_);
    std::erase(sockets_, socket);
    ::close(socket);
}

void LoopbackServer::serve(int socket, int connection)
{
    QByteArray buffer;
    for (;;) {
        std::optional<ReceivedRequest> request = receiveRequest(socket, buffer);
        if (!request)
            return finish(socket);
        request->connection = connection;
        {
            std::lock_guard lock(mutex_);
            requests_.append(*request);
        }
        const Reply reply = handler_(*request);
        QByteArray head = statusLines(reply);
        if (reply.headerCut) {
            for (const auto& [name, value] : reply.headers)
                head += name + ": " + value + "\r\n";
            sendAll(socket, head, bytesSent_);
            ::shutdown(socket, SHUT_WR);
            return finish(socket);
        }
        if (reply.rawLineByteDelayMs) {
            if (!sendTrickled(socket, head, reply.rawLineByteDelayMs, bytesSent_))
                return finish(socket);
            head.clear();
        }
        const bool sent = BodySender(socket, reply, head + headerLines(reply), bytesSent_).send();
        if (!endReply(socket, reply, sent))
            return finish(socket);
    }
}

bool LoopbackServer::endReply(int socket, const Reply& reply, bool sent)
{
    if (reply.stallAfter >= 0 && reply.cut != Reply::Cut::Stall) {
        if (reply.cut == Reply::Cut::Reset) {
            // Once the client has all that was sent, or the reset would take it away.
            int unacknowledged = 0;
            while (!stopping_ && ::ioctl(socket, SIOCOUTQ, &unacknowledged) == 0 &&
                   unacknowledged > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const linger abrupt{1, 0};
            ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
        }
        return false;
    }
    if (reply.stallAfter >= 0) {
        // Silent until the server stops; the client must give up by itself.
        pollfd wait{socket, POLLIN, 0};
        while (!stopping_ && ::poll(&wait, 1, 100) == 0) {
        }
        return false;
    }
    const bool cutShort =
        reply.framing == Reply::Framing::Length && reply.declaredLength > bodySizeOf(reply);
    if (!sent || reply.close || cutShort || reply.framing == Reply::Framing::Close) {
        ::shutdown(socket, SHUT_WR);
        return false;
    }
    return true;
}

QByteArray servedVideo(const QByteArray& version, qsizetype size)
{
    QByteArray bytes(size, '\0');
    std::uint32_t state = qHash(version) | 1;
    for (char& byte : bytes) {
        state = state * 1664525 + 1013904223;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

const char* const VideoLastModified = "Wed, 16 Dec 2026 10:00:00 GMT";
const char* const OtherLastModified = "Thu, 17 Dec 2026 09:00:00 GMT";
const char* const VideoServedDate = "Thu, 16 Dec 2027 10:00:00 GMT";

namespace {

// How a video reply answers: its last word what it does, the words before it how.
struct Manner
{
    explicit Manner(const QString& how) : words(how.split(QLatin1Char('-'))), does(words.last()) {}
    bool has(const char* word) const { return words.contains(QLatin1String(word)); }
    bool dated() const { return has("date") || has("undated") || has("instant"); }

    QStringList words;
    QString does;
};

// The reply's validators and byte ranges, as far as the manner leaves them.
void addValidators(Reply& reply, const Manner& manner, const QByteArray& etag,
                   const QByteArray& lastModified)
{
    if (!manner.has("bare") && !manner.dated())
        reply.header("ETag", manner.has("weak") ? "W/" + etag : etag);
    if (!manner.has("bare"))
        reply.header("Last-Modified", lastModified);
    if (!manner.has("undated"))
        reply.header("Date", manner.has("instant") ? lastModified : QByteArray(VideoServedDate));
    if (!manner.has("chunked"))
        reply.header("Accept-Ranges", "bytes");
}

// The bytes of a video of `size` bytes that the reply holds, from the first to before the
// second: the Range asked for where its If-Range names this version (or the manner ignores
// it), else all, moved as the manner does.
std::pair<std::int64_t, std::int64_t> servedRange(const ReceivedRequest& request,
                                                  const Manner& manner, const QByteArray& etag,
                                                  const QByteArray& lastModified, std::int64_t size)
{
    std::int64_t from = 0;
    std::int64_t to = size;
    const QByteArray range = request.header("Range");
    const QByteArray ifRange = request.header("If-Range");
    const bool sameVersion = manner.has("ignoring") || ifRange == etag ||
                             ((manner.has("weak") || manner.dated()) && ifRange == lastModified);
    if (range.startsWith("bytes=") && sameVersion && manner.does != QLatin1String("whole"))
        from = range.mid(6, range.indexOf('-') - 6).toLongLong();
    if (manner.does == QLatin1String("early"))
        from -= 1024;
    if (manner.does == QLatin1String("head"))
        to = size / 2;
    if (manner.does == QLatin1String("tail"))
        from = size / 2;
    return {from, to};
}

// The body in each coding the manner names; true when it names one.
bool codeBody(Reply& reply, const Manner& manner)
{
    bool isCoded = false;
    for (const char* coding : {"gzip", "deflate", "compress", "zstd"}) {
        if (manner.has(coding)) {
            isCoded = true;
            reply.body = coded(reply.body, QLatin1String(coding));
            reply.header("Content-Encoding", coding);
        }
    }
    return isCoded;
}

// A cut at P % of a video of `size` bytes (whose body begins at byte `from`), or of the coded
// body.
void cutAtPercent(Reply& reply, const Manner& manner, bool isCoded, std::int64_t size,
                  std::int64_t from)
{
    const std::int64_t percent = manner.does.section(QLatin1Char('@'), 1).toInt();
    const std::int64_t cutAt =
        isCoded ? reply.body.size() * percent / 100 : size * percent / 100 - from;
    reply.stallAfter = std::max<std::int64_t>(0, cutAt);
    reply.cut = manner.does.startsWith(QLatin1String("close"))   ? Reply::Cut::Close
                : manner.does.startsWith(QLatin1String("reset")) ? Reply::Cut::Reset
                                                                 : Reply::Cut::Stall;
}

} // namespace

Reply videoReply(const ReceivedRequest& request, QString how, const QByteArray& video,
                 const QByteArray& version)
{
    Reply reply;
    if (how.startsWith(QLatin1String("503"))) {
        reply.status = 503;
        reply.body = "busy";
        if (how.contains(QLatin1Char(':')))
            reply.header("Retry-After", how.section(QLatin1Char(':'), 1).toLatin1());
        return reply;
    }
    if (how == QLatin1String("416")) {
        reply.status = 416;
        reply.header("Content-Range", "bytes */" + QByteArray::number(video.size()));
        return reply;
    }
    const Manner manner(how);
    const QByteArray etag = '"' + version + '"';
    const QByteArray lastModified = version == "v1" ? VideoLastModified : OtherLastModified;
    addValidators(reply, manner, etag, lastModified);
    const auto [from, to] = servedRange(request, manner, etag, lastModified, video.size());
    if (from > 0 || to < video.size() || manner.does == QLatin1String("entire")) {
        reply.status = 206;
        const std::int64_t complete =
            video.size() + (manner.does == QLatin1String("longer") ? 1000 : 0);
        reply.header("Content-Range", "bytes " + QByteArray::number(from) + '-' +
                                          QByteArray::number(to - 1) + '/' +
                                          QByteArray::number(complete));
    }
    reply.body = video.mid(from, to - from);
    const bool isCoded = codeBody(reply, manner);
    if (manner.has("chunked"))
        reply.framing = Reply::Framing::Chunked;
    reply.headerCut = manner.has("cuthead");
    if (manner.has("trickle")) {
        reply.rawLines = {"X-T: 1"};
        reply.rawLineByteDelayMs = 300;
    }
    if (manner.does.contains(QLatin1Char('@')))
        cutAtPercent(reply, manner, isCoded, video.size(), from);
    return reply;
}
