// What the program asks of files: existence, identity under another spelling, size.

#include "core/FileChecks.h"
#include "core/TextRules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class FileChecksTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY(QDir::setCurrent(dir.path()));
        QFile file(QStringLiteral("video.flv"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("12345") == 5);
        file.close();
        QFile other(QStringLiteral("other.flv"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        QVERIFY(QDir().mkdir(QStringLiteral("folder.mp3")));
        QVERIFY(
            QFile::link(dir.filePath(QStringLiteral("video.flv")), QStringLiteral("symbolic.mp3")));
        QVERIFY(::link("video.flv", "hard.mp3") == 0);
    }

    void namesTheSameFile_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("same");
        QTest::newRow("same text") << dir.filePath(QStringLiteral("video.flv")) << true;
        QTest::newRow("relative") << "video.flv" << true;
        QTest::newRow("dot slash") << "./video.flv" << true;
        QTest::newRow("through the parent") << "folder.mp3/../video.flv" << true;
        QTest::newRow("symbolic link") << "symbolic.mp3" << true;
        QTest::newRow("hard link") << "hard.mp3" << true;
        QTest::newRow("another file") << "other.flv" << false;
        QTest::newRow("not there") << "missing.mp3" << false;
        QTest::newRow("empty") << "" << false;
    }
    void namesTheSameFile()
    {
        QFETCH(QString, second);
        QFETCH(bool, same);
        QCOMPARE(namesSameFile(dir.filePath(QStringLiteral("video.flv")), second), same);
    }

    void folderIsNoExistingFile()
    {
        QVERIFY(isExistingFile(QStringLiteral("video.flv")));
        QVERIFY(!isExistingFile(QStringLiteral("folder.mp3")));
        QVERIFY(!isExistingFile(QStringLiteral("missing.mp3")));
        QVERIFY(!isExistingFile(QString()));
    }

    void sizeOfFiles()
    {
        QCOMPARE(FileSizeOf(QStringLiteral("other.flv")), 0);
        QCOMPARE(FileSizeOf(QStringLiteral("video.flv")), 5);
        QVERIFY_THROWS_EXCEPTION(InOutError, FileSizeOf(QStringLiteral("missing.mp3")));
    }

    void extensionsAndTrimming_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("lowered"); // the extension as the output check compares it
        QTest::newRow("mp3") << "/music/song.mp3"
                             << ".mp3"
                             << ".mp3";
        QTest::newRow("capitals") << "/music/SONG.MP3"
                                  << ".MP3"
                                  << ".mp3";
        QTest::newRow("mixed case") << "/music/Song.Mp3"
                                    << ".Mp3"
                                    << ".mp3";
        QTest::newRow("capitals beyond A to Z stay")
            << QStringLiteral("/music/SONG.ÄMP3") << QStringLiteral(".ÄMP3")
            << QStringLiteral(".Ämp3");
        QTest::newRow("no dot") << "/music/song"
                                << ""
                                << "";
        QTest::newRow("backup") << "/music/song.mp3.bak"
                                << ".bak"
                                << ".bak";
        QTest::newRow("dot in the folder only") << "/music/x.mp3/song"
                                                << ""
                                                << "";
        QTest::newRow("hidden file") << "/music/.mp3"
                                     << ".mp3"
                                     << ".mp3";
        QTest::newRow("trailing dot") << "song."
                                      << "."
                                      << ".";
    }
    void extensionsAndTrimming()
    {
        QFETCH(QString, path);
        QFETCH(QString, extension);
        QFETCH(QString, lowered);
        QCOMPARE(extensionOf(path), extension);
        QCOMPARE(lowerAsciiLetters(extensionOf(path)), lowered);
        QCOMPARE(trimControl(QStringLiteral("\t \x01") + path + QStringLiteral(" \r\n")), path);
    }
};

QTEST_GUILESS_MAIN(FileChecksTest)
#include "tst_filechecks.moc"
