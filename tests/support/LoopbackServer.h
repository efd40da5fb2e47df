#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for the tests, in threads of the test: it keeps
// connections open between requests, records what it received, and can answer in ways a
// well-behaved server would not (a body cut short, one ended by closing, a stall).

struct ReceivedRequest
{
    QByteArray method;
    QByteArray target;
    QByteArray version;                           // "HTTP/1.1", as the request line said
    QList<QPair<QByteArray, QByteArray>> headers; // as received, in order
    int connection = 0;                           // 1 for the server's first connection, ...

    // The value of the header, matched without regard to case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    // The names of all headers, in lower case, sorted and joined by ",".
    QByteArray headerNames() const;
};

struct Reply
{
    enum class Framing { Length, Chunked, Close };

    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Beyond `body`, this many more bytes of a repeating pattern (for big bodies), from byte
    // `patternFrom` of the pattern's whole (for a range of it).
    std::int64_t patternBytes = 0;
    std::int64_t patternFrom = 0;
    Framing framing = Framing::Length;
    // For Length: the length declared, when it is not the real one.
    std::int64_t declaredLength = -1;
    // Stops sending after this many body bytes, and then keeps the connection open, silent
    // (Stall), closes it (Close) or resets it (Reset).
    enum class Cut { Stall, Close, Reset };
    std::int64_t stallAfter = -1;
    Cut cut = Cut::Stall;
    bool close = false; // the connection closes after this reply
    // The status line's version, and lines sent as they stand after the status line, before
    // the headers (a folded line, a line that looks like a status line).
    QByteArray version = "HTTP/1.1";
    QList<QByteArray> rawLines;
    // Sends the raw lines a byte at a time, waiting this long before each (a trickled header).
    int rawLineByteDelayMs = 0;
    // Chunked only: the body in chunks of at most this size, and trailer lines after it.
    std::int64_t chunkSize = 1 << 20;
    QList<QByteArray> trailers;
    // Waits this long before each piece of at most `chunkSize` bytes (a trickle).
    int pieceDelayMs = 0;
    // Sent as they stand after the reply, in one segment with its last bytes: bytes that no
    // reply declared.
    QByteArray trailingBytes;
    // The connection closes before the empty line that ends the header: the status line, the
    // raw lines and `headers` go out (no framing line), nothing after them.
    bool headerCut = false;

    Reply& header(const QByteArray& name, const QByteArray& value)
    {
        headers.append({name, value});
        return *this;
    }
};

class LoopbackServer
{
public:
    using Handler = std::function<Reply(const ReceivedRequest&)>;

    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }
    QByteArray root() const; // "http://127.0.0.1:PORT"
    int connections() const { return connections_.load(); }
    // The bytes of every reply that went into a socket.
    std::int64_t bytesSent() const { return bytesSent_.load(); }
    QList<ReceivedRequest> requests() const;

private:
    void acceptLoop();
    void serve(int socket, int connection);
    // Ends the reply as it asks (a cut, a stall, a close); true when the connection stays open
    // for the next request. `sent` is false when the connection failed under the reply.
    bool endReply(int socket, const Reply& reply, bool sent);
    void finish(int socket);

    Handler handler_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<std::int64_t> bytesSent_{0};
    mutable std::mutex mutex_;
    QList<ReceivedRequest> requests_;
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// A video as servers of many sizes and manners hold it, for the tests of resumed downloads.

// The bytes of a video of `size` bytes, different for every version.
QByteArray servedVideo(const QByteArray& version, qsizetype size = 1000000);

// The Last-Modified of version "v1" and of any other, and the Date the server sends with both.
extern const char* const VideoLastModified;
extern const char* const OtherLastModified;
extern const char* const VideoServedDate;

// The reply to a request for `video`, tagged `version` (its ETag is "version"), answered
// `how`: "ok" as a server that resumes well (a 206 for a Range whose If-Range matches);
// "close@P", "reset@P", "stall@P" the same, cut at P % of the video; "503" or "503:VALUE"
// (with that Retry-After); "whole" a 200 whatever the range; "early" a 206 from 1 KiB before
// the range; "longer" a 206 of another complete length; "416"; "head", "tail", "entire" a 206
// of the first half, the second half, all of the video whatever the range.
// Words in front, each followed by "-", change the reply: "bare" without a validator, "weak"
// with a weak ETag, "date" with only its Last-Modified (a year before its Date), "undated"
// the same without a Date, "instant" with a Date equal to its Last-Modified, "chunked"
// without a length or byte ranges, "ignoring" answers a Range whatever its If-Range says,
// "gzip", "deflate", "compress", "zstd" with the body in that coding, "trickle" with a header
// line sent a byte every 300 ms, "cuthead" with the connection closed before its header ends.
Reply videoReply(const ReceivedRequest& request, QString how, const QByteArray& video,
                 const QByteArray& version);
