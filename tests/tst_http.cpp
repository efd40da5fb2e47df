// The HTTP client against a real server on 127.0.0.1.

#include "tests/support/LoopbackServer.h"
#include "web/HttpClient.h"
#include "web/HttpHeaders.h"
#include "web/ReplyHeader.h"
#include "web/Resume.h"
#include "web/TransferFeedback.h"
#include "web/VideoPage.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include <atomic>
#include <chrono>
#include <optional>

#include <unistd.h>

namespace {

// What the client reported during one GET.
struct Log
{
    QStringList statuses;
    QList<std::int64_t> workBegins; // the declared length at each work-begin
    QList<std::int64_t> work;

    void attach(HttpClient& client)
    {
        client.events.status = [this](const QString& text) { statuses.append(text); };
        client.events.workBegin = [this, &client] {
            workBegins.append(client.responseContentLength());
        };
        client.events.work = [this](std::int64_t count) { work.append(count); };
    }
    void clear() { *this = Log(); }
};

const QByteArray Site = "site.example";

// The options with short pauses between a GET's tries, for tests that do not time them.
HttpClientOptions quickRetries(HttpClientOptions options)
{
    options.retryPauses.fill(std::chrono::milliseconds(10));
    return options;
}

// A client with every request value set and redirects followed, as the window sets it up;
// its tries follow each other quickly unless `realPauses`.
struct Client : HttpClient
{
    explicit Client(HttpClientOptions options = {}, bool realPauses = false)
        : HttpClient(realPauses ? std::move(options) : quickRetries(std::move(options)))
    {
        request.contentType = "application/x-www-form-urlencoded";
        request.accept = "*/*";
        request.userAgent = "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)";
        request.pragma = "no-cache";
        request.cacheControl = "no-cache";
        request.handleRedirects = true;
    }
};

HttpClientOptions reaching(const LoopbackServer& server, const QByteArray& host = Site)
{
    HttpClientOptions options;
    options.connectTo = {
        QString::fromLatin1(host + ":80:127.0.0.1:" + QByteArray::number(server.port()))};
    return options;
}

QString at(const QByteArray& path, const QByteArray& host = Site)
{
    return QString::fromLatin1("http://" + host + path);
}

// A reply that sends its first 5,000 bytes, then nothing more.
Reply stallingReply(const ReceivedRequest&)
{
    Reply reply;
    reply.patternBytes = 100000;
    reply.stallAfter = 5000;
    return reply;
}

enum Resident { Now, Peak, ResetPeak };
// This process's resident memory in bytes; ResetPeak starts a new peak at the present size.
std::int64_t residentBytes(Resident which)
{
    if (which == ResetPeak) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
            qFatal("can't reset the peak of resident memory");
    }
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        qFatal("can't read /proc/self/status");
    const QByteArray key = which == Peak ? "VmHWM:" : "VmRSS:";
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong() * 1024;
    }
    qFatal("no %s in /proc/self/status", key.constData());
}

// Fails the GET's test unless it throws HttpError.
template <typename Get> bool fails(Get get)
{
    try {
        get();
    } catch (const HttpError&) {
        return true;
    }
    return false;
}

// Connections that close, reset or stall part of the way.
void addBrokenDownloads(const QString& from10, const QString& from50, const QString& from99,
                        const QByteArray& tag, std::int64_t whole)
{
    QTest::newRow("closed at 10 %") << QStringList{"close@10", "ok"} << true << QByteArray("v1")
                                    << QStringList{"", from10} << tag << 2 << 1 << whole;
    QTest::newRow("closed at 50 %") << QStringList{"close@50", "ok"} << true << QByteArray("v1")
                                    << QStringList{"", from50} << tag << 2 << 1 << whole;
    QTest::newRow("closed at 99 %") << QStringList{"close@99", "ok"} << true << QByteArray("v1")
                                    << QStringList{"", from99} << tag << 2 << 1 << whole;
    QTest::newRow("closed at 10, 50 and 99 % in a row")
        << QStringList{"close@10", "close@50", "close@99", "ok"} << true << QByteArray("v1")
        << QStringList{"", from10, from50, from99} << tag << 4 << 1 << whole;
    QTest::newRow("closed four times")
        << QStringList{"close@10", "close@10", "close@10", "close@10"} << false << QByteArray()
        << QStringList{"", from10, from10, from10} << tag << 4 << 1 << whole;
    QTest::newRow("reset at 50 %") << QStringList{"reset@50", "ok"} << true << QByteArray("v1")
                                   << QStringList{"", from50} << tag << 2 << 1 << whole;
    QTest::newRow("stalled at 50 %") << QStringList{"stall@50", "ok"} << true << QByteArray("v1")
                                     << QStringList{"", from50} << tag << 2 << 1 << whole;
}

// A server too busy to answer.
void addBusyServers(const QByteArray& tag, std::int64_t whole)
{
    QTest::newRow("503 with Retry-After: 1, once")
        << QStringList{"503:1", "ok"} << true << QByteArray("v1") << QStringList{"", ""} << tag << 1
        << 2 << whole;
    QTest::newRow("503 four times")
        << QStringList{"503", "503", "503", "503"} << false << QByteArray()
        << QStringList{"", "", "", ""} << tag << 1 << 4 << std::int64_t(4); // each a "busy" body
    QTest::newRow("503 with a Retry-After longer than 10 s")
        << QStringList{"503:11"} << false << QByteArray() << QStringList{""} << tag << 1 << 1
        << std::int64_t(4);
}

// Replies to a resume that are not the same video from the byte it asked for.
void addMisfittingResumes(const QString& from50, const QByteArray& tag, const QByteArray& date,
                          std::int64_t whole)
{
    QTest::newRow("ranges ignored: a 200 is the whole video")
        << QStringList{"close@50", "whole"} << true << QByteArray("v1") << QStringList{"", from50}
        << tag << 2 << 1 << whole;
    QTest::newRow("ranges ignored: a 200 without a length")
        << QStringList{"close@50", "chunked-whole"} << true << QByteArray("v1")
        << QStringList{"", from50} << tag << 2 << 1 << whole;
    QTest::newRow("a 206 from 1 KiB early")
        << QStringList{"close@50", "early", "ok"} << true << QByteArray("v1")
        << QStringList{"", from50, ""} << tag << 3 << 1 << whole;
    QTest::newRow("a 206 of another complete length")
        << QStringList{"close@50", "longer", "ok"} << true << QByteArray("v1")
        << QStringList{"", from50, ""} << tag << 3 << 1 << whole;
    QTest::newRow("the file replaced between the tries")
        << QStringList{"close@50", "replaced-ok"} << true << QByteArray("v2")
        << QStringList{"", from50} << tag << 2 << 1 << whole;
    QTest::newRow("If-Range ignored: a 206 with another ETag")
        << QStringList{"close@50", "replaced-ignoring-ok"} << true << QByteArray("v2")
        << QStringList{"", from50, ""} << tag << 3 << 1 << whole;
    QTest::newRow("If-Range ignored: a 206 with another Last-Modified")
        << QStringList{"date-close@50", "replaced-date-ignoring-ok", "date-ok"} << true
        << QByteArray("v2") << QStringList{"", from50, ""} << date << 3 << 1 << whole;
    QTest::newRow("a resume redirected to an address that ignores If-Range")
        << QStringList{"close@50", "moved", "replaced-ignoring-ok"} << true << QByteArray("v2")
        << QStringList{"", from50, ""} << tag << 2 << 1 << whole;
    QTest::newRow("a 206 of the same ETag but coded")
        << QStringList{"close@50", "gzip-ok", "ok"} << true << QByteArray("v1")
        << QStringList{"", from50, ""} << tag << 3 << 1 << whole;
    QTest::newRow("416") << QStringList{"close@50", "416", "ok"} << true << QByteArray("v1")
                         << QStringList{"", from50, ""} << tag << 2 << 1 << whole;
}

// What the length and the validators allow.
void addValidatorResumes(const QString& from50, const QByteArray& tag, const QByteArray& date,
                         std::int64_t whole)
{
    QTest::newRow("no length, cut short")
        << QStringList{"chunked-cut@50", "ok"} << true << QByteArray("v1") << QStringList{"", ""}
        << tag << 2 << 1 << std::int64_t(-1);
    QTest::newRow("no validator") << QStringList{"bare-close@50", "ok"} << true << QByteArray("v1")
                                  << QStringList{"", ""} << tag << 2 << 1 << whole;
    QTest::newRow("a weak ETag beside a date: no resume")
        << QStringList{"weak-close@50", "weak-ok"} << true << QByteArray("v1")
        << QStringList{"", ""} << tag << 2 << 1 << whole;
    QTest::newRow("a date a year before Date: resumes by the date")
        << QStringList{"date-close@50", "date-ok"} << true << QByteArray("v1")
        << QStringList{"", from50} << date << 2 << 1 << whole;
    QTest::newRow("a date equal to Date: no resume")
        << QStringList{"instant-close@50", "instant-ok"} << true << QByteArray("v1")
        << QStringList{"", ""} << date << 2 << 1 << whole;
    QTest::newRow("a date and no Date: no resume")
        << QStringList{"undated-close@50", "undated-ok"} << true << QByteArray("v1")
        << QStringList{"", ""} << date << 2 << 1 << whole;
}

