// A download's resume on its own: for a sequence of replies, where each try goes on from, the
// pauses between the tries, and what the file holds at the end.

#include "tests/support/LoopbackServer.h"
#include "web/Resume.h"

#include <QTest>

#include <chrono>

namespace {

using std::chrono::milliseconds;

constexpr std::int64_t Length = 1000;
const Resume::Pauses Pauses{milliseconds(10), milliseconds(20), milliseconds(40)};

// How the server answers one try: the header of its final reply, which bytes of which version
// of the video its body carries, and how the transfer ends.
struct Served
{
    long status = 200; // 0: no reply, the connection failed
    QByteArray contentRange;
    VideoValidators head;
    QByteArray version = "v1";
    std::int64_t first = 0; // the byte of the version its body begins with
    std::int64_t bytes = 0; // how many of them arrive
    bool broken = false;    // the transfer breaks after them
    QByteArray retryAfter;
    QByteArray url = "/video"; // elsewhere: a redirect from /video led to it

    Served cut(std::int64_t at) const
    {
        Served served = *this;
        served.bytes = at - first;
        served.broken = true;
        return served;
    }
    // Ends whole at `at`, as a reply whose Content-Length says less than its range.
    Served endsAt(std::int64_t at) const
    {
        Served served = *this;
        served.bytes = at - first;
        served.head.length = served.bytes;
        return served;
    }
    // Its body goes on `more` bytes past the video's end, as a body without a length can.
    Served runsOn(std::int64_t more) const
    {
        Served served = *this;
        served.bytes += more;
        return served;
    }
    Served ranged(const QByteArray& range) const
    {
        Served served = *this;
        served.contentRange = range;
        return served;
    }
    // Without an ETag: a Last-Modified a year before its Date.
    Served byDate() const
    {
        Served served = *this;
        served.head.etag.clear();
        return served;
    }
    // A Date equal to its Last-Modified.
    Served sentWhenModified() const
    {
        Served served = *this;
        served.head.date = served.head.lastModified;
        return served;
    }
    Served weak() const
    {
        Served served = *this;
        served.head.etag.prepend("W/");
        return served;
    }
    Served bare() const
    {
        Served served = *this;
        served.head.etag.clear();
        served.head.lastModified.clear();
        return served;
    }
    Served unsized() const
    {
        Served served = *this;
        served.head.length = -1;
        return served;
    }
    Served withoutRanges() const
    {
        Served served = *this;
        served.head.acceptsRanges = false;
        return served;
    }
    Served coded() const
    {
        Served served = *this;
        served.head.coded = true;
        return served;
    }
    Served at(const QByteArray& address) const
    {
        Served served = *this;
        served.url = address;
        return served;
    }
    Served tagged(const QByteArray& etag) const
    {
        Served served = *this;
        served.head.etag = etag;
        return served;
    }
};

VideoValidators headOf(const QByteArray& version)
{
    return {Length,
            '"' + version + '"',
            version == "v1" ? VideoLastModified : OtherLastModified,
            VideoServedDate,
            true,
            false};
}

// A 200 of the whole video.
Served whole(const QByteArray& version = "v1")
{
    Served served;
    served.head = headOf(version);
    served.version = version;
    served.bytes = Length;
    return served;
}

// A 206 from byte `first` to the end.
Served part(std::int64_t first, const QByteArray& version = "v1")
{
    Served served = whole(version);
    served.status = 206;
    served.contentRange = "bytes " + QByteArray::number(first) + '-' +
                          QByteArray::number(Length - 1) + '/' + QByteArray::number(Length);
    served.first = first;
    served.bytes = Length - first;
    served.head.length = served.bytes;
    return served;
}

Served answered(long status, const QByteArray& contentRange = {})
{
    Served served;
    served.status = status;
    served.contentRange = contentRange;
    return served;
}

Served busy(const QByteArray& retryAfter = {})
{
    Served served = answered(503);
    served.retryAfter = retryAfter;
    return served;
}

const Served NoReply = answered(0);

// Plays one try to `resume` as the client does; `file` is the file, or the page's text.
// `asked` is where the request that the final reply answers asked to go on from.
void play(Resume& resume, const Served& served, bool intoFile, QByteArray& file,
          std::int64_t& asked)
{
    if (served.url != "/video") {
        resume.aim("/video");
        QCOMPARE(resume.judgeBody(302, {}, {}), Resume::Body::Read);
    }
    asked = resume.aim(served.url) ? resume.from() : -1;
    const Resume::Body body =
        served.status == 0 ? Resume::Body::Read
                           : resume.judgeBody(served.status, served.contentRange, served.head);
    // A refused body stops the transfer, whatever else the transfer met.
    if (!resume.refusal().empty())
        throw PassingFailure(resume.refusal(), {}, true);
    QVERIFY(body != Resume::Body::Refuse);
    if (served.status == 0)
        throw PassingFailure("no connection");
    if (body == Resume::Body::Replace)
        file.clear();
    if (served.status >= 200 && served.status <= 299) {
        if (!intoFile)
            file.clear();
        // The window's count goes on from what the file holds, and no byte past the video's
        // end is kept.
        QCOMPARE(resume.bodyStart(), std::int64_t(file.size()));
        if (resume.room() >= 0 && served.bytes > resume.room())
            throw PassingFailure("past the end", {}, true);
        file += servedVideo(served.version, Length).mid(served.first, served.bytes);
        if (intoFile)
            resume.wrote(served.bytes);
    }
    if (served.broken)
        throw PassingFailure("the connection broke");
    resume.judgeEnd(served.status, served.contentRange, served.head, served.retryAfter);
}

// One row of triesOfAGet's table.
void addTry(const char* name, const QList<Served>& replies, const QList<std::int64_t>& froms,
            const QByteArray& ifRange, const QList<int>& pauses, const QByteArray& holds,
            bool intoFile = true)
{
    QTest::newRow(name) << intoFile << replies << froms << ifRange << pauses << holds;
}

// A try that breaks, or never connects, and the tries that go on from it.
void addBrokenTries(const QByteArray& tag)
{
    addTry("whole at once", {whole()}, {-1}, tag, {}, "v1");
    addTry("cut at 50 %, then the rest", {whole().cut(500), part(500)}, {-1, 500}, tag, {10}, "v1");
    addTry("cut at 10, 50 and 99 %",
           {whole().cut(100), part(100).cut(500), part(500).cut(990), part(990)},
           {-1, 100, 500, 990}, tag, {10, 20, 40}, "v1");
    addTry("cut three times, whole at the fourth try",
           {whole().cut(100), part(100).cut(100), part(100).cut(100), part(100)},
           {-1, 100, 100, 100}, tag, {10, 20, 40}, "v1");
    addTry("cut four times",
           {whole().cut(100), part(100).cut(100), part(100).cut(100), part(100).cut(100)},
           {-1, 100, 100, 100}, tag, {10, 20, 40}, {});
    addTry("no connection, then the video", {NoReply, whole()}, {-1, -1}, tag, {10}, "v1");
    addTry("no connection at the resume", {whole().cut(500), NoReply, part(500)}, {-1, 500, 500},
           tag, {10, 20}, "v1");
    addTry("a redirect to the rest", {whole().at("/real").cut(500), part(500).at("/real")},
           {-1, 500}, tag, {10}, "v1");
}

// Replies to a resume that do not go on from the file's end.
void addMisfittingTries(const QByteArray& tag)
{
    addTry("a 200 to the resume: the whole video anew", {whole().cut(500), whole()}, {-1, 500}, tag,
           {10}, "v1");
    addTry("a 200 to the resume, cut too", {whole().cut(500), whole().cut(300), part(300)},
           {-1, 500, 300}, tag, {10, 20}, "v1");
    addTry("the video replaced between the tries", {whole().cut(500), whole("v2")}, {-1, 500}, tag,
           {10}, "v2");
    addTry("a 206 of another ETag", {whole().cut(500), part(500, "v2"), whole("v2")}, {-1, 500, -1},
           tag, {10, 20}, "v2");
    addTry("a 206 of another ETag, then no connection",
           {whole().cut(500), part(500, "v2"), NoReply, whole("v2")}, {-1, 500, -1, -1}, tag,
           {10, 20, 40}, "v2");
    addTry("a 206 from a byte early", {whole().cut(500), part(499), whole()}, {-1, 500, -1}, tag,
           {10, 20}, "v1");
    addTry("a 206 of another complete length",
           {whole().cut(500), part(500).ranged("bytes 500-1000/1001"), whole()}, {-1, 500, -1}, tag,
           {10, 20}, "v1");
    addTry("a 206 of the same ETag but coded", {whole().cut(500), part(500).coded(), whole()},
           {-1, 500, -1}, tag, {10, 20}, "v1");
    addTry("a resumed 206 whose length is short of its range",
           {whole().cut(500), part(500).endsAt(800), whole()}, {-1, 500, -1}, tag, {10, 20}, "v1");
    addTry("a resumed 206 whose range stops short of the end",
           {whole().cut(500), part(500).ranged("bytes 500-509/1000").endsAt(510), whole()},
           {-1, 500, -1}, tag, {10, 20}, "v1");
    addTry("a resumed 206 without a length that runs past the end",
           {whole().cut(500), part(500).unsized().runsOn(100), whole()}, {-1, 500, -1}, tag,
           {10, 20}, "v1");
    addTry("a 416 while the file is whole", {whole().cut(1000), answered(416, "bytes */1000")},
           {-1, 1000}, tag, {10}, "v1");
    addTry("a 416 while the file is short",
           {whole().cut(500), answered(416, "bytes */1000"), whole()}, {-1, 500, -1}, tag, {10, 20},
           "v1");
}

// A resume that a redirect sends to another address, whose file may carry the same ETag: the
// validator is not sent there, and only the whole video is taken from it.
void addRedirectedTries(const QByteArray& tag)
{
    addTry("redirected to the whole video elsewhere",
           {whole().cut(500), whole("v2").tagged(tag).at("/mirror")}, {-1, -1}, tag, {10}, "v2");
    addTry("redirected to a tail of the same ETag elsewhere",
           {whole().cut(500), part(500, "v2").tagged(tag).at("/mirror"), whole("v2")}, {-1, -1, -1},
           tag, {10, 20}, "v2");
    addTry("redirected elsewhere, then resumed there",
           {whole().cut(500), whole("v2").at("/mirror").cut(300), part(300, "v2").at("/mirror")},
           {-1, -1, 300}, "\"v2\"", {10, 20}, "v2");
}

// A busy server, and one that has lost the video.
void addRefusingTries(const QByteArray& tag)
{
    addTry("a 503 with Retry-After: 1", {busy("1"), whole()}, {-1, -1}, tag, {1000}, "v1");
    addTry("a 503 with Retry-After: 0", {busy("0"), whole()}, {-1, -1}, tag, {0}, "v1");
    // The server's clock a year ahead of this one: its date counts from its own Date.
    Served dated = busy("Thu, 16 Dec 2027 10:00:01 GMT");
    dated.head.date = VideoServedDate;
    addTry("a 503 with a Retry-After date a second after its Date", {dated, whole()}, {-1, -1}, tag,
           {1000}, "v1");
    addTry("a 503 with a Retry-After longer than 10 s", {busy("11")}, {-1}, tag, {}, {});
    addTry("a 503 four times", {busy(), busy(), busy(), busy()}, {-1, -1, -1, -1}, tag,
           {10, 20, 40}, {});
    addTry("a 503 to the resume keeps the file", {whole().cut(500), busy(), part(500)},
           {-1, 500, 500}, tag, {10, 20}, "v1");
    addTry("a 404 to the resume ends the GET", {whole().cut(500), answered(404)}, {-1, 500}, tag,
           {10}, {});
}

// What the validators, the length and the coding allow.
void addValidatorTries(const QByteArray& tag, const QByteArray& date)
{
    addTry("no validator", {whole().bare().cut(500), whole().bare()}, {-1, -1}, tag, {10}, "v1");
    addTry("a weak ETag beside a date", {whole().weak().cut(500), whole().weak()}, {-1, -1}, tag,
           {10}, "v1");
    addTry("resumed by the date", {whole().byDate().cut(500), part(500).byDate()}, {-1, 500}, date,
           {10}, "v1");
    addTry("a 206 of another date",
           {whole().byDate().cut(500), part(500, "v2").byDate(), whole("v2").byDate()},
           {-1, 500, -1}, date, {10, 20}, "v2");
    addTry("a date equal to Date",
           {whole().byDate().sentWhenModified().cut(500), whole().byDate().sentWhenModified()},
           {-1, -1}, date, {10}, "v1");
    addTry("no length", {whole().unsized().cut(500), whole().unsized()}, {-1, -1}, tag, {10}, "v1");
    addTry("no byte ranges", {whole().withoutRanges().cut(500), whole().withoutRanges()}, {-1, -1},
           tag, {10}, "v1");
    addTry("a coded body", {whole().coded().cut(500), whole().coded()}, {-1, -1}, tag, {10}, "v1");
}

// A 206 to a request without a range, and a page, which is never resumed.
void addFirstRequestTries(const QByteArray& tag)
{
    addTry("a 206 of the head to the first request", {part(0).ranged("bytes 0-499/1000"), whole()},
           {-1, -1}, tag, {10}, "v1");
    addTry("a 206 of the whole to the first request", {part(0)}, {-1}, tag, {}, "v1");
    addTry("a 206 of the tail to every request", {part(500), part(500), part(500), part(500)},
           {-1, -1, -1, -1}, tag, {10, 20, 40}, {});
    addTry("a page cut short is read whole again", {whole().cut(500), whole()}, {-1, -1}, tag, {10},
           "v1", false);
    addTry("a page given the tail", {part(500), whole()}, {-1, -1}, tag, {10}, "v1", false);
}

} // namespace

