// Reading a watch page and naming its temporary video, without a window.

#include "tests/support/TestFiles.h"
#include "web/TempFiles.h"
#include "web/VideoPage.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// The site root handed to findVideoFields. Second-pass rows build their lines as Root + "/v/" +
// identifier.
const QString Root = QStringLiteral("http://www.video.example");

} // namespace

// Exercises the watch-page helpers without a window. It covers splitting into lines, finding the
// identifier and token, vetting identifiers for file names, the temporary folder, unique temporary
// names and exclusive creation.
class VideoPageTest : public QObject
{
    Q_OBJECT

private slots:
    // The rules these rows fix: CR LF is one break, and a lone CR or LF is one break. LF CR is two
    // breaks, so an empty line sits between them. A break at the very end adds no line, but a text
    // of one break is one empty line. A NUL ends the text.
    void splitsIntoLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << "" << QStringList();
        QTest::newRow("one line") << "abc" << QStringList{"abc"};
        QTest::newRow("CR LF") << "a\r\nb" << QStringList{"a", "b"};
        QTest::newRow("lone CR") << "a\rb" << QStringList{"a", "b"};
        QTest::newRow("lone LF") << "a\nb" << QStringList{"a", "b"};
        QTest::newRow("LF CR is two breaks") << "a\n\rb" << QStringList{"a", "", "b"};
        QTest::newRow("empty lines kept") << "a\n\n\nb" << QStringList{"a", "", "", "b"};
        QTest::newRow("break at the end") << "a\r\n" << QStringList{"a"};
        QTest::newRow("only a break") << "\n" << QStringList{""};
        QTest::newRow("NUL ends the text")
            << QString::fromUtf16(u"a\nb\0c\nd", 7) << QStringList{"a", "b"};
    }
    void splitsIntoLines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QStringList found;
        // PageLines yields views into text. toString copies each one so that found does not depend
        // on text's storage.
        for (const QStringView line : PageLines(text))
            found.append(line.toString());
        QCOMPARE(found, lines);
    }

    // The identifier follows the "video_id" marker, and a value that is too short is dropped so
    // that a later line or the second pass can supply one. The token comes from "&t=…&" after
    // fullscreenUrl, and counts only at 8 or more characters, quotes included. Failing that, it
    // comes from "t". Markers are case-sensitive, and the first value found is kept.
    void findsTheFields_data()
    {
        QTest::addColumn<QStringList>("page");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("token");
        const QString token = "\"t\": \"TOKEN-1234\",";
        QTest::newRow("eleven characters of identifier")
            << QStringList{"var a = {\"video_id\": \"abcdefghijk\", " + token} << "abcdefghijk"
            << "TOKEN-1234";
        QTest::newRow("seven characters of token")
            << QStringList{"\"video_id\": \"abcdefghijk\",",
                           "fullscreenUrl = '/x?video_id=abcdefghijk&t=1234567&f=1'"}
            << "abcdefghijk"
            << "";
        QTest::newRow("eight characters of token")
            << QStringList{"\"video_id\": \"abcdefghijk\",",
                           "fullscreenUrl = '/x?video_id=abcdefghijk&t=12345678&f=1'"}
            << "abcdefghijk"
            << "12345678";
        // Both quotes count toward the 8 characters here: "1234567" alone has 7 and would be
        // dropped, as in the row two above.
        QTest::newRow("token of search 2 keeps its quotes")
            << QStringList{"\"video_id\": \"abcdefghijk\",", "fullscreenUrl: \"&t=\"1234567\"&\""}
            << "abcdefghijk"
            << "\"1234567\"";
        QTest::newRow("&t= before fullscreenUrl does not count")
            << QStringList{"\"video_id\": \"abcdefghijk\",",
                           "&t=12345678& fullscreenUrl ... no token"}
            << "abcdefghijk"
            << "";
        QTest::newRow("identifier and token of the second pass stripped of quotes")
            << QStringList{"<embed src=\"" + Root + "/v/\"abcdefghijk\"&hl=en\">",
                           "\"t\": \"TOKEN-1234\","}
            << "abcdefghijk"
            << "TOKEN-1234";
        QTest::newRow("short identifier discarded, a later line supplies one")
            << QStringList{"\"video_id\": \"abc\",               x",
                           "\"video_id\": \"abcdefghijk\","}
            << "abcdefghijk"
            << "";
        QTest::newRow("short identifier discarded, the second pass supplies one")
            << QStringList{"\"video_id\": \"abc\",               x", Root + "/v/zyxwvutsrqp&x"}
            << "zyxwvutsrqp"
            << "";
        QTest::newRow("the first value wins")
            << QStringList{"\"video_id\": \"firstvalue\",", "\"video_id\": \"secondvalue\","}
            << "firstvalue"
            << "";
        // The token from fullscreenUrl outranks "t" even though "t" appears on an earlier line, so
        // both sources are searched across the whole page.
        QTest::newRow("a token of pass 1 makes \"t\" ignored, even on earlier lines")
            << QStringList{"\"t\": \"EARLIER-TOKEN\",", "fullscreenUrl=x&t=PASS1TOKEN&",
                           "\"video_id\": \"abcdefghijk\","}
            << "abcdefghijk"
            << "PASS1TOKEN";
        QTest::newRow("markers are case-sensitive")
            << QStringList{"\"Video_ID\": \"abcdefghijk\",", "\"T\": \"TOKEN-1234\",",
                           "FULLSCREENURL&t=12345678&", Root.toUpper() + "/v/abcdefghijk&"}
            << ""
            << "";
        // The first "video_id" in the line has a broken value. The second, good one on the same
        // line is never looked at.
        QTest::newRow("only the first occurrence is tried")
            << QStringList{"\"video_id\":\", \"video_id\": \"abcdefghijk\","} << ""
            << "";
        QTest::newRow("blanks only") << QStringList{"\"video_id\":            \","} << ""
                                     << "";
        QTest::newRow("a double quote only") << QStringList{"\"video_id\":          \"\","} << ""
                                             << "";
        QTest::newRow("empty page") << QStringList() << ""
                                    << "";
    }
    void findsTheFields()
    {
        QFETCH(QStringList, page);
        QFETCH(QString, id);
        QFETCH(QString, token);
        // Each test line is one line of the page, whatever breaks end them.
        const QString text = page.join(QStringLiteral("\r\n"));
        // Root is needed for the second pass, which finds the identifier after Root + "/v/" and
        // strips its quotes.
        const VideoFields fields = findVideoFields(PageLines(text), Root);
        QCOMPARE(fields.id, id);
        QCOMPARE(fields.token, token);
    }

    void refusesIdentifiersNoFileNameCanHold_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("usable");
        QTest::newRow("letters, digits, - and _") << "aB3-_x9Zq0k" << true;
        QTest::newRow("dots") << "..abcdefgh" << true;
        for (const char* bad : {"\\", "/", ":", "*", "?", "\"", "<", ">", "|", "\t", "\x1f"})
            QTest::addRow("holds %s", bad)
                << QStringLiteral("abcd%1efgh").arg(QLatin1String(bad)) << false;
    }
    void refusesIdentifiersNoFileNameCanHold()
    {
        QFETCH(QString, id);
        QFETCH(bool, usable);
        QCOMPARE(isUsableVideoId(id), usable);
    }

    // An existing folder in TMPDIR comes back with exactly one trailing slash, whether TMPDIR ends
    // in one or not. A missing folder, or a path naming a file, falls back to "/tmp/".
    void temporaryFolderEndsWithOneSlash_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("isFolder");
        QTest::newRow("without a slash") << "" << true;
        QTest::newRow("with a slash") << "/" << true;
        // Never the working folder: the system's own temporary folder.
        QTest::newRow("a missing folder") << "/missing" << false;
        QTest::newRow("a file") << "/file" << false;
    }
    void temporaryFolderEndsWithOneSlash()
    {
        QFETCH(QString, suffix);
        QFETCH(bool, isFolder);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("file"))));
        const QByteArray saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(dir.path() + suffix));
        const QString folder = GetTempDirectory();
        // Restored before the comparison, so a failing check cannot leave TMPDIR pointing at a
        // folder that is about to be deleted.
        qputenv("TMPDIR", saved);
        QCOMPARE(folder, isFolder ? dir.path() + QStringLiteral("/") : QStringLiteral("/tmp/"));
    }

    void makesUniqueNames()
    {
        QTemporaryDir dir;
        const QByteArray saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(dir.path()));
        // A fixed tick count makes the counter predictable. It starts at 0xFFFFFFFE, two steps
        // before wrapping.
        const auto tick = [] { return std::uint32_t(0xFFFFFFFE); };
        const QString folder = dir.path() + QStringLiteral("/");

        // Free: the name in the temporary folder.
        QCOMPARE(MakeUniqueFileName(QStringLiteral("abcdefghijk.flv"), tick),
                 folder + "abcdefghijk.flv");
        // Taken: the counter from the tick count, in front of the extension, wrapping.
        QVERIFY(writeFile(folder + "abcdefghijk.flv"));
        // The counter is written as 8 upper-case hex digits between the stem and the extension.
        QCOMPARE(MakeUniqueFileName(QStringLiteral("abcdefghijk.flv"), tick),
                 folder + "abcdefghijkFFFFFFFE.flv");
        QVERIFY(writeFile(folder + "abcdefghijkFFFFFFFE.flv"));
        QVERIFY(writeFile(folder + "abcdefghijkFFFFFFFF.flv"));
        // With FFFFFFFE and FFFFFFFF both taken, the counter wraps to 00000000 instead of
        // overflowing into a ninth digit.
        QCOMPARE(MakeUniqueFileName(QStringLiteral("abcdefghijk.flv"), tick),
                 folder + "abcdefghijk00000000.flv");
        // No extension: the digits and a dot.
        QVERIFY(writeFile(folder + "plain"));
        // With no extension, the digits are followed by a lone dot.
        QCOMPARE(MakeUniqueFileName(QStringLiteral("plain"), tick), folder + "plainFFFFFFFE.");
        // A name with a "/" is a path of its own; a dot in a folder is no extension.
        QVERIFY(QDir(folder).mkdir(QStringLiteral("sub.dir")));
        QVERIFY(writeFile(folder + "sub.dir/name"));
        // A name containing "/" is used as a path and is not moved into the temporary folder. The
        // dot in "sub.dir" is not taken as the start of an extension.
        QCOMPARE(MakeUniqueFileName(folder + "sub.dir/name", tick),
                 folder + "sub.dir/nameFFFFFFFE.");
        // A folder, a link that leads nowhere: each takes its name, as a file does.
        QVERIFY(QDir(folder).mkdir(QStringLiteral("folder.flv")));
        QCOMPARE(MakeUniqueFileName(QStringLiteral("folder.flv"), tick),
                 folder + "folderFFFFFFFE.flv");
        // A dangling link counts as taken. A check that followed the link would have found no file
        // and reused the name.
        QVERIFY(QFile::link(folder + "nowhere", folder + "dangling.flv"));
        QCOMPARE(MakeUniqueFileName(QStringLiteral("dangling.flv"), tick),
                 folder + "danglingFFFFFFFE.flv");
        // The real tick count: 8 upper-case hex digits.
        const QString real = MakeUniqueFileName(QStringLiteral("abcdefghijk.flv"));
        QVERIFY2(
            QRegularExpression(QRegularExpression::escape(folder) + "abcdefghijk[0-9A-F]{8}\\.flv")
                .match(real)
                .hasMatch(),
            qPrintable(real));
        qputenv("TMPDIR", saved);
    }

    // Counters 100 to 10100 are 10001 names, and 10100 is hex 2774. With all of them taken the
    // search fails, and it succeeds once the last one is free. So it tries the counters from the
    // tick to the tick plus 10000, and no further.
    void failsWhenAllNamesAreTaken()
    {
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("video"));
        QVERIFY(writeFile(base + ".flv"));
        for (std::uint32_t counter = 100; counter <= 10100; ++counter)
            QVERIFY(writeFile(base +
                              QStringLiteral("%1").arg(counter, 8, 16, QLatin1Char('0')).toUpper() +
                              ".flv"));
        const auto tick = [] { return std::uint32_t(100); };
        try {
            MakeUniqueFileName(base + ".flv", tick);
            QFAIL("a name was found");
        } catch (const std::runtime_error& error) {
            // The message shows "{UniqueID}" where the counter would go.
            QCOMPARE(QString::fromUtf8(error.what()),
                     "Can't create temp file \"" + base + "{UniqueID}.flv\".");
        }
        // One more value free at the end of the range is found.
        QFile::remove(base + "00002774.flv");
        QCOMPARE(MakeUniqueFileName(base + ".flv", tick), base + "00002774.flv");
    }

    void createsOnlyANewFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("new.flv"));
        {
            // The enclosing block ends the object's life before the checks below look at the file.
            const ExclusiveFile file(path);
            QVERIFY(file.descriptor() >= 0);
        }
        struct stat status
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        // Masking with 07777 drops the file-type bits, leaving the permissions: read and write for
        // the owner only.
        QCOMPARE(status.st_mode & 07777, 0600u);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ExclusiveFile{path});
        const QString target = dir.filePath(QStringLiteral("target"));
        const QString link = dir.filePath(QStringLiteral("link.flv"));
        QVERIFY(QFile::link(target, link));
        // Creating through a link fails even when its target does not exist, and the target is not
        // created through it.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, ExclusiveFile{link});
        QVERIFY(!QFile::exists(target));
    }
};

// QTEST_GUILESS_MAIN runs with a QCoreApplication; none of these helpers needs a GUI.
QTEST_GUILESS_MAIN(VideoPageTest)
#include "tst_videopage.moc"