// A 206 to a request without a range is the video only when it holds it whole.
void addFirstRequestRanges(const QByteArray& tag, std::int64_t whole)
{
    QTest::newRow("a 206 of the head to the first request")
        << QStringList{"head", "ok"} << true << QByteArray("v1") << QStringList{"", ""} << tag << 2
        << 1 << whole;
    QTest::newRow("a 206 of the tail to every request")
        << QStringList{"tail", "tail", "tail", "tail"} << false << QByteArray()
        << QStringList{"", "", "", ""} << tag << 4 << 0 << whole;
    QTest::newRow("a 206 of the whole file to the first request")
        << QStringList{"entire"} << true << QByteArray("v1") << QStringList{""} << tag << 1 << 1
        << whole;
}

// A coded body is decoded, and never resumed: its ranges count coded bytes.
void addCodedBodies(const QByteArray& tag)
{
    QTest::newRow("gzip on the first reply: fetched whole again")
        << QStringList{"gzip-close@50", "gzip-ok"} << true << QByteArray("v1")
        << QStringList{"", ""} << tag << 2 << 1 << std::int64_t(-1);
    QTest::newRow("deflate") << QStringList{"deflate-ok"} << true << QByteArray("v1")
                             << QStringList{""} << tag << 1 << 1 << std::int64_t(-1);
    QTest::newRow("a coding that cannot be decoded")
        << QStringList{"compress-ok"} << false << QByteArray() << QStringList{""} << tag << 1 << 0
        << std::int64_t(-1);
}

// Headers a parser could choke on.
void addOddHeaders(const QByteArray& tag, std::int64_t whole)
{
    QTest::newRow("a Retry-After too large for any number")
        << QStringList{"503:99999999999999999999"} << false << QByteArray() << QStringList{""}
        << tag << 1 << 1 << std::int64_t(4);
    // Dates an hour ahead: only when they are read does the GET give up at once.
    const QDateTime hourAhead = QDateTime::currentDateTimeUtc().addSecs(3600);
    const QLocale english = QLocale::c();
    QTest::newRow("a Retry-After as an RFC 850 date")
        << QStringList{"503:" + english.toString(hourAhead, "dddd, dd-MMM-yy hh:mm:ss 'GMT'")}
        << false << QByteArray() << QStringList{""} << tag << 1 << 1 << std::int64_t(4);
    QTest::newRow("a Retry-After as an asctime date")
        << QStringList{"503:" + english.toString(hourAhead, "ddd MMM ") +
                       QStringLiteral("%1").arg(hourAhead.date().day(), 2) +
                       english.toString(hourAhead, " hh:mm:ss yyyy")}
        << false << QByteArray() << QStringList{""} << tag << 1 << 1 << std::int64_t(4);
    // Each byte restarts the stall limit of 1 s, not each header line.
    QTest::newRow("a header a byte every 0.3 s")
        << QStringList{"trickle-ok"} << true << QByteArray("v1") << QStringList{""} << tag << 1 << 1
        << whole;
}

// The two versions of the file the hostile servers below serve, and where the first is cut.
constexpr qsizetype HostileSize = 300000;
constexpr qsizetype HostileHalf = HostileSize / 2;
const QByteArray OtherSite = "other.example";

// A 206 of `body` from byte `first` of the file, tagged "a1".
Reply rangeReply(std::int64_t first, std::int64_t last, const QByteArray& body)
{
    Reply reply;
    reply.status = 206;
    reply.header("ETag", "\"a1\"").header("Accept-Ranges", "bytes");
    reply.header("Content-Range", "bytes " + QByteArray::number(first) + '-' +
                                      QByteArray::number(last) + '/' +
                                      QByteArray::number(HostileSize));
    reply.body = body;
    return reply;
}

// Replies whose header ends early, or frames the body in more ways than one.
std::optional<Reply> framingReply(const QString& how, const QByteArray& a)
{
    Reply reply;
    reply.headerCut = true;
    if (how == QLatin1String("206 header cut")) {
        reply.status = 206;
        reply.header("ETag", "\"a1\"");
        reply.header("Content-Range", "bytes 150000-299999/300000");
        return reply;
    }
    if (how == QLatin1String("status line only"))
        return reply;
    if (how == QLatin1String("page header cut")) {
        reply.header("Content-Type", "text/html");
        return reply;
    }
    // Half of the file, as a 200 or as a 206 that claims all of it.
    reply.headerCut = false;
    reply.body = a.left(HostileHalf);
    if (how.startsWith(QLatin1String("206 ")))
        reply = rangeReply(0, HostileSize - 1, reply.body);
    reply.framing = Reply::Framing::Close;
    if (how.endsWith(QLatin1String(" chunked beside a length"))) {
        reply.header("Content-Length", QByteArray::number(HostileSize));
        reply.framing = Reply::Framing::Chunked;
    } else if (how.endsWith(QLatin1String(" with a space before the colon"))) {
        reply.rawLines = {"Content-Length : 300000"};
    } else if (how.endsWith(QLatin1String(" with a folded length"))) {
        reply.rawLines = {"X-Pad: 1", " Content-Length: 300000"};
    } else {
        return std::nullopt;
    }
    return reply;
}

// Replies whose validators or range mislead, and servers that keep the client waiting.
std::optional<Reply> misleadingReply(const QString& how, const QByteArray& a, const QByteArray& b)
{
    if (how == QLatin1String("206 past its range"))
        return rangeReply(HostileHalf, HostileHalf + 999,
                          a.mid(HostileHalf, 1000) + b.mid(HostileHalf + 1000));
    Reply reply;
    if (how == QLatin1String("206 of two ETags")) {
        reply = rangeReply(HostileHalf, HostileSize - 1, b.mid(HostileHalf));
        reply.headers.prepend({"ETag", "\"b2\""});
        return reply;
    }
    reply.status = 302;
    if (how == QLatin1String("moved elsewhere")) {
        reply.header("Location", "http://" + OtherSite + "/elsewhere");
        return reply;
    }
    if (how == QLatin1String("302 of an endless body")) {
        reply.header("Location", "/moved");
        reply.framing = Reply::Framing::Chunked;
        reply.chunkSize = 4096;
        reply.patternBytes = std::int64_t(1) << 30;
        return reply;
    }
    if (how == QLatin1String("503 an hour ahead")) {
        const QDateTime date = QDateTime::currentDateTimeUtc().addSecs(3600);
        const QString form = QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'");
        reply.status = 503;
        reply.header("Date", QLocale::c().toString(date, form).toLatin1());
        reply.header("Retry-After", QLocale::c().toString(date.addSecs(1), form).toLatin1());
        return reply;
    }
    return std::nullopt;
}

// How a hostile server answers: one of the replies above, or videoReply()'s words after the
// version it serves ("A:close@50"; "B/a1:" serves the second version under the first's ETag).
Reply hostileReply(const QString& how, const ReceivedRequest& request, const QByteArray& a,
                   const QByteArray& b)
{
    if (std::optional<Reply> reply = framingReply(how, a))
        return *reply;
    if (std::optional<Reply> reply = misleadingReply(how, a, b))
        return *reply;
    const QString version = how.section(QLatin1Char(':'), 0, 0);
    const QString words = how.section(QLatin1Char(':'), 1);
    if (version == QLatin1String("an ETag with a CR")) {
        Reply reply = videoReply(request, QStringLiteral("bare-close@50"), a, "a1");
        reply.rawLines = {"ETag: \"x\rX-Injected: \"1\""};
        return reply;
    }
    return videoReply(request, words, version == QLatin1String("A") ? a : b,
                      version == QLatin1String("B") ? "b2" : "a1");
}

// Rows of aHostileReplyGetsNoFalseSuccess: what the server answers each request, whether the
// GET succeeds and which version its file holds then, and each request on the wire.
void addHostileReply(const char* name, const QStringList& replies, bool succeeds,
                     const QByteArray& holds, const QStringList& wire, bool page = false,
                     bool cutFile = false)
{
    QTest::newRow(name) << replies << succeeds << holds << wire << page << cutFile;
}

} // namespace

