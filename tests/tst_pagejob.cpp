// A watch-page job through the real window, a loopback video site and the real converter.

#include "tests/support/FlvFixture.h"
#include "tests/support/JobStateView.h"
#include "tests/support/LaunchedJobLines.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestFiles.h"
#include "ui/OzmiraForm.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>

namespace {

// Ends in a slash because file names are appended to it directly, as with the converter copied in
// aConverterThatCannotStartLeavesNoVideo.
const QString RealDir = QStringLiteral(OZMIRA_BIN_DIR "/");
// Only a name: openWindow maps it with port 80 to the loopback server, so nothing here is looked
// up on a real network.
const QByteArray Host = "video.example";
const QString Root = QStringLiteral("http://video.example");
const QString PageUrl = Root + QStringLiteral("/watch?v=abcdefghijk");
const QByteArray Id = "abcdefghijk";
// The value the page hands out as "t"; serve() answers the video only when the request quotes this
// exact token with Id, and anything else gets a 404.
const QByteArray Token = "vjVQa1PpcFN4HP2O4XvUCVeZfIeMuaXZ";

// Builds the smallest page the window must parse: a swfArgs object holding video_id and t among
// other fields. Tests pass another id or token to get pages the window has to refuse.
QByteArray watchPage(const QByteArray& id = Id, const QByteArray& token = Token)
{
    return "<html>\r\n<head><title>A video</title></head>\r\n<script>\n"
           "var swfArgs = {\"video_id\": \"" +
           id + "\", \"l\": 20, \"t\": \"" + token +
           "\", \"hl\": \"en\"};\n</script>\r\n</html>\r\n";
}

// What the loopback site serves; set by a test before its job starts.
struct Site
{
    // Every field starts as an ordinary working site; a test copies currentSite(), changes what it
    // needs and hands it back with setSite().
    QByteArray page = watchPage();
    int pageStatus = 200;
    QByteArray video;
    int videoStatus = 200;
    // Copied to Reply::stallAfter; tests set a byte count, such as half the video or 20000, to
    // hold the body at that point.
    std::int64_t videoStallAfter = -1;
    // Declares twice the real length, so the connection ends with the body short of its declared
    // length.
    bool cutVideoShort = false;
    bool videoChunked = false; // no length declared
    // Chunk size for the video body; closingDuringTheDownloadEndsTheJob sets 1 to send 16 MiB one
    // byte at a time.
    std::int64_t videoChunkSize = 1 << 20;
    // Extra header lines written into the video reply; the failure rows use them for folded or
    // colon-bearing lines that look like a status line.
    QList<QByteArray> videoRawLines;
    // Trailer lines sent after a chunked body; they take effect only together with videoChunked.
    QList<QByteArray> videoTrailers;
    // When set, the page reply carries it as Set-Cookie, attributes included.
    QByteArray cookie;
    // How a server that resumes answers each request for the video in turn (videoReply()'s
    // words); none: as the fields above say. "replaced-" in front serves `newVideo` from then
    // on, as version "v2".
    QStringList videoTries;
    // Must match `video` in length for the replaced test, as that test checks.
    QByteArray newVideo;
};

} // namespace