class ResumeTest : public QObject
{
    Q_OBJECT

private slots:
    // Whatever the servers make of ranges and validators, the file ends as one version whole,
    // never spliced from two, and each try asks for no byte the file holds already.
    void triesOfAGet_data()
    {
        QTest::addColumn<bool>("intoFile");
        QTest::addColumn<QList<Served>>("replies");     // the server's answer to each try
        QTest::addColumn<QList<std::int64_t>>("froms"); // where each try went on from
        QTest::addColumn<QByteArray>("ifRange");        // sent beside each of those ranges
        QTest::addColumn<QList<int>>("pauses");         // before each next try, in ms
        QTest::addColumn<QByteArray>("holds");          // the version, empty when it fails
        const QByteArray tag = "\"v1\"";
        const QByteArray date = VideoLastModified;
        addBrokenTries(tag);
        addMisfittingTries(tag);
        addRedirectedTries(tag);
        addRefusingTries(tag);
        addValidatorTries(tag, date);
        addFirstRequestTries(tag);
    }
    void triesOfAGet()
    {
        QFETCH(bool, intoFile);
        QFETCH(QList<Served>, replies);
        QFETCH(QList<std::int64_t>, froms);
        QFETCH(QByteArray, ifRange);
        QFETCH(QList<int>, pauses);
        QFETCH(QByteArray, holds);
        Resume resume(intoFile, Pauses);
        QByteArray file;
        QList<std::int64_t> asked;
        QList<int> waited;
        bool done = false;
        for (const Served& served : replies) {
            QCOMPARE(resume.tryNumber(), int(asked.size()) + 1);
            const QByteArray sent = resume.ifRange();
            asked.append(-1);
            try {
                play(resume, served, intoFile, file, asked.back());
                if (QTest::currentTestFailed())
                    return;
                QCOMPARE(asked.back() >= 0 ? sent : ifRange, ifRange);
                done = true;
                break;
            } catch (const PassingFailure& failure) {
                if (QTest::currentTestFailed())
                    return;
                QCOMPARE(asked.back() >= 0 ? sent : ifRange, ifRange);
                try {
                    waited.append(int(resume.next(failure).count()));
                } catch (const HttpError&) {
                    break;
                }
                if (intoFile && resume.from() < 0)
                    file.clear();
                QCOMPARE(std::max<std::int64_t>(0, resume.from()),
                         std::int64_t(intoFile ? file.size() : 0));
            } catch (const HttpError&) {
                break;
            }
        }
        QCOMPARE(asked, froms);
        QCOMPARE(waited, pauses);
        QCOMPARE(done, !holds.isEmpty());
        if (done)
            QCOMPARE(file, servedVideo(holds, Length));
        else
            QVERIFY(servedVideo("v1", Length).startsWith(file) ||
                    servedVideo("v2", Length).startsWith(file));
    }
};

QTEST_GUILESS_MAIN(ResumeTest)
#include "tst_resume.moc"