class HttpTest : public QObject
{
    Q_OBJECT

private slots:
    void sendsExactlyTheHeaderSet()
    {
        LoopbackServer server([](const ReceivedRequest& request) {
            Reply reply;
            reply.body = "body of " + request.target;
            if (request.target == "/page")
                reply.header("Set-Cookie", "visit=1; Path=/");
            return reply;
        });
        Client client(reaching(server));
        QCOMPARE(client.get(at("/page")), QStringLiteral("body of /page"));
        QTemporaryFile file;
        QVERIFY(file.open());
        client.get(at("/video"), file.handle());
        QVERIFY(file.seek(0));
        QCOMPARE(file.readAll(), QByteArray("body of /video"));

        const QList<ReceivedRequest> requests = server.requests();
        QCOMPARE(requests.size(), 2);
        for (const ReceivedRequest& request : requests) {
            QCOMPARE(request.method, QByteArray("GET"));
            QCOMPARE(request.header("Host"), Site);
            QCOMPARE(request.header("Content-Type"),
                     QByteArray("application/x-www-form-urlencoded"));
            QCOMPARE(request.header("Cache-Control"), QByteArray("no-cache"));
            QCOMPARE(request.header("Pragma"), QByteArray("no-cache"));
            QCOMPARE(request.header("Accept"), QByteArray("*/*"));
            QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
            QCOMPARE(request.header("User-Agent"),
                     QByteArray("Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)"));
        }
        const QByteArray fixed =
            "accept,accept-encoding,cache-control,content-type,host,pragma,user-agent";
        QCOMPARE(requests[0].headerNames(), fixed);
        QCOMPARE(requests[1].headerNames(), "accept,accept-encoding,cache-control,content-type,"
                                            "cookie,host,pragma,user-agent");
        QCOMPARE(requests[1].header("Cookie"), QByteArray("visit=1"));
    }

    // A program started after a transfer (the converter) inherits no socket of the client:
    // neither its kept connection nor libcurl's own.
    void aChildInheritsNoSocketOfTheClient()
    {
        LoopbackServer server([](const ReceivedRequest&) { return Reply(); });
        HttpClient client;
        client.get(QString::fromLatin1(server.root() + "/"));
        QProcess child;
        child.start(QStringLiteral("/bin/ls"),
                    {QStringLiteral("-l"), QStringLiteral("/proc/self/fd")});
        QVERIFY(child.waitForFinished());
        const QByteArray listing = child.readAllStandardOutput();
        QVERIFY(listing.contains("/proc/"));
        QVERIFY2(!listing.contains("socket:"), listing.constData());
    }

    void sendsNoHeaderItIsNotGiven()
    {
        LoopbackServer server([](const ReceivedRequest&) { return Reply(); });
        HttpClient client;
        client.get(QString::fromLatin1(server.root() + "/"));
        QCOMPARE(server.requests().first().headerNames(), QByteArray("accept-encoding,host"));
    }

    void redirectsFailUnlessHandled()
    {
        LoopbackServer server([](const ReceivedRequest& request) {
            Reply reply;
            if (request.target == "/") {
                reply.status = 302;
                reply.header("Location", "/there");
            }
            return reply;
        });
        HttpClient client;
        QVERIFY(fails([&] { client.get(QString::fromLatin1(server.root() + "/")); }));
        QCOMPARE(server.requests().size(), 1);
    }

    void hostLineNamesAPortOtherThan80()
    {
        LoopbackServer server([](const ReceivedRequest&) { return Reply(); });
        Client client;
        client.get(QString::fromLatin1(server.root() + "/"));
        QCOMPARE(server.requests().first().header("Host"),
                 "127.0.0.1:" + QByteArray::number(server.port()));
    }

