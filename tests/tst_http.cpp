// The HTTP client against a real server on 127.0.0.1.

#include "tests/support/LoopbackServer.h"
#include "web/HttpClient.h"
#include "web/TransferFeedback.h"
#include "web/VideoPage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include <chrono>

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

// A client with every request value set and redirects followed, as the window sets it up.
struct Client : HttpClient
{
    explicit Client(HttpClientOptions options = {}) : HttpClient(std::move(options))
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
        const QStringList connecting{"Resolving hostname site.example.",
                                     "Connecting to 127.0.0.1.", "Connected."};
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
        QCOMPARE(log.statuses, QStringList({"Connecting to 127.0.0.1."}));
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
        // Counted from the last byte of the burst, not from an average speed that the burst
        // keeps high for seconds.
        QVERIFY2(clock.elapsed() >= 2000 && clock.elapsed() < 4000,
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