class PageJobTest : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QTemporaryDir temp; // the window's temporary folder
    ScriptedDialogs dialogs;
    // Guards `site`: serve() reads it from the server's callback through currentSite() while tests
    // replace it through setSite(), and the lock keeps each copy whole.
    std::mutex siteMutex;
    Site site;
    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<TOzmiraForm> form;
    // Folded in the feedback callback of openWindow: a line equal to the previous one is not added
    // again.
    QStringList statusLines; // as the transfer feedback left them, repeats folded
    // Unlike statusLines, it gets one entry per feedback call, repeats included, so it shows
    // whether the bar ever went back or stayed at 0.
    QList<int> transferBar;  // the bar's position after each of those
    // Every nonzero value the bar took, so its first entry is the first real step of progress.
    QList<int> barValues;

    // Counts only requests served through videoTries and picks each one's word; atomic because
    // serve() and the tests both touch it. openWindow sets it back to 0.
    std::atomic<int> videoRequests{0};
    // Sticky: once a "replaced-" word has been served, every later try serves newVideo as "v2".
    std::atomic<bool> videoReplaced{false};

    // Returns a copy so that serve() works on one snapshot even if a test changes the site
    // mid-request.
    Site currentSite()
    {
        std::lock_guard lock(siteMutex);
        return site;
    }
    void setSite(Site changed)
    {
        std::lock_guard lock(siteMutex);
        site = std::move(changed);
    }

    // Routes by request target: any /watch?v= page, the one video URL built from Id and Token, or
    // 404. With videoTries set, the video goes through videoReply() and the plain fields below are
    // bypassed.
    Reply serve(const ReceivedRequest& request)
    {
        const Site now = currentSite();
        Reply reply;
        if (request.target.startsWith("/watch?v=")) {
            reply.status = now.pageStatus;
            reply.body = now.page;
            reply.header("Content-Type", "text/html; charset=utf-8");
            if (!now.cookie.isEmpty())
                reply.header("Set-Cookie", now.cookie);
        } else if (request.target == "/get_video?video_id=" + Id + "&t=" + Token &&
                   !now.videoTries.isEmpty()) {
            // Post-increment, so the first video request reads word 0. Past the list value() gives
            // "ok": with {"close@30", "close@70"} tries 0 and 1 break and try 2 is whole.
            const int tried = videoRequests++;
            QString how = now.videoTries.value(tried, QStringLiteral("ok"));
            // "replaced-ignoring-ok" leaves "ignoring-ok" once its 9-character prefix is removed,
            // and sets videoReplaced for this try and all later ones.
            if (how.startsWith(QLatin1String("replaced-"))) {
                videoReplaced = true;
                how.remove(0, 9);
            }
            // The version string is what the tests later expect back in If-Range, e.g. "\"v1\"" on
            // the resume.
            reply = videoReply(request, how, videoReplaced ? now.newVideo : now.video,
                               videoReplaced ? "v2" : "v1");
        } else if (request.target == "/get_video?video_id=" + Id + "&t=" + Token) {
            reply.status = now.videoStatus;
            reply.body = now.video;
            reply.header("Content-Type", "video/x-flv");
            reply.stallAfter = now.videoStallAfter;
            if (now.cutVideoShort)
                reply.declaredLength = now.video.size() * 2;
            if (now.videoChunked)
                reply.framing = Reply::Framing::Chunked;
            reply.chunkSize = now.videoChunkSize;
            reply.rawLines = now.videoRawLines;
            reply.trailers = now.videoTrailers;
        } else {
            // Also reached by a video request with any other id or token.
            reply.status = 404;
        }
        return reply;
    }

    // The window; its HTTP client's tries follow each other quickly unless `realPauses`.
    void openWindow(std::function<std::uint32_t()> tickCount = systemTickCount,
                    const QString& appDir = RealDir, bool realPauses = false)
    {
        // Everything recorded by an earlier window is dropped, so each test reads only its own
        // dialogs, lines and bar values.
        dialogs = ScriptedDialogs();
        statusLines.clear();
        transferBar.clear();
        barValues.clear();
        FormSetup setup;
        setup.appDir = appDir;
        setup.settings.VideoSiteRoot = Root;
        // Points the site's host on port 80 at the loopback port, so every address under Root
        // reaches serve().
        setup.http.connectTo = {
            QString::fromLatin1(Host + ":80:127.0.0.1:" + QByteArray::number(server->port()))};
        // With 10 ms pauses the retry tests finish quickly; closingDuringAPauseEndsTheJobAtOnce
        // passes realPauses to keep the server's own pause.
        if (!realPauses)
            setup.http.retryPauses.fill(std::chrono::milliseconds(10));
        // Tests pass a fixed count to make the temporary name predictable, as in
        // anEntryAtTheTemporaryNameTakesTheNextName.
        setup.tickCount = std::move(tickCount);
        // Reset before the window exists, so no request of this test's job can come before it.
        videoRequests = 0;
        videoReplaced = false;
        form = std::make_unique<TOzmiraForm>(dialogs, setup);
        form->show();
        // Waits for the window to be shown before tests click it or close it.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Records the bar's value together with each feedback line, even a repeated one, so the
        // bar can be checked against the status line of the moment.
        JobStateView::watchTransferFeedback(*form, [this](const QString& line) {
            if (statusLines.isEmpty() || statusLines.last() != line)
                statusLines.append(line);
            transferBar.append(bar()->value());
        });
        // Zeros are skipped, so barValues.first() is the first step the download made.
        connect(bar(), &QProgressBar::valueChanged, this, [this](int value) {
            if (value != 0)
                barValues.append(value);
        });
    }

    QProgressBar* bar() { return form->findChild<QProgressBar*>(QStringLiteral("ProgressBar")); }
    QPushButton* convertButton()
    {
        return form->findChild<QPushButton*>(QStringLiteral("ConvertButton"));
    }
    QString status()
    {
        return form->findChild<QGroupBox*>(QStringLiteral("ProgressGroupBox"))->title();
    }
    QStringList tempFiles()
    {
        // System is included so that FIFOs, sockets and dangling links left in the folder count as
        // leftovers too; folders are not listed.
        return QDir(temp.path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    }

    // Types the page address and presses Convert: the page and the video are read before the
    // click returns.
    void convert(const QString& output, const QString& page = PageUrl)
    {
        // The click is synchronous: the window reads the page and the video before mouseClick
        // returns, and only the conversion runs on afterwards.
        form->findChild<QLineEdit*>(QStringLiteral("SourceEdit"))->setText(page);
        form->findChild<QLineEdit*>(QStringLiteral("OutputEdit"))->setText(output);
        QTest::mouseClick(convertButton(), Qt::LeftButton);
    }
    bool waitForMessage()
    {
        // Waits up to 60 s for the first dialog the scripted dialogs record.
        return QTest::qWaitFor([this] { return !dialogs.messages.isEmpty(); }, 60000);
    }
    // The job ended with its success message and the video's 6 s of audio.
    void expectConverted(const QString& output)
    {
        // Apart from the exact success message, the MP3 is decoded and must last 6 s within 0.1 s,
        // the length of the fixture video.
        QVERIFY(waitForMessage());
        QCOMPARE(dialogs.messages,
                 QList<ShownMessage>(
                     {{MessageKind::Information, "Convert to \"" + output + "\" successfuly."}}));
        const DecodedAudio mp3 = decodeAudio(output.toStdString());
        QVERIFY2(mp3.error.empty(), mp3.error.c_str());
        QVERIFY(std::abs(mp3.seconds() - 6) < 0.1);
    }
    // Checks that the job failed with exactly one error and the window is idle again: button
    // enabled, group title back to "Progress", no busy cursor and no converter process.
    void expectFailure(const QString& text)
    {
        QCOMPARE(dialogs.messages, QList<ShownMessage>({{MessageKind::Error, text}}));
        QVERIFY(convertButton()->isEnabled());
        QCOMPARE(status(), QStringLiteral("Progress"));
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QCOMPARE(JobStateView{*form}.processId(), 0);
    }

private slots:
    void initTestCase()
    {
        // The window's temporary folder, so that what a job leaves there shows.
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        // Made before any window, since openWindow() reads its port.
        server = std::make_unique<LoopbackServer>(
            [this](const ReceivedRequest& request) { return serve(request); });
        const QString flv = work.filePath(QStringLiteral("video.flv"));
        // writeFlv returns an error text, empty on success; the 6 s fixture is what
        // expectConverted measures against.
        QVERIFY(writeFlv(flv.toStdString(), flvOf(FixtureAudio::Mp3, true, 6)).empty());
        QFile file(flv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        Site first;
        first.video = file.readAll();
        setSite(first);
    }
    // Runs after each test: the window is destroyed first so its job ends before the site changes,
    // then the site is reset while keeping the fixture video.
    void cleanup()
    {
        form.reset();
        Site reset;
        reset.video = currentSite().video;
        setSite(reset);
        // A test that fails midway can leave busy cursors pushed; popping them all keeps
        // expectFailure's null-cursor check valid for the next test.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
        for (const QString& name : tempFiles())
            QFile::remove(temp.filePath(name));
    }

    void convertsTheVideoOfAWatchPage()
    {
        openWindow();
        const QString output = work.filePath(QStringLiteral("page.mp3"));
        // The server's log spans every test, so each test reads only the requests made after this
        // count.
        const int requestsBefore = int(server->requests().size());
        convert(output);
        // Handed over: the window is busy with the probe run on the downloaded video.
        QVERIFY(dialogs.messages.isEmpty());
        // Read right after the click while the conversion runs: the parsed id and token, the video
        // URL built from Root, the temporary file named after the id in TMPDIR and used as the
        // source, and the declared length.
        const JobStateView state{*form};
        QCOMPARE(state.videoId(), QString::fromLatin1(Id));
        QCOMPARE(state.videoToken(), QString::fromLatin1(Token));
        QCOMPARE(state.videoUrl(), Root + "/get_video?video_id=" + Id + "&t=" + Token);
        QCOMPARE(state.tempVideoFile(), temp.filePath(QStringLiteral("abcdefghijk.flv")));
        QCOMPARE(state.sourceFile(), state.tempVideoFile());
        QCOMPARE(state.contentLength(), currentSite().video.size());
        QVERIFY(!convertButton()->isEnabled());
        QCOMPARE(status(), "Convert to \"" + output + "\" ...");

        expectConverted(output);
        // After success the temporary video is gone and the button is usable again.
        QVERIFY(tempFiles().isEmpty());
        QVERIFY(convertButton()->isEnabled());

        // The status line went from "Download" through the connection to the percentage.
        QCOMPARE(statusLines.mid(0, 4),
                 QStringList({"Resolving hostname video.example", "Connecting to 127.0.0.1",
                              "Connected", "Download"}));
        // During the download the bar rose to 100 by the declared length.
        QCOMPARE(transferBar.last(), 100);
        // A first step below 100 shows the bar rose in several steps, not in one jump at the end.
        QVERIFY2(barValues.first() < 100, qPrintable(QString::number(barValues.first())));

        // The requests carried the program's header set, nothing more.
        const QList<ReceivedRequest> requests = server->requests().mid(requestsBefore);
        // One page request and one video request, no retries.
        QCOMPARE(requests.size(), 2);
        for (const ReceivedRequest& request : requests) {
            // headerNames() gives the full set, so any added or missing header fails the
            // comparison.
            QCOMPARE(request.headerNames(), QByteArray("accept,accept-encoding,cache-control,"
                                                       "content-type,host,pragma,user-agent"));
            QCOMPARE(request.header("Host"), Host);
            QCOMPARE(request.header("User-Agent"),
                     QByteArray("Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)"));
            QCOMPARE(request.header("Content-Type"),
                     QByteArray("application/x-www-form-urlencoded"));
            QCOMPARE(request.header("Accept"), QByteArray("*/*"));
            QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
            QCOMPARE(request.header("Pragma"), QByteArray("no-cache"));
            QCOMPARE(request.header("Cache-Control"), QByteArray("no-cache"));
        }
        // Both over one connection.
        QCOMPARE(requests[0].connection, requests[1].connection);
    }

    void aVideoOfNoDeclaredLengthShowsOnlyTheWord()
    {
        // A chunked reply declares no length, so the job cannot compute a percentage.
        Site chunked = currentSite();
        chunked.videoChunked = true;
        setSite(chunked);
        openWindow();
        const QString output = work.filePath(QStringLiteral("chunked.mp3"));
        convert(output);
        // -1 is how the job records a length that was never declared.
        QCOMPARE(JobStateView{*form}.contentLength(), -1);
        QCOMPARE(statusLines.last(), QStringLiteral("Download"));
        // More than three entries shows feedback kept coming during the download, and every entry
        // must leave the bar at 0.
        QVERIFY(transferBar.size() > 3);
        QVERIFY(std::all_of(transferBar.begin(), transferBar.end(), [](int v) { return v == 0; }));
        QVERIFY(waitForMessage());
        QCOMPARE(dialogs.messages.first().kind, MessageKind::Information);
    }

    // A download that breaks twice goes on from where it broke each time, and the job
    // converts the whole video; the bar never goes back.
    void aDownloadThatBreaksTwiceResumesAndConverts()
    {
        Site breaking = currentSite();
        // Each word is handed to videoReply(): the first two tries break, the third is whole.
        breaking.videoTries = {QStringLiteral("close@30"), QStringLiteral("close@70")};
        setSite(breaking);
        openWindow();
        const int before = int(server->requests().size());
        const QString output = work.filePath(QStringLiteral("resumed.mp3"));
        convert(output);
        expectConverted(output);

        const QList<ReceivedRequest> requests = server->requests().mid(before);
        // Index 0 is the page, 1 the first video try, 2 and 3 the resumes.
        QCOMPARE(requests.size(), 4); // the page, and the video three times
        const std::int64_t size = currentSite().video.size();
        // Each resume starts where the last try broke: for a 1000-byte video, "bytes=300-" and
        // then "bytes=700-".
        QCOMPARE(requests[2].header("Range"), "bytes=" + QByteArray::number(size * 30 / 100) + '-');
        QCOMPARE(requests[3].header("Range"), "bytes=" + QByteArray::number(size * 70 / 100) + '-');
        // The second resume names the version the first reply carried, so a changed video would
        // not be spliced onto the old bytes.
        QCOMPARE(requests[3].header("If-Range"), QByteArray("\"v1\""));
        // Still the whole video's length, not the length of the last partial reply.
        QCOMPARE(JobStateView{*form}.contentLength(), size);
        QVERIFY2(std::is_sorted(transferBar.begin(), transferBar.end()),
                 qPrintable(QString::number(transferBar.size())));
        QCOMPARE(transferBar.last(), 100);
        // Each new connection shows as any connection does.
        QCOMPARE(statusLines.count(QStringLiteral("Connected")), 3);
        QVERIFY(tempFiles().isEmpty());
    }

    // A server (or a cache before it) that ignores If-Range answers the resume with a 206 of
    // the video as it has changed since: the window converts the whole new video, never one
    // spliced of both.
    void aResumeAnsweredByAnotherVersionConvertsTheNewVideoWhole()
    {
        Site changing = currentSite();
        // The first try breaks at half; the resume is answered by a server that ignores If-Range
        // and sends the new video as "v2".
        changing.videoTries = {QStringLiteral("close@50"), QStringLiteral("replaced-ignoring-ok")};
        const QString flv = work.filePath(QStringLiteral("new.flv"));
        FlvFixtureOptions programme = flvOf(FixtureAudio::Mp3, true, 6);
        // Same length and format but a different signal, so the new bytes differ from the old.
        programme.signal = FixtureSignal::Programme;
        QVERIFY(writeFlv(flv.toStdString(), programme).empty());
        QFile newFile(flv);
        QVERIFY(newFile.open(QIODevice::ReadOnly));
        changing.newVideo = newFile.readAll();
        // Of the same length, or the 206 would be refused for its length alone.
        QCOMPARE(changing.newVideo.size(), changing.video.size());
        // Confirms the two versions differ, so the hash check below can tell them apart.
        QVERIFY(changing.newVideo != changing.video);
        setSite(changing);
        openWindow();
        const int before = int(server->requests().size());
        const QString output = work.filePath(QStringLiteral("changed.mp3"));
        convert(output);
        // The click returns once the video is in; the converter works on it.
        QFile video(JobStateView{*form}.tempVideoFile());
        QVERIFY(video.open(QIODevice::ReadOnly));
        QCOMPARE(QCryptographicHash::hash(video.readAll(), QCryptographicHash::Sha256).toHex(),
                 QCryptographicHash::hash(changing.newVideo, QCryptographicHash::Sha256).toHex());
        expectConverted(output);
        QVERIFY(tempFiles().isEmpty());

        // The page, the video, its resume, and the whole video again.
        const QList<ReceivedRequest> requests = server->requests().mid(before);
        QCOMPARE(requests.size(), 4);
        // The first try broke at half, so the resume asks from size / 2 onward.
        const QByteArray half = QByteArray::number(changing.video.size() / 2);
        QCOMPARE(requests[1].header("Range"), QByteArray());
        QCOMPARE(requests[2].header("Range"), "bytes=" + half + '-');
        QCOMPARE(requests[2].header("If-Range"), QByteArray("\"v1\""));
        // The last request asks again for the whole video, with neither Range nor If-Range.
        QCOMPARE(requests[3].header("Range"), QByteArray());
        QCOMPARE(requests[3].header("If-Range"), QByteArray());
    }

    // A resume whose 206 closes before its header ends is a broken try like any other: the
    // window converts the whole video, never the half the file held.
    void aResumeWhoseHeaderIsCutConvertsTheWholeVideo()
    {
        Site cutting = currentSite();
        // The resume's header is cut off before it ends; the try after it is whole.
        cutting.videoTries = {QStringLiteral("close@50"), QStringLiteral("cuthead-ok")};
        setSite(cutting);
        openWindow();
        const int before = int(server->requests().size());
        const QString output = work.filePath(QStringLiteral("cuthead.mp3"));
        convert(output);
        QFile video(JobStateView{*form}.tempVideoFile());
        QVERIFY(video.open(QIODevice::ReadOnly));
        // The file must match the original video exactly, not keep the half the first try left in
        // it.
        QCOMPARE(QCryptographicHash::hash(video.readAll(), QCryptographicHash::Sha256).toHex(),
                 QCryptographicHash::hash(cutting.video, QCryptographicHash::Sha256).toHex());
        expectConverted(output);
        QVERIFY(tempFiles().isEmpty());

        // The page, the video, the resume whose header was cut, and the resume again.
        const QList<ReceivedRequest> requests = server->requests().mid(before);
        QCOMPARE(requests.size(), 4);
        const QByteArray half = "bytes=" + QByteArray::number(cutting.video.size() / 2) + '-';
        QCOMPARE(requests[2].header("Range"), half);
        // Both resumes ask from the same half, since the cut try added no bytes.
        QCOMPARE(requests[3].header("Range"), half);
        QCOMPARE(requests[3].header("If-Range"), QByteArray("\"v1\""));
    }

    // Closing the window while a download waits to try again ends the job at once, without a
    // word and without a file left.
    void closingDuringAPauseEndsTheJobAtOnce()
    {
        Site busy = currentSite();
        // One try answered with 503 and a 10 s wait, passed to videoReply() as it stands.
        busy.videoTries = {QStringLiteral("503:10")};
        setSite(busy);
        // Real pauses, so the window really waits the 10 s the server asked for.
        openWindow(systemTickCount, RealDir, true);
        bool closing = false;
        bool pauseOver = false;
        // Fires on the first feedback after the video has been requested once; closing guards
        // against arming the timers twice.
        JobStateView::watchTransferFeedback(*form, [&](const QString&) {
            if (videoRequests > 0 && !closing) {
                closing = true;
                // Marks the end of the 10 s the server asked for, counted from its request.
                QTimer::singleShot(std::chrono::seconds(10), form.get(), [&] { pauseOver = true; });
                // Closes 100 ms in, well inside the pause, so the close lands while the window
                // waits to retry.
                QTimer::singleShot(100, form.get(), [this] { form->close(); });
            }
        });
        const QString output = work.filePath(QStringLiteral("closed.mp3"));
        convert(output);
        // The job has ended when the click returns, before the pause's end.
        QVERIFY(closing);
        // The 10 s mark has not passed, so the close did not wait out the pause.
        QVERIFY(!pauseOver);
        QVERIFY(!form->isVisible());
        QCOMPARE(JobStateView{*form}.processId(), 0);
        QVERIFY(!JobStateView{*form}.timerActive());
        QVERIFY(dialogs.messages.isEmpty());
        // The retry never went out.
        QCOMPARE(videoRequests.load(), 1);
        QVERIFY(tempFiles().isEmpty());
        QVERIFY(!QFile::exists(output));
    }

    // A logout's SIGTERM, a Ctrl+C or a closed terminal to the program during a page job ends
    // it cleanly: the converter ended, the temporary video deleted and no partial MP3, as
    // when the job fails; then the program dies of the signal.
    void aSignalEndsTheJobLeavingNothing_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("duringTheDownload");
        QTest::newRow("SIGTERM during the download") << SIGTERM << true;
        QTest::newRow("SIGTERM during the conversion") << SIGTERM << false;
        QTest::newRow("SIGINT during the download") << SIGINT << true;
        QTest::newRow("SIGHUP during the conversion") << SIGHUP << false;
    }
    void aSignalEndsTheJobLeavingNothing()
    {
        QFETCH(int, signal);
        QFETCH(bool, duringTheDownload);
        // Restores the site as it was; otherwise cleanup() would keep this row's 600 s video for
        // every later test.
        const auto restore = qScopeGuard([this, before = currentSite()] { setSite(before); });
        Site changed = currentSite();
        if (duringTheDownload) {
            // The server holds the body at half, keeping the job downloading until the signal
            // arrives.
            changed.videoStallAfter = changed.video.size() / 2;
        } else {
            // Long enough to be caught converting.
            const QString flv = work.filePath(QStringLiteral("long.flv"));
            // A 600 s video, so the conversion is still running when the signal is sent.
            QVERIFY(writeFlv(flv.toStdString(), flvOf(FixtureAudio::Mp3, false, 600)).empty());
            QFile file(flv);
            QVERIFY(file.open(QIODevice::ReadOnly));
            changed.video = file.readAll();
        }
        setSite(changed);
        const QString output = work.filePath(QStringLiteral("signalled.mp3"));
        // A file from an earlier row would make the final check meaningless.
        QFile::remove(output);

        // The job runs in a separate process, since the signal kills the program; launch_job gets
        // the app folder, site root, host mapping, page and output, with TMPDIR and an offscreen
        // display.
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temp.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.start(
            QStringLiteral(OZMIRA_TOOLS_DIR "/launch_job"),
            {RealDir, Root,
             QString::fromLatin1(Host + ":80:127.0.0.1:" + QByteArray::number(server->port())),
             PageUrl, output});
        LaunchedJobLines lines;
        const QList<qint64>& runs = lines.runs;
        const QString& said = lines.said;
        const auto read = [&] { return lines.read(program); };
        const QString video = temp.filePath(QStringLiteral("abcdefghijk.flv"));
        // Part of the video downloaded; or the MP3 being written.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         // In the conversion case it waits for both reported runs and for the MP3
                         // to have bytes, so the signal hits a converter that is writing.
                         return read() || (duringTheDownload
                                               ? QFileInfo(video).size() > 0
                                               : runs.size() == 2 && QFileInfo(output).size() > 0);
                     },
                     60000),
                 qPrintable(said));
        QVERIFY2(program.state() == QProcess::Running, qPrintable(said));
        // No run before the video is complete; two once the conversion is under way.
        QCOMPARE(runs.size(), duringTheDownload ? 0 : 2);
        ::kill(static_cast<pid_t>(program.processId()), signal);
        QVERIFY(program.waitForFinished(30000));
        read();
        // A death by signal: QProcess reports a crash with the signal number as the exit code.
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QCOMPARE(program.exitCode(), signal);
        // No dialog text reached the output, so the signal ended the job without a message.
        QVERIFY2(!said.contains(QLatin1String("message")), qPrintable(said));
        // Each process the job started is gone from /proc, so none outlived the program.
        for (qint64 run : std::as_const(runs))
            QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(run)));
        QCOMPARE(tempFiles(), QStringList());
        QVERIFY(!QFile::exists(output));
    }

    void aCookieOfThePageGoesWithTheVideoAndTheNextJob()
    {
        Site withCookie = currentSite();
        // Path is an attribute, so only the name and value should travel with later requests.
        withCookie.cookie = "session=s3cr3t; Path=/";
        setSite(withCookie);
        openWindow();
        const int before = int(server->requests().size());
        convert(work.filePath(QStringLiteral("first.mp3")));
        QVERIFY(waitForMessage());
        dialogs.messages.clear();
        convert(work.filePath(QStringLiteral("second.mp3")));
        QVERIFY(waitForMessage());
        const QList<ReceivedRequest> requests = server->requests().mid(before);
        // Page and video for each of the two jobs.
        QCOMPARE(requests.size(), 4);
        // The first page request comes before any cookie was set.
        QCOMPARE(requests[0].header("Cookie"), QByteArray());
        QCOMPARE(requests[1].header("Cookie"), QByteArray("session=s3cr3t"));
        // Index 2 is the second job's page: the cookie stays with the window from one job to the
        // next.
        QCOMPARE(requests[2].header("Cookie"), QByteArray("session=s3cr3t"));
    }

    void aPageThatCannotBeReadEndsWithMessageA()
    {
        Site missing = currentSite();
        missing.pageStatus = 404;
        setSite(missing);
        openWindow();
        convert(work.filePath(QStringLiteral("a.mp3")));
        // A 404 page ends the job with message A.
        expectFailure("Can't read YouTube webpage \"" + PageUrl + "\".");
        // The output's name is free again.
        QVERIFY(!QFile::exists(work.filePath(QStringLiteral("a.mp3"))));
        QVERIFY(tempFiles().isEmpty());
        // No temporary file was named, so nothing at that name is deleted later.
        QVERIFY(JobStateView{*form}.tempVideoFile().isEmpty());
    }

    void aPageWithoutUsableFieldsEndsWithMessageB_data()
    {
        QTest::addColumn<QByteArray>("page");
        // Each row is refused before any video request: no fields, no bytes at all, a token other
        // than the expected one, or an identifier that holds a path separator.
        QTest::newRow("no fields") << QByteArray("<html>nothing here</html>");
        QTest::newRow("empty page") << QByteArray();
        QTest::newRow("no token") << watchPage(Id, "short");
        QTest::newRow("a slash in the identifier") << watchPage("abc/../defgh");
        QTest::newRow("a backslash in the identifier") << watchPage("abc\\\\defghij");
    }
    void aPageWithoutUsableFieldsEndsWithMessageB()
    {
        QFETCH(QByteArray, page);
        Site changed = currentSite();
        changed.page = page;
        setSite(changed);
        openWindow();
        convert(work.filePath(QStringLiteral("b.mp3")));
        // Message B, with the window idle again and nothing written to the temporary folder.
        expectFailure("Can't read YouTube video information in webpage \"" + PageUrl + "\".");
        QVERIFY(tempFiles().isEmpty());
    }

    void aFailedDownloadEndsWithMessageDAndLeavesNoFile_data()
    {
        QTest::addColumn<int>("videoStatus");
        QTest::addColumn<bool>("cutShort");
        QTest::addColumn<QList<QByteArray>>("rawLines");
        QTest::newRow("404") << 404 << false << QList<QByteArray>();
        // A 200 whose body ends short of its declared length.
        QTest::newRow("body cut short") << 200 << true << QList<QByteArray>();
        // The video arrives as the body of a 404 whose header holds a line like a 200's.
        QTest::newRow("404, a folded 200 line")
            << 404 << false << QList<QByteArray>{"X-Note: a", "  HTTP/1.1 200 OK"};
        QTest::newRow("404, a 200 line with a colon")
            << 404 << false << QList<QByteArray>{"HTTP/1.1 200 OK: x"};
    }
    // Each row must end with message D, and the partial video and the output must be gone.
    void aFailedDownloadEndsWithMessageDAndLeavesNoFile()
    {
        QFETCH(int, videoStatus);
        QFETCH(bool, cutShort);
        QFETCH(QList<QByteArray>, rawLines);
        Site changed = currentSite();
        changed.videoStatus = videoStatus;
        changed.cutVideoShort = cutShort;
        changed.videoRawLines = rawLines;
        setSite(changed);
        openWindow();
        convert(work.filePath(QStringLiteral("d.mp3")));
        expectFailure("Can't read this YouTube web page \"" + PageUrl + "\".");
        QVERIFY(tempFiles().isEmpty());
        QVERIFY(!QFile::exists(work.filePath(QStringLiteral("d.mp3"))));
    }

    void aFileThatAppearsAtTheOutputIsNotReplaced()
    {
        openWindow();
        const QString output = work.filePath(QStringLiteral("appears.mp3"));
        bool replaced = false;
        // During the download another program puts its own file at the output's name.
        JobStateView::watchTransferFeedback(*form, [&](const QString& line) {
            if (line == QLatin1String("Download") && !replaced) {
                // Removed first, since the window created the output name when the job started.
                replaced = QFile::remove(output) && writeFile(output, "someone's file");
            }
        });
        convert(output);
        QVERIFY(replaced);
        QVERIFY(waitForMessage());
        QCOMPARE(dialogs.messages,
                 QList<ShownMessage>(
                     {{MessageKind::Error, "Can't write the output file \"" + output + "\"."}}));
        QVERIFY(convertButton()->isEnabled());
        QFile file(output);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The other program's file is left exactly as it was.
        QCOMPARE(file.readAll(), QByteArray("someone's file"));
        // Polls, since the window's timer may stop shortly after the message.
        QTRY_VERIFY_WITH_TIMEOUT(!JobStateView{*form}.timerActive(), 5000);
        QVERIFY(tempFiles().isEmpty());
    }

    void aRedirectInTheTrailersIsNotFollowed()
    {
        Site changed = currentSite();
        changed.videoChunked = true;
        // A status-like line and a Location in the trailers; the job must ignore both.
        changed.videoTrailers = {"HTTP/1.1 302 Found: x", "Location: /watch?v=abcdefghijk"};
        setSite(changed);
        openWindow();
        const int before = int(server->requests().size());
        const QString output = work.filePath(QStringLiteral("trailers.mp3"));
        convert(output);
        QVERIFY(waitForMessage());
        QCOMPARE(dialogs.messages.first().kind, MessageKind::Information);
        // Page and video only: no request follows the Location.
        QCOMPARE(server->requests().size() - before, 2);
        // The video as it was sent, nothing of the page appended.
        const DecodedAudio mp3 = decodeAudio(output.toStdString());
        QVERIFY2(mp3.error.empty(), mp3.error.c_str());
        QVERIFY(std::abs(mp3.seconds() - 6) < 0.1);
    }

    void aPageOfLineBreaksEndsWithMessageB()
    {
        Site changed = currentSite();
        // 16 MiB of line breaks and no fields must still end with message B.
        changed.page = QByteArray(16 << 20, '\n');
        setSite(changed);
        openWindow();
        convert(work.filePath(QStringLiteral("b.mp3")));
        expectFailure("Can't read YouTube video information in webpage \"" + PageUrl + "\".");
    }

    void twoQueuedClicksMakeOneJob()
    {
        openWindow();
        const QString output = work.filePath(QStringLiteral("twice.mp3"));
        form->findChild<QLineEdit*>(QStringLiteral("SourceEdit"))->setText(PageUrl);
        form->findChild<QLineEdit*>(QStringLiteral("OutputEdit"))->setText(output);
        const int before = int(server->requests().size());
        // Both clicks are queued before either runs; only one job may come of them.
        QMetaObject::invokeMethod(convertButton(), &QPushButton::click, Qt::QueuedConnection);
        QMetaObject::invokeMethod(convertButton(), &QPushButton::click, Qt::QueuedConnection);
        QVERIFY(waitForMessage());
        QCOMPARE(dialogs.messages,
                 QList<ShownMessage>(
                     {{MessageKind::Information, "Convert to \"" + output + "\" successfuly."}}));
        // One page and one video request prove that one job ran.
        QCOMPARE(server->requests().size() - before, 2);
        QVERIFY(tempFiles().isEmpty());
        QVERIFY(convertButton()->isEnabled());
    }

    void aConverterThatCannotStartLeavesNoVideo()
    {
        // The genuine converter, but not executable.
        QTemporaryDir appDir;
        // A copy without execute permission, so the probe cannot start.
        const QString copy = appDir.filePath(QStringLiteral("Ozmira.dll"));
        QVERIFY(QFile::copy(RealDir + QStringLiteral("Ozmira.dll"), copy));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner));
        openWindow(systemTickCount, appDir.path());
        convert(work.filePath(QStringLiteral("nostart.mp3")));
        // The job fails at the probe with the video already downloaded; that video must then be
        // removed.
        expectFailure(QStringLiteral("Can't start to decode video."));
        QVERIFY(tempFiles().isEmpty());
        QVERIFY(JobStateView{*form}.tempVideoFile().isEmpty());
    }

    void aTemporaryFileThatCannotBeMadeIsNeverNamed()
    {
        // An identifier too long for a file name.
        const QByteArray longId(300, 'x');
        Site changed = currentSite();
        changed.page = watchPage(longId);
        setSite(changed);
        openWindow();
        convert(work.filePath(QStringLiteral("d.mp3")));
        expectFailure("Can't read this YouTube web page \"" + PageUrl + "\".");
        // Closing must not delete whatever comes to stand at that name.
        QVERIFY(JobStateView{*form}.tempVideoFile().isEmpty());
    }

    void noFreeTemporaryNameEndsWithMessageD()
    {
        // A fixed tick count of 0x10000 makes every name the window tries predictable.
        openWindow([] { return std::uint32_t(0x10000); });
        QVERIFY(writeFile(temp.filePath(QStringLiteral("abcdefghijk.flv"))));
        // Takes the plain name and 10001 counter names, from "abcdefghijk00010000.flv" on, each
        // counter as 8 uppercase hex digits.
        for (std::uint32_t counter = 0x10000; counter <= 0x10000 + 10000; ++counter)
            QVERIFY(writeFile(temp.filePath(
                "abcdefghijk" +
                QStringLiteral("%1").arg(counter, 8, 16, QLatin1Char('0')).toUpper() + ".flv")));
        const qsizetype taken = tempFiles().size();
        convert(work.filePath(QStringLiteral("d.mp3")));
        expectFailure("Can't read this YouTube web page \"" + PageUrl + "\".");
        // The window gives up with message D and makes no file of its own.
        QCOMPARE(tempFiles().size(), taken);
    }

    void anEntryAtTheTemporaryNameTakesTheNextName_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("a link that leads nowhere") << false;
        QTest::newRow("a folder") << true;
    }
    void anEntryAtTheTemporaryNameTakesTheNextName()
    {
        QFETCH(bool, folder);
        const QString target = work.filePath(QStringLiteral("victim"));
        const QString taken = temp.filePath(QStringLiteral("abcdefghijk.flv"));
        // Either a folder or a link to a file that does not exist holds the plain name.
        QVERIFY(folder ? QDir(temp.path()).mkdir(QStringLiteral("abcdefghijk.flv"))
                       : QFile::link(target, taken));
        // With tick count 0xABC the next name is the id plus "00000ABC", the count as 8 uppercase
        // hex digits.
        openWindow([] { return std::uint32_t(0xABC); });
        const QString output =
            work.filePath(folder ? QStringLiteral("next1.mp3") : QStringLiteral("next2.mp3"));
        convert(output);
        // No error: the occupied name is skipped, not treated as failure.
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.value(0).text));
        QCOMPARE(JobStateView{*form}.tempVideoFile(),
                 temp.filePath(QStringLiteral("abcdefghijk00000ABC.flv")));
        QVERIFY(waitForMessage());
        QCOMPARE(dialogs.messages.first().kind, MessageKind::Information);
        // The link was not written through, so its target was never created.
        QVERIFY(!QFile::exists(target));
        QVERIFY(folder ? QFileInfo(taken).isDir() : QFileInfo(taken).isSymLink());
        QVERIFY(!QFile::exists(temp.filePath(QStringLiteral("abcdefghijk00000ABC.flv"))));
        // A folder is not removed by cleanup's file loop, so it is removed here.
        if (folder)
            QVERIFY(QDir(taken).removeRecursively());
    }

    void closingDuringTheDownloadEndsTheJob_data()
    {
        QTest::addColumn<bool>("tinyChunks");
        QTest::newRow("a stalled download") << false;
        QTest::newRow("a download in 1-byte chunks") << true;
    }
    void closingDuringTheDownloadEndsTheJob()
    {
        QFETCH(bool, tinyChunks);
        Site slow = currentSite();
        if (tinyChunks) {
            // 16 MiB sent one byte at a time keeps the download busy; the stalled row holds it
            // after 20000 bytes instead.
            slow.video = QByteArray(16 << 20, 'v');
            slow.videoChunked = true;
            slow.videoChunkSize = 1;
        } else {
            slow.videoStallAfter = 20000;
        }
        setSite(slow);
        openWindow();
        // Close once the download has begun.
        QElapsedTimer clock;
        QTimer closer;
        // Polled every 10 ms; the closer fires once the length is set, which for the chunked row
        // is -1, and the clock starts at that close.
        connect(&closer, &QTimer::timeout, this, [&] {
            if (JobStateView{*form}.contentLength() != 0 && !clock.isValid()) {
                clock.start();
                form->close();
            }
        });
        closer.start(10);
        convert(work.filePath(QStringLiteral("closed.mp3")));
        closer.stop();
        QVERIFY(clock.isValid());
        // convert() must return within 1 s of the close in both rows.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!form->isVisible());
        QVERIFY(dialogs.messages.isEmpty());
        QVERIFY(tempFiles().isEmpty());
        QCOMPARE(JobStateView{*form}.processId(), 0);
        QVERIFY(!JobStateView{*form}.timerActive());
        // Neither the output nor the temporary video is left.
        QVERIFY(!QFile::exists(work.filePath(QStringLiteral("closed.mp3"))));
    }
};

QTEST_MAIN(PageJobTest)
#include "tst_pagejob.moc"