    void statusComesFromTheFirstLineOnly_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<QByteArray>>("rawLines");
        QTest::addColumn<QList<QByteArray>>("trailers");
        using Lines = QList<QByteArray>;
        QTest::newRow("404, a folded 200 line")
            << 404 << Lines{"X-Note: a", "  HTTP/1.1 200 OK"} << Lines{};
        QTest::newRow("404, a 200 line with a colon")
            << 404 << Lines{"HTTP/1.1 200 OK: x"} << Lines{};
        QTest::newRow("200, a folded 404 line")
            << 200 << Lines{"X-Note: a", " HTTP/1.1 404 Not Found"} << Lines{};
        QTest::newRow("200, a 404 line with a colon")
            << 200 << Lines{"HTTP/1.1 404 Not Found: x"} << Lines{};
        QTest::newRow("200, a redirect in the trailers")
            << 200 << Lines{} << Lines{"HTTP/1.1 302 Found: x", "Location: /other"};
        QTest::newRow("404, a 200 in the trailers")
            << 404 << Lines{} << Lines{"HTTP/1.1 200 OK: x"};
        QTest::newRow("200, a length and type in the trailers")
            << 200 << Lines{}
            << Lines{"Content-Length: 5", "Content-Type: text/plain; charset=utf-8"};
    }
    void statusComesFromTheFirstLineOnly()
    {
        QFETCH(int, status);
        QFETCH(QList<QByteArray>, rawLines);
        QFETCH(QList<QByteArray>, trailers);
        LoopbackServer server([=](const ReceivedRequest& request) {
            Reply reply;
            reply.body = request.target == "/" ? "FLV\xc3\xa9 video" : "another body";
            if (request.target == "/") {
                reply.status = status;
                reply.rawLines = rawLines;
                reply.trailers = trailers;
                if (!trailers.isEmpty())
                    reply.framing = Reply::Framing::Chunked;
            }
            return reply;
        });
        Client client(reaching(server));
        Log log;
        log.attach(client);
        QTemporaryFile file;
        QVERIFY(file.open());
        const bool failed = fails([&] { client.get(at("/"), file.handle()); });
        QCOMPARE(failed, status != 200);
        QVERIFY(file.seek(0));
        QCOMPARE(file.readAll(), status == 200 ? QByteArray("FLV\xc3\xa9 video") : QByteArray());
        QCOMPARE(server.requests().size(), 1);
        // The trailers' length changes nothing; the page keeps its one character per byte.
        QCOMPARE(log.workBegins, QList<std::int64_t>{trailers.isEmpty() ? 11 : -1});
        if (status == 200)
            QCOMPARE(client.get(at("/")), QString::fromLatin1("FLV\xc3\xa9 video"));
    }

    void keepsAndReusesTheConnection()
    {
        LoopbackServer server([](const ReceivedRequest&) {
            Reply reply;
            reply.body = "x";
            return reply;
        });
        Client client(reaching(server));
        Log log;
        log.attach(client);
        client.get(at("/one"));
        QCOMPARE(log.statuses, QStringList({"Resolving hostname site.example.",
                                            "Connecting to 127.0.0.1.", "Connected."}));
        log.clear();
        for (int i = 0; i < 7; ++i)
            client.get(at("/again"));
        QCOMPARE(log.statuses, QStringList());
        QCOMPARE(server.connections(), 1);
        for (const ReceivedRequest& request : server.requests())
            QCOMPARE(request.connection, 1);
    }

    void anotherHostClosesTheKeptConnectionFirst()
    {
        LoopbackServer server([](const ReceivedRequest&) { return Reply(); });
        HttpClientOptions options = reaching(server);
        options.connectTo.append(
            QString::fromLatin1("other.example:80:127.0.0.1:" + QByteArray::number(server.port())));
        Client client(options);
        Log log;
        log.attach(client);
        client.get(at("/"));
        log.clear();
        client.get(at("/", "other.example"));
        QCOMPARE(log.statuses, QStringList({"Disconnecting.", "Disconnected.",
                                            "Resolving hostname other.example.",
                                            "Connecting to 127.0.0.1.", "Connected."}));
        QCOMPARE(server.connections(), 2);
    }

    // Bytes that no reply declared must not be read as the next request's reply.
    void aConnectionWithBytesLeftIsNotReused_data()
    {
        QTest::addColumn<QByteArray>("trailing");
        QTest::addColumn<std::int64_t>("declared");
        QTest::newRow("a stray CR LF after the body") << QByteArray("\r\n") << std::int64_t(-1);
        QTest::newRow("a declared length shorter than the body")
            << QByteArray() << std::int64_t(1000);
    }
    void aConnectionWithBytesLeftIsNotReused()
    {
        QFETCH(QByteArray, trailing);
        QFETCH(std::int64_t, declared);
        LoopbackServer server([&](const ReceivedRequest& request) {
            Reply reply;
            if (request.target == "/video") {
                reply.patternBytes = 300000;
                reply.declaredLength = declared;
                reply.trailingBytes = trailing;
            } else {
                reply.body = "the page";
            }
            return reply;
        });
        Client client(reaching(server));
        Log log;
        log.attach(client);
        QTemporaryFile file;
        QVERIFY(file.open());
        QVERIFY(!fails([&] { client.get(at("/video"), file.handle()); }));
        QCOMPARE(file.size(), declared >= 0 ? declared : 300000);
        QString page;
        QVERIFY(!fails([&] { page = client.get(at("/page")); }));
        QCOMPARE(page, QStringLiteral("the page"));
        const QStringList connecting{"Resolving hostname site.example.", "Connecting to 127.0.0.1.",
                                     "Connected."};
        QCOMPARE(log.statuses,
                 connecting + QStringList({"Disconnecting.", "Disconnected."}) + connecting);
        QCOMPARE(server.requests().last().connection, 2);
    }

    void aRefusedConnectionIsNoDisconnection()
    {
        Client client;
        Log log;
        log.attach(client);
        QVERIFY(fails([&] { client.get(QStringLiteral("http://127.0.0.1:1/")); }));
        // Tried four times: once, and again after each of three pauses.
        QCOMPARE(log.statuses, QStringList(4, QStringLiteral("Connecting to 127.0.0.1.")));
    }

    void everyRequestLineSaysHttp11()
    {
        // An HTTP/1.0 server that keeps its connection open all the same.
        LoopbackServer server([](const ReceivedRequest&) {
            Reply reply;
            reply.version = "HTTP/1.0";
            reply.header("Connection", "keep-alive");
            reply.body = "old";
            return reply;
        });
        Client client(reaching(server));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(client.get(at("/")), QStringLiteral("old"));
        const QList<ReceivedRequest> requests = server.requests();
        QCOMPARE(requests.size(), 3);
        for (const ReceivedRequest& request : requests)
            QCOMPARE(request.version, QByteArray("HTTP/1.1"));
        QCOMPARE(server.connections(), 3);
    }

    void credentialsInAnAddressAreNeverSent_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("in a redirect") << "http://site.example/first";
        QTest::newRow("in the address") << "http://user:secret@site.example/there";
        QTest::newRow("a user alone") << "http://user@site.example/there";
    }
    void credentialsInAnAddressAreNeverSent()
    {
        QFETCH(QString, address);
        LoopbackServer server([](const ReceivedRequest& request) {
            Reply reply;
            reply.body = "arrived";
            if (request.target == "/first") {
                reply.status = 302;
                reply.header("Location", "http://user:secret@site.example/there");
            }
            return reply;
        });
        Client client(reaching(server));
        QCOMPARE(client.get(address), QStringLiteral("arrived"));
        const QList<ReceivedRequest> requests = server.requests();
        QCOMPARE(requests.last().target, QByteArray("/there"));
        for (const ReceivedRequest& request : requests) {
            QCOMPARE(request.header("Authorization"), QByteArray());
            QCOMPARE(request.header("Host"), Site);
        }
    }

    void numericHostIsNotResolved()
    {
        LoopbackServer server([](const ReceivedRequest&) { return Reply(); });
        Client client;
        Log log;
        log.attach(client);
        client.get(QString::fromLatin1(server.root() + "/"));
        QCOMPARE(log.statuses, QStringList({"Connecting to 127.0.0.1.", "Connected."}));
    }

    void closedConnectionsAreReported()
    {
        LoopbackServer server([](const ReceivedRequest&) {
            Reply reply;
            reply.close = true;
            return reply;
        });
        Client client(reaching(server));
        Log log;
        log.attach(client);
        client.get(at("/"));
        QCOMPARE(log.statuses.mid(3), QStringList({"Disconnecting.", "Disconnected."}));
        log.clear();
        client.get(at("/"));
        QCOMPARE(log.statuses.first(), QStringLiteral("Resolving hostname site.example."));
        QCOMPARE(server.connections(), 2);
    }

    void cookiesCarryOverAndSecureOnesStay()
    {
        LoopbackServer server([](const ReceivedRequest& request) {
            Reply reply;
            if (request.target == "/set")
                reply.header("Set-Cookie", "plain=1; Path=/")
                    .header("Set-Cookie", "hidden=2; Path=/; Secure")
                    .header("Set-Cookie", "deep=3; Path=/video");
            return reply;
        });
        Client client(reaching(server));
        client.get(at("/set"));
        client.get(at("/video/file"));
        client.get(at("/page"));
        const QList<ReceivedRequest> requests = server.requests();
        QCOMPARE(requests[0].header("Cookie"), QByteArray());
        QCOMPARE(requests[1].header("Cookie"), QByteArray("deep=3; plain=1"));
        QCOMPARE(requests[2].header("Cookie"), QByteArray("plain=1"));
    }

    void decodesTheCharsetItIsGiven_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("text");
        const QString one = QString(QChar(0xe9));
        const QString two = QString(QChar(0xc3)) + QChar(0xa9);
        QTest::newRow("UTF-8") << QByteArray("text/html; charset=UTF-8") << one;
        QTest::newRow("utf8, quoted") << QByteArray("text/html; Charset=\"utf8\"") << one;
        QTest::newRow("lower case") << QByteArray("text/html;charset=utf-8") << one;
        QTest::newRow("no charset") << QByteArray("text/html") << two;
        QTest::newRow("another charset") << QByteArray("text/html; charset=iso-8859-1") << two;
        QTest::newRow("no content type") << QByteArray() << two;
    }
    void decodesTheCharsetItIsGiven()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QString, text);
        LoopbackServer server([contentType](const ReceivedRequest&) {
            Reply reply;
            reply.body = "\xc3\xa9";
            if (!contentType.isEmpty())
                reply.header("Content-Type", contentType);
            return reply;
        });
        Client client;
        QCOMPARE(client.get(QString::fromLatin1(server.root() + "/")), text);
    }

    void followsRedirects_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("one, relative") << 1 << true << true;
        QTest::newRow("14 in a row") << 14 << false << true;
        QTest::newRow("15 in a row") << 15 << false << false;
    }
    void followsRedirects()
    {
        QFETCH(int, hops);
        QFETCH(bool, relative);
        QFETCH(bool, succeeds);
        LoopbackServer server([hops, relative](const ReceivedRequest& request) {
            Reply reply;
            const int hop = request.target.mid(5).toInt();
            if (hop < hops) {
                reply.status = 302;
                const QByteArray next = "/hop/" + QByteArray::number(hop + 1);
                reply.header("Location", relative ? next.mid(5) : "http://site.example" + next);
                reply.body = "moved";
            } else {
                reply.body = "arrived";
            }
            return reply;
        });
        Client client(reaching(server));
        Log log;
        log.attach(client);
        const auto get = [&] { QCOMPARE(client.get(at("/hop/0")), QStringLiteral("arrived")); };
        if (succeeds) {
            get();
            // Each redirect's body is read too, with its own work-begin.
            QCOMPARE(log.workBegins.size(), hops + 1);
            QCOMPARE(log.workBegins.first(), 5);
            QCOMPARE(log.workBegins.last(), 7);
        } else {
            QVERIFY(fails(get));
            QCOMPARE(server.requests().size(), 15);
        }
    }

    void refusesHttps_data()
    {
        QTest::addColumn<bool>("asRedirect");
        QTest::newRow("directly") << false;
        QTest::newRow("as a redirect") << true;
    }
    void refusesHttps()
    {
        QFETCH(bool, asRedirect);
        LoopbackServer server([](const ReceivedRequest&) {
            Reply reply;
            reply.status = 301;
            reply.header("Location", "https://site.example/secure");
            return reply;
        });
        Client client(reaching(server));
        const QString url = asRedirect ? at("/") : QStringLiteral("https://site.example/x");
        QVERIFY(fails([&] { client.get(url); }));
        QCOMPARE(server.connections(), asRedirect ? 1 : 0);
        QCOMPARE(server.requests().size(), asRedirect ? 1 : 0);
    }

    void failsOnBrokenReplies_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("404") << "404";
        QTest::newRow("401") << "401";
        QTest::newRow("body cut short") << "cut";
        QTest::newRow("a length that is no number") << "abc";
        QTest::newRow("page over the size limit") << "long";
        QTest::newRow("no server") << "refused";
    }
    void failsOnBrokenReplies()
    {
        QFETCH(QString, kind);
        LoopbackServer server([kind](const ReceivedRequest&) {
            Reply reply;
            reply.body = "some text";
            if (kind == "404" || kind == "401")
                reply.status = kind.toInt();
            else if (kind == "cut")
                reply.declaredLength = 100000;
            else if (kind == "abc")
                reply.header("Content-Length", "abc").framing = Reply::Framing::Close;
            else if (kind == "long")
                reply.patternBytes = (16 << 20) + 1 - reply.body.size();
            return reply;
        });
        Client client;
        QByteArray root = server.root();
        if (kind == "refused")
            root = "http://127.0.0.1:1";
        QVERIFY(fails([&] { client.get(QString::fromLatin1(root + "/")); }));
        QTemporaryFile file;
        QVERIFY(file.open());
        // Only a page is held in memory; a video of any size goes into its file.
        QCOMPARE(fails([&] { client.get(QString::fromLatin1(root + "/"), file.handle()); }),
                 kind != "long");
        // An error reply's body never reaches the file.
        if (kind == "404" || kind == "401")
            QCOMPARE(file.size(), 0);
    }

    // A page that its coding makes many times larger than it came fails for the page's limit,
    // whatever moment of the transfer the limit is met at.
    void aCodedPageBombFailsWithThePageLimit()
    {
        const QByteArray bomb(40 << 20, ' ');
        LoopbackServer server([&](const ReceivedRequest& request) {
            return videoReply(request, QStringLiteral("gzip-ok"), bomb, "bomb");
        });
        Client client(reaching(server));
        std::string why;
        try {
            client.get(at("/page"));
        } catch (const HttpError& error) {
            why = error.what();
        }
        QCOMPARE(why, "the reply is longer than " + std::to_string(16 << 20) + " bytes");
        QCOMPARE(server.requests().size(), 1);
    }

    void takesBodiesOfEveryFraming_data()
    {
        QTest::addColumn<int>("framing");
        QTest::addColumn<std::int64_t>("declared");
        QTest::newRow("length") << int(Reply::Framing::Length) << std::int64_t(200000);
        QTest::newRow("chunked") << int(Reply::Framing::Chunked) << std::int64_t(-1);
        QTest::newRow("ended by closing") << int(Reply::Framing::Close) << std::int64_t(-1);
    }
    void takesBodiesOfEveryFraming()
    {
        QFETCH(int, framing);
        QFETCH(std::int64_t, declared);
        LoopbackServer server([framing](const ReceivedRequest&) {
            Reply reply;
            reply.framing = Reply::Framing(framing);
            reply.patternBytes = 200000;
            return reply;
        });
        Client client;
        Log log;
        log.attach(client);
        QTemporaryFile file;
        QVERIFY(file.open());
        client.get(QString::fromLatin1(server.root() + "/"), file.handle());
        QCOMPARE(file.size(), 200000);
        QCOMPARE(log.workBegins, QList<std::int64_t>{declared});
        QCOMPARE(log.work.last(), 200000);
        for (qsizetype i = 0; i < log.work.size(); ++i) {
            const std::int64_t before = i ? log.work[i - 1] : 0;
            QVERIFY(log.work[i] > before && log.work[i] - before <= 32768);
        }
    }

    void aStalledTransferFails()
    {
        LoopbackServer server(stallingReply);
        HttpClientOptions options;
        options.stallTimeout = std::chrono::seconds(2);
        Client client(options);
        int waits = 0;
        client.events.idle = [&waits] { ++waits; };
        QElapsedTimer clock;
        clock.start();
        QVERIFY(fails([&] { client.get(QString::fromLatin1(server.root() + "/")); }));
        // Each of the four tries stalls. Counted from the last byte of the burst, not from an
        // average speed that the burst keeps high for seconds.
        QCOMPARE(server.requests().size(), 4);
        QVERIFY2(clock.elapsed() >= 4 * 2000 && clock.elapsed() < 4 * 4000,
                 qPrintable(QString::number(clock.elapsed())));
        // While it waited, the caller was called back over and over.
        QVERIFY(waits > 10);
    }

    void aTrickleWithinTheStallLimitArrives()
    {
        LoopbackServer server([](const ReceivedRequest&) {
            Reply reply;
            reply.body = "abcd";
            reply.framing = Reply::Framing::Chunked;
            reply.chunkSize = 1;
            reply.pieceDelayMs = 1500;
            return reply;
        });
        HttpClientOptions options;
        options.stallTimeout = std::chrono::seconds(3);
        Client client(options);
        QCOMPARE(client.get(QString::fromLatin1(server.root() + "/")), QStringLiteral("abcd"));
    }

    void tinyChunksLeaveTheCallerInControl()
    {
        constexpr std::int64_t Size = 16 << 20;
        LoopbackServer server([](const ReceivedRequest&) {
            Reply reply;
            reply.patternBytes = Size;
            reply.framing = Reply::Framing::Chunked;
            reply.chunkSize = 1;
            return reply;
        });
        Client client;
        Log log;
        log.attach(client);
        // The caller's window closes at its first chance once the body flows.
        client.events.idle = [&] {
            if (!log.work.isEmpty())
                client.abort();
        };
        QTemporaryFile file;
        QVERIFY(file.open());
        QVERIFY(
            fails([&] { client.get(QString::fromLatin1(server.root() + "/"), file.handle()); }));
        QVERIFY2(file.size() <= 2 << 20, qPrintable(QString::number(file.size())));
        // However finely cut, a body is reported in blocks of up to 32 KiB, not byte by byte.
        QVERIFY(log.work.size() <= file.size() / 4096 + 1);
        for (qsizetype i = 0; i < log.work.size(); ++i)
            QVERIFY(log.work[i] - (i ? log.work[i - 1] : 0) <= 32768);
    }

    void aPageOfLineBreaksIsReadAndSearchedInLittleMemory()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer's shadow memory and quarantine make resident memory no measure");
#endif
        const QByteArray page(16 << 20, '\n');
        LoopbackServer server([&page](const ReceivedRequest&) {
            Reply reply;
            reply.body = page;
            return reply;
        });
        Client client;
        const std::int64_t before = residentBytes(ResetPeak);
        {
            const QString text = client.get(QString::fromLatin1(server.root() + "/"));
            QCOMPARE(text.size(), page.size());
            const VideoFields fields = findVideoFields(PageLines(text), QStringLiteral("http://x"));
            QVERIFY(fields.id.isEmpty() && fields.token.isEmpty());
        }
        const std::int64_t peak = residentBytes(Peak);
        QVERIFY2(peak - before < 3 * page.size(),
                 qPrintable(QStringLiteral("%1 MiB over the base").arg((peak - before) >> 20)));
    }

    void abortEndsATransferAndEveryLaterOne()
    {
        LoopbackServer server(stallingReply);
        Client client;
        client.events.work = [&client](std::int64_t) { client.abort(); };
        QTemporaryFile file;
        QVERIFY(file.open());
        QVERIFY(
            fails([&] { client.get(QString::fromLatin1(server.root() + "/"), file.handle()); }));
        QVERIFY(fails([&] { client.get(QString::fromLatin1(server.root() + "/")); }));
        // The later GET does not even connect.
        QCOMPARE(server.connections(), 1);
    }

    void anAbortBeforeTheFirstGetOpensNoConnection()
    {
        LoopbackServer server([](const ReceivedRequest&) { return Reply(); });
        Client client;
        client.abort();
        QVERIFY(fails([&] { client.get(QString::fromLatin1(server.root() + "/")); }));
        QCOMPARE(server.connections(), 0);
    }

    // A refused GET inside a GET leaves the outer one as it was: its body arrives whole, in
    // whichever destination.
    void aGetInsideAGetIsRefused_data()
    {
        QTest::addColumn<bool>("intoFile");
        QTest::addColumn<bool>("innerIntoFile");
        QTest::newRow("text inside text") << false << false;
        QTest::newRow("file inside text") << false << true;
        QTest::newRow("text inside file") << true << false;
        QTest::newRow("file inside file") << true << true;
    }
    void aGetInsideAGetIsRefused()
    {
        QFETCH(bool, intoFile);
        QFETCH(bool, innerIntoFile);
        constexpr std::int64_t Size = 1000000;
        LoopbackServer server([](const ReceivedRequest&) {
            Reply reply;
            reply.patternBytes = Size;
            reply.chunkSize = 8192; // many writes, so that the body goes on after the nested GET
            reply.pieceDelayMs = 1;
            return reply;
        });
        Client client;
        const QString url = QString::fromLatin1(server.root() + "/");
        QTemporaryFile outer;
        QTemporaryFile inner;
        QVERIFY(outer.open() && inner.open());
        int refused = 0;
        client.events.work = [&](std::int64_t) {
            refused += fails([&] {
                if (innerIntoFile)
                    client.get(url, inner.handle());
                else
                    client.get(url);
            });
        };
        QString text;
        QVERIFY(!fails([&] {
            if (intoFile)
                client.get(url, outer.handle());
            else
                text = client.get(url);
        }));
        QCOMPARE(intoFile ? outer.size() : text.size(), Size);
        QVERIFY(refused > 1);
        QCOMPARE(inner.size(), 0);
        QCOMPARE(server.requests().size(), 1);
    }

    // A download that breaks goes on where it broke, and only where the server's reply is the
    // same video from that byte on: never a spliced or doubled byte, whatever the servers and
    // the caches before them make of the validators, the ranges and the codings.
    void aBrokenDownloadResumes_data()
    {
        QTest::addColumn<QStringList>("tries"); // how the server answers each try, in order
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QByteArray>("version"); // the video the file must hold
        QTest::addColumn<QStringList>("ranges"); // the Range each request carried
        QTest::addColumn<QByteArray>("ifRange"); // the If-Range of those that carried one
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("begins");            // work-begins the window saw
        QTest::addColumn<std::int64_t>("declared"); // the length the last of them declared
        const QString from10 = QStringLiteral("bytes=100000-");
        const QString from50 = QStringLiteral("bytes=500000-");
        const QString from99 = QStringLiteral("bytes=990000-");
        const QByteArray tag = "\"v1\"";
        const QByteArray date = VideoLastModified;
        const std::int64_t whole = 1000000;
        addBrokenDownloads(from10, from50, from99, tag, whole);
        addBusyServers(tag, whole);
        addMisfittingResumes(from50, tag, date, whole);
        addValidatorResumes(from50, tag, date, whole);
        addFirstRequestRanges(tag, whole);
        addCodedBodies(tag);
        addOddHeaders(tag, whole);
    }
    void aBrokenDownloadResumes()
    {
        QFETCH(QStringList, tries);
        QFETCH(bool, succeeds);
        QFETCH(QByteArray, version);
        QFETCH(QStringList, ranges);
        QFETCH(QByteArray, ifRange);
        QFETCH(int, connections);
        QFETCH(int, begins);
        QFETCH(std::int64_t, declared);
        const QByteArray first = servedVideo("v1");
        const QByteArray second = servedVideo("v2");
        std::atomic<int> tried{0};
        std::atomic<bool> replaced{false};
        // "moved" sends the request on to /mirror; "replaced-" in front serves the second
        // version from then on.
        LoopbackServer server([&](const ReceivedRequest& request) {
            QString how = tries.value(tried++, QStringLiteral("ok"));
            if (how == QLatin1String("moved")) {
                Reply moved;
                moved.status = 302;
                moved.header("Location", "/mirror");
                return moved;
            }
            if (how.startsWith(QLatin1String("replaced-"))) {
                replaced = true;
                how.remove(0, 9);
            }
            return videoReply(request, how, replaced ? second : first, replaced ? "v2" : "v1");
        });
        HttpClientOptions options = reaching(server);
        options.stallTimeout = std::chrono::seconds(1);
        Client client(options);
        Log log;
        log.attach(client);
        QTemporaryFile file;
        QVERIFY(file.open());
        QCOMPARE(!fails([&] { client.get(at("/video"), file.handle()); }), succeeds);

        QVERIFY(file.seek(0));
        const QByteArray held = file.readAll();
        if (succeeds) {
            QCOMPARE(QCryptographicHash::hash(held, QCryptographicHash::Sha256).toHex(),
                     QCryptographicHash::hash(version == "v2" ? second : first,
                                              QCryptographicHash::Sha256)
                         .toHex());
        } else {
            // What a failed GET leaves is part of one version, never of two.
            QVERIFY(first.startsWith(held) || second.startsWith(held));
        }
        const QList<ReceivedRequest> requests = server.requests();
        QStringList sent;
        for (const ReceivedRequest& request : requests) {
            sent.append(QString::fromLatin1(request.header("Range")));
            QCOMPARE(request.header("If-Range"),
                     request.header("Range").isEmpty() ? QByteArray() : ifRange);
            // Nothing else is added to the fixed set.
            QCOMPARE(request.headerNames(),
                     request.header("Range").isEmpty()
                         ? QByteArray("accept,accept-encoding,cache-control,content-type,host,"
                                      "pragma,user-agent")
                         : QByteArray("accept,accept-encoding,cache-control,content-type,host,"
                                      "if-range,pragma,range,user-agent"));
        }
        QCOMPARE(sent, ranges);
        QCOMPARE(server.connections(), connections);
        // The bar never goes back: one body read, its counts rising.
        for (qsizetype i = 1; i < log.work.size(); ++i)
            QVERIFY2(
                log.work[i] >= log.work[i - 1],
                qPrintable(QStringLiteral("%1 after %2").arg(log.work[i]).arg(log.work[i - 1])));
        QCOMPARE(log.workBegins.size(), begins);
        if (begins > 0)
            QCOMPARE(log.workBegins.last(), declared);
        if (succeeds)
            QCOMPARE(log.work.last(), std::int64_t(first.size()));
    }

    // A reply that ends its header early, frames its body in two ways, runs past its range,
    // names two validators or one from another file, a coding no one here decodes, a date
    // ahead of the local clock or a body without end: never a success with a wrong file, never
    // a byte of a wrong version kept, and nothing of a doubtful validator sent back.
    void aHostileReplyGetsNoFalseSuccess_data()
    {
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QByteArray>("holds"); // "A", "B", or empty when the GET fails
        QTest::addColumn<QStringList>("wire"); // each request's host, target, Range, If-Range
        QTest::addColumn<bool>("page");        // read as a page, not into the file
        QTest::addColumn<bool>("cutFile");     // another program cuts the file after the break
        const QString whole = QStringLiteral("site.example/video  ");
        const QString resumed = QStringLiteral("site.example/video bytes=150000- \"a1\"");
        addHostileReply("a resumed 206 whose header is cut", {"A:close@50", "206 header cut"}, true,
                        "A", {whole, resumed, resumed});
        addHostileReply("a 200 of its status line alone", {"status line only"}, true, "A",
                        {whole, whole});
        addHostileReply("a page whose header is cut", {"page header cut"}, true, "A",
                        {whole, whole}, true);
        for (const char* status : {"200", "206"}) {
            for (const char* framing :
                 {" chunked beside a length", " with a space before the colon",
                  " with a folded length"}) {
                const QByteArray name = status + QByteArray(framing);
                addHostileReply(name.constData(), {QString::fromLatin1(name)}, false, {}, {whole});
            }
        }
        addHostileReply("a resumed 206 that runs past its range",
                        {"A:close@50", "206 past its range"}, true, "A", {whole, resumed, whole});
        addHostileReply("a resumed 206 of two ETags", {"A:close@50", "206 of two ETags"}, true, "A",
                        {whole, resumed, whole});
        addHostileReply("a resume moved to another file of the same ETag",
                        {"A:close@50", "moved elsewhere", "B/a1:ok"}, true, "B",
                        {whole, resumed, "other.example/elsewhere  "});
        addHostileReply("an ETag with a CR", {"an ETag with a CR", "A:bare-ok"}, true, "A",
                        {whole, whole});
        addHostileReply("a body in zstd", {"A:zstd-ok"}, false, {}, {whole});
        addHostileReply("a Retry-After an hour ahead as its Date is", {"503 an hour ahead"}, true,
                        "A", {whole, whole});
        addHostileReply("a redirect of an endless body", {"302 of an endless body"}, true, "A",
                        {whole, "site.example/moved  "});
        addHostileReply("the file cut by another program", {"A:close@50"}, true, "A",
                        {whole, whole}, false, true);
    }
    void aHostileReplyGetsNoFalseSuccess()
    {
        QFETCH(QStringList, replies);
        QFETCH(bool, succeeds);
        QFETCH(QByteArray, holds);
        QFETCH(QStringList, wire);
        QFETCH(bool, page);
        QFETCH(bool, cutFile);
        const QByteArray a = servedVideo("a1", HostileSize);
        const QByteArray b = servedVideo("b2", HostileSize);
        std::atomic<int> tried{0};
        LoopbackServer server([&](const ReceivedRequest& request) {
            return hostileReply(replies.value(tried++, QStringLiteral("A:ok")), request, a, b);
        });
        HttpClientOptions options = reaching(server);
        options.connectTo += reaching(server, OtherSite).connectTo;
        Client client(options);
        Log log;
        log.attach(client);
        QTemporaryFile file;
        QVERIFY(file.open());
        bool cut = false;
        if (cutFile) {
            // Once the first try's bytes are all in, as another program would between tries.
            client.events.idle = [&] {
                if (!cut && !log.work.isEmpty() && log.work.last() >= HostileHalf)
                    cut = ::ftruncate(file.handle(), 0) == 0;
            };
        }
        QString text;
        QCOMPARE(!fails([&] {
            if (page)
                text = client.get(at("/video"));
            else
                client.get(at("/video"), file.handle());
        }),
                 succeeds);
        QCOMPARE(cut, cutFile);

        QVERIFY(file.seek(0));
        const QByteArray held = page ? text.toLatin1() : file.readAll();
        const auto sha = [](const QByteArray& bytes) {
            return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        };
        if (succeeds)
            QCOMPARE(sha(held), sha(holds == "A" ? a : b));
        else
            QVERIFY(a.startsWith(held) || b.startsWith(held));
        QStringList sent;
        for (const ReceivedRequest& request : server.requests())
            sent.append(QString::fromLatin1(request.header("Host") + request.target + ' ' +
                                            request.header("Range") + ' ' +
                                            request.header("If-Range")));
        QCOMPARE(sent, wire);
        // A body that is not kept is not read on: of the endless one, little went out.
        QVERIFY2(server.bytesSent() < 64 << 20, qPrintable(QString::number(server.bytesSent())));
    }

    // Every try starts at the address asked for: its redirects are followed again, with the
    // cookies they set, and the resumed range goes all the way.
    void aResumeFollowsTheRedirectsAgain()
    {
        const QByteArray video = servedVideo("v1");
        std::atomic<int> tried{0};
        LoopbackServer server([&](const ReceivedRequest& request) {
            if (request.target == "/video") {
                Reply moved;
                moved.status = 302;
                moved.header("Location", "/real").header("Set-Cookie", "hop=1; Path=/");
                return moved;
            }
            return videoReply(request, tried++ == 0 ? "close@50" : "ok", video, "v1");
        });
        Client client(reaching(server));
        QTemporaryFile file;
        QVERIFY(file.open());
        QVERIFY(!fails([&] { client.get(at("/video"), file.handle()); }));
        QVERIFY(file.seek(0));
        QCOMPARE(file.readAll(), video);
        const QList<ReceivedRequest> requests = server.requests();
        QStringList seen;
        for (const ReceivedRequest& request : requests)
            seen.append(QString::fromLatin1(request.target + ' ' + request.header("Range") + ' ' +
                                            request.header("Cookie")));
        // The range goes only where the file's bytes came from.
        QCOMPARE(seen, QStringList({"/video  ", "/real  hop=1", "/video  hop=1",
                                    "/real bytes=500000- hop=1"}));
    }

    // A page cut short is read again from its start.
    void aPageCutShortIsReadAgainWhole()
    {
        const QByteArray page = servedVideo("page");
        std::atomic<int> tried{0};
        LoopbackServer server([&](const ReceivedRequest& request) {
            return videoReply(request, tried++ == 0 ? "close@50" : "ok", page, "page");
        });
        Client client(reaching(server));
        Log log;
        log.attach(client);
        QString text;
        QVERIFY(!fails([&] { text = client.get(at("/page")); }));
        QCOMPARE(text, QString::fromLatin1(page));
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.requests().last().header("Range"), QByteArray());
        QCOMPARE(log.workBegins.size(), 1);
        for (qsizetype i = 1; i < log.work.size(); ++i)
            QVERIFY(log.work[i] >= log.work[i - 1]);
    }

    // What a resume from byte 500 of a video of 1,000 bytes makes of the reply to its range.
    void judgesTheReplyToAResume_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<QByteArray>("etag");         // the reply's
        QTest::addColumn<QByteArray>("lastModified"); // the reply's
        QTest::addColumn<bool>("coded");
        QTest::addColumn<bool>("byDate"); // the resume sent the date, the video had no ETag
        QTest::addColumn<std::int64_t>("have");
        QTest::addColumn<int>("verdict");
        const QByteArray tag = "\"a\"";
        const QByteArray date = VideoLastModified;
        const auto row = [&](const char* name, int status, const char* range, ResumedReply verdict,
                             const QByteArray& etag, const QByteArray& lastModified = {},
                             bool coded = false, bool byDate = false, std::int64_t have = 500) {
            QTest::newRow(name) << status << QByteArray(range) << etag << lastModified << coded
                                << byDate << have << int(verdict);
        };
        row("206 from the file's end", 206, "bytes 500-999/1000", ResumedReply::Append, tag);
        row("206, unit in capitals", 206, "BYTES 500-999/1000", ResumedReply::Append, tag);
        row("206 from earlier", 206, "bytes 499-999/1000", ResumedReply::Refuse, tag);
        row("206 from later", 206, "bytes 501-999/1000", ResumedReply::Refuse, tag);
        row("206 of another length", 206, "bytes 500-1000/1001", ResumedReply::Refuse, tag);
        row("206 of an unknown length", 206, "bytes 500-999/*", ResumedReply::Refuse, tag);
        row("206 past its length", 206, "bytes 500-1000/1000", ResumedReply::Refuse, tag);
        row("206 without a range", 206, "", ResumedReply::Refuse, tag);
        row("206 of a garbled range", 206, "bytes 500-x/1000", ResumedReply::Refuse, tag);
        row("206 of another ETag", 206, "bytes 500-999/1000", ResumedReply::Refuse, "\"b\"");
        row("206 of the weak ETag", 206, "bytes 500-999/1000", ResumedReply::Refuse, "W/\"a\"");
        row("206 without an ETag", 206, "bytes 500-999/1000", ResumedReply::Refuse, {}, date);
        row("206 coded", 206, "bytes 500-999/1000", ResumedReply::Refuse, tag, date, true);
        row("206 of the date", 206, "bytes 500-999/1000", ResumedReply::Append, {}, date, false,
            true);
        row("206 of another date", 206, "bytes 500-999/1000", ResumedReply::Refuse, {},
            OtherLastModified, false, true);
        row("206 without a date", 206, "bytes 500-999/1000", ResumedReply::Refuse, {}, {}, false,
            true);
        row("200", 200, "", ResumedReply::Replace, "\"b\"");
        row("416 while the file is short", 416, "bytes */1000", ResumedReply::Restart, tag);
        row("416 while the file is whole", 416, "bytes */1000", ResumedReply::Complete, tag, {},
            false, false, 1000);
        row("503", 503, "", ResumedReply::Other, {});
    }
    void judgesTheReplyToAResume()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentRange);
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, lastModified);
        QFETCH(bool, coded);
        QFETCH(bool, byDate);
        QFETCH(std::int64_t, have);
        QFETCH(int, verdict);
        const VideoValidators video{1000,
                                    byDate ? QByteArray() : QByteArray("\"a\""),
                                    VideoLastModified,
                                    VideoServedDate,
                                    true,
                                    false};
        QVERIFY(!ifRangeFor(video).isEmpty());
        const VideoValidators reply{-1, etag, lastModified, VideoServedDate, true, coded};
        QCOMPARE(int(judgeResumedReply(status, contentRange, reply, have, video)), verdict);
    }

    // A reply's header read one way only: what frames its body or validates the file is
    // refused or left unread wherever a second reader could take it otherwise.
    void readsTheReplyHeader_data()
    {
        QTest::addColumn<QList<QByteArray>>("fields"); // after "HTTP/1.1 200 OK"
        QTest::addColumn<bool>("ambiguous");
        QTest::addColumn<std::int64_t>("length");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("lastModified");
        QTest::addColumn<QByteArray>("undecodable");
        using Fields = QList<QByteArray>;
        const QByteArray date = VideoLastModified;
        const auto row = [](const char* name, const Fields& fields, bool ambiguous,
                            std::int64_t length, const QByteArray& etag = {},
                            const QByteArray& lastModified = {},
                            const QByteArray& undecodable = {}) {
            QTest::newRow(name) << fields << ambiguous << length << etag << lastModified
                                << undecodable;
        };
        row("plain", {"Content-Length: 5", "ETag: \"a\"", "Last-Modified: " + date}, false, 5,
            "\"a\"", date);
        row("no length", {"ETag:  \"a\"\t"}, false, -1, "\"a\"");
        row("a length that is no number", {"Content-Length: 5x"}, false, -1);
        row("Transfer-Encoding beside Content-Length",
            {"Transfer-Encoding: chunked", "Content-Length: 5"}, true, 5);
        row("Content-Length beside Transfer-Encoding",
            {"Content-Length: 5", "Transfer-Encoding: chunked"}, true, 5);
        row("the same length twice", {"Content-Length: 5", "content-length: 5"}, false, 5);
        row("two lengths", {"Content-Length: 5", "Content-Length: 6"}, true, -1);
        row("a space before the colon", {"Content-Length : 5"}, true, -1);
        row("a tab before the colon of another field", {"X-Note\t: 1"}, true, -1);
        row("a folded length", {"Content-Length:", " 5"}, true, -1);
        row("a folded ETag", {"ETag: \"a", "\t b\""}, true, -1, "\"a");
        row("a folded line that reads as a length", {"X-Pad: 1", " Content-Length: 5"}, true, -1);
        row("a folded line of another field", {"X-Pad: 1", " more", "Content-Length: 5"}, false, 5);
        row("a status line with a colon", {"HTTP/1.1 404 Not: Found", "Content-Length: 5"}, false,
            5);
        row("two ETags", {"ETag: \"b\"", "ETag: \"a\""}, false, -1);
        row("the same ETag twice", {"ETag: \"a\"", "ETag: \"a\""}, false, -1, "\"a\"");
        row("an ETag with a CR", {"ETag: \"x\rX-Injected: \"1\""}, false, -1);
        row("an ETag with a NUL", {QByteArray("ETag: \"a\0b\"", 12)}, false, -1);
        row("two dates",
            {"Last-Modified: " + date, "Last-Modified: " + QByteArray(OtherLastModified)}, false,
            -1);
        row("zstd", {"Content-Encoding: zstd"}, false, -1, {}, {}, "zstd");
        row("br after gzip", {"Content-Encoding: gzip", "Content-Encoding: BR"}, false, -1, {}, {},
            "br");
        row("gzip and deflate", {"Content-Encoding: x-gzip, deflate, identity"}, false, -1);
    }
    void readsTheReplyHeader()
    {
        QFETCH(QList<QByteArray>, fields);
        QFETCH(bool, ambiguous);
        QFETCH(std::int64_t, length);
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, lastModified);
        QFETCH(QByteArray, undecodable);
        ReplyHeader header;
        header.take("HTTP/1.1 200 OK\r\n");
        for (const QByteArray& field : fields) {
            header.take(field + "\r\n");
            QVERIFY(!header.ended());
        }
        header.take("\r\n");
        QVERIFY(header.ended());
        QCOMPARE(header.status(), 200);
        QCOMPARE(!header.ambiguity().empty(), ambiguous);
        QCOMPARE(header.length(), length);
        const VideoValidators video = header.validators();
        QCOMPARE(video.etag, etag);
        QCOMPARE(video.lastModified, lastModified);
        QCOMPARE(header.undecodableCoding(), undecodable);
        QCOMPARE(video.coded, fields.join().contains("Content-Encoding"));
    }

    void readsRetryAfter_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<std::int64_t>("seconds"); // -1: none
        const std::int64_t longest = std::chrono::seconds::max().count();
        QTest::newRow("seconds") << QByteArray("3") << std::int64_t(3);
        QTest::newRow("zero") << QByteArray(" 0 ") << std::int64_t(0);
        QTest::newRow("too many for any number") << QByteArray("99999999999999999999") << longest;
        QTest::newRow("a date 5 s ahead")
            << QByteArray("Thu, 17 Dec 2026 12:00:05 GMT") << std::int64_t(5);
        QTest::newRow("a date past")
            << QByteArray("Thu, 17 Dec 2026 11:00:00 GMT") << std::int64_t(0);
        QTest::newRow("an RFC 850 date 5 s ahead")
            << QByteArray("Thursday, 17-Dec-26 12:00:05 GMT") << std::int64_t(5);
        // A two-digit year more than 50 years ahead is of the century before.
        QTest::newRow("an RFC 850 date of 1994")
            << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT") << std::int64_t(0);
        QTest::newRow("an RFC 850 date of 2076")
            << QByteArray("Thursday, 17-Dec-76 12:00:00 GMT")
            << std::int64_t(QDateTime(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC)
                                .secsTo(QDateTime(QDate(2076, 12, 17), QTime(12, 0), Qt::UTC)));
        QTest::newRow("an asctime date 5 s ahead")
            << QByteArray("Thu Dec 17 12:00:05 2026") << std::int64_t(5);
        QTest::newRow("an asctime date of a day of one digit")
            << QByteArray("Fri Jan  1 12:00:00 2027") << std::int64_t(15 * 86400);
        QTest::newRow("a date of no such day")
            << QByteArray("Thu, 31 Nov 2026 12:00:05 GMT") << std::int64_t(-1);
        QTest::newRow("a date of no such month")
            << QByteArray("Thu, 17 Dek 2026 12:00:05 GMT") << std::int64_t(-1);
        QTest::newRow("negative") << QByteArray("-3") << std::int64_t(-1);
        QTest::newRow("words") << QByteArray("soon") << std::int64_t(-1);
        QTest::newRow("empty") << QByteArray() << std::int64_t(-1);
    }
    void readsRetryAfter()
    {
        QFETCH(QByteArray, value);
        QFETCH(std::int64_t, seconds);
        const QDateTime now(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC);
        const auto wait = retryAfterOf(value, now);
        QCOMPARE(wait ? std::int64_t(wait->count()) : -1, seconds);
    }

    // Only a reply that names its length and byte ranges, has an uncoded body and a validator
    // that can validate can be resumed.
    void resumesOnlyWithAValidator_data()
    {
        QTest::addColumn<std::int64_t>("length");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("lastModified");
        QTest::addColumn<QByteArray>("date");
        QTest::addColumn<bool>("ranges");
        QTest::addColumn<bool>("coded");
        QTest::addColumn<QByteArray>("ifRange");
        const QByteArray modified = "Wed, 16 Dec 2026 10:00:00 GMT";
        const QByteArray later = "Wed, 16 Dec 2026 10:00:01 GMT";
        const auto row = [](const char* name, std::int64_t length, const QByteArray& etag,
                            const QByteArray& lastModified, const QByteArray& date, bool ranges,
                            bool coded, const QByteArray& ifRange) {
            QTest::newRow(name) << length << etag << lastModified << date << ranges << coded
                                << ifRange;
        };
        row("strong ETag", 9, "\"a\"", modified, later, true, false, "\"a\"");
        row("an ETag with a space", 9, "\"a b\"", {}, later, true, false, {});
        row("an ETag with a quote inside", 9, "\"a\"b\"", {}, later, true, false, {});
        row("weak ETag beside a date", 9, "W/\"a\"", modified, later, true, false, {});
        row("weak ETag alone", 9, "W/\"a\"", {}, later, true, false, {});
        row("a date a second before Date", 9, {}, modified, later, true, false, modified);
        row("a date a year before Date", 9, {}, modified, VideoServedDate, true, false, modified);
        row("a date equal to Date", 9, {}, modified, modified, true, false, {});
        row("a date after Date", 9, {}, later, modified, true, false, {});
        row("a date and no Date", 9, {}, modified, {}, true, false, {});
        row("a date and an unreadable Date", 9, {}, modified, "tomorrow", true, false, {});
        row("a coded body", 9, "\"a\"", modified, later, true, true, {});
        row("no length", -1, "\"a\"", modified, later, true, false, {});
        row("no byte ranges", 9, "\"a\"", modified, later, false, false, {});
    }
    void resumesOnlyWithAValidator()
    {
        QFETCH(std::int64_t, length);
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, lastModified);
        QFETCH(QByteArray, date);
        QFETCH(bool, ranges);
        QFETCH(bool, coded);
        QFETCH(QByteArray, ifRange);
        QCOMPARE(ifRangeFor({length, etag, lastModified, date, ranges, coded}), ifRange);
    }

    void statusLineDropsOnePeriod_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Connected.") << "Connected."
                                    << "Connected";
        QTest::newRow("three periods") << "Wait..."
                                       << "Wait..";
        QTest::newRow("none") << "Resolving"
                              << "Resolving";
        QTest::newRow("empty") << ""
                               << "";
    }
    void statusLineDropsOnePeriod()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(statusLineText(text), shown);
    }

    void percentOfTheDownload_data()
    {
        QTest::addColumn<std::int64_t>("length");
        QTest::addColumn<std::int64_t>("count");
        QTest::addColumn<int>("percent"); // -1: nothing shown
        QTest::newRow("2048: 1023") << std::int64_t(2048) << std::int64_t(1023) << 0;
        QTest::newRow("2048: 1024") << std::int64_t(2048) << std::int64_t(1024) << 50;
        QTest::newRow("2048: 2047") << std::int64_t(2048) << std::int64_t(2047) << 50;
        QTest::newRow("2048: 2048") << std::int64_t(2048) << std::int64_t(2048) << 100;
        QTest::newRow("1 MiB: half") << std::int64_t(1048576) << std::int64_t(524288) << 50;
        QTest::newRow("1 MiB: 32 KiB") << std::int64_t(1048576) << std::int64_t(32768) << 3;
        QTest::newRow("1000 bytes") << std::int64_t(1000) << std::int64_t(1000) << -1;
        QTest::newRow("no body begun") << std::int64_t(0) << std::int64_t(5000) << -1;
        QTest::newRow("none declared") << std::int64_t(-1) << std::int64_t(50 << 20) << -1;
        // Beyond 4 GiB the length is held whole, not cut to its low 32 bits.
        QTest::newRow("6 GiB: 3 GiB") << (std::int64_t(6) << 30) << (std::int64_t(3) << 30) << 50;
    }
    void percentOfTheDownload()
    {
        QFETCH(std::int64_t, length);
        QFETCH(std::int64_t, count);
        QFETCH(int, percent);
        QCOMPARE(downloadPercent(length, count).value_or(-1), percent);
    }
};

QTEST_GUILESS_MAIN(HttpTest)
#include "tst_http.moc"
