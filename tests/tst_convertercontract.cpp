// The converter's fingerprint and its two command lines.

#include "ConverterContract.h"
#include "TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

const QString BuiltConverter = QStringLiteral(OZMIRA_BIN_DIR "/Ozmira.dll");

QByteArray fileWithFingerprint(int size, const Fingerprint& bytes)
{
    QByteArray data(size, '\x11');
    for (int i = 0; i < 4; ++i) {
        if (1024 + 100 + 10 * i < size)
            data[1024 + 100 + 10 * i] = static_cast<char>(bytes[static_cast<std::size_t>(i)]);
    }
    return data;
}

} // namespace

class ConverterContractTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    const Fingerprint marker{0x4f, 0x7a, 0x6d, 0x69};

private slots:
    void fingerprintNeedsAllFourBytes_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right bytes") << fileWithFingerprint(4096, marker) << true;
        QTest::newRow("exactly two blocks") << fileWithFingerprint(2048, marker) << true;
        for (int wrong = 0; wrong < 4; ++wrong) {
            QByteArray data = fileWithFingerprint(4096, marker);
            data[1124 + 10 * wrong] = static_cast<char>(data[1124 + 10 * wrong] ^ 1);
            QTest::addRow("byte %d wrong", wrong + 1) << data << false;
        }
        QTest::newRow("2047 bytes") << fileWithFingerprint(2047, marker) << false;
        QTest::newRow("bytes in the first block")
            << QByteArray(fileWithFingerprint(4096, marker).mid(1024) + QByteArray(1024, 0))
            << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void fingerprintNeedsAllFourBytes()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, accepted);
        const QString path = dir.filePath(QStringLiteral("candidate"));
        QVERIFY(writeFile(path, content));
        QCOMPARE(FileHasFingerprint(path, marker), accepted);
    }

    void fingerprintOfWhatCannotBeRead()
    {
        QVERIFY(!FileHasFingerprint(dir.filePath(QStringLiteral("missing")), marker));
        QVERIFY(!FileHasFingerprint(dir.path(), marker));
        if (geteuid() == 0)
            QSKIP("root reads a file without read permission");
        const QString path = dir.filePath(QStringLiteral("unreadable"));
        QVERIFY(writeFile(path, fileWithFingerprint(4096, marker)));
        QFile::setPermissions(path, QFileDevice::WriteOwner);
        QVERIFY(!FileHasFingerprint(path, marker));
    }

    void builtConverterIsGenuine()
    {
        const Fingerprint built = builtConverterFingerprint();
        QVERIFY(FileHasFingerprint(BuiltConverter, built));
        // The marker is ours: it is no run of zeros an ordinary program has there.
        QVERIFY(built != (Fingerprint{0, 0, 0, 0}));
    }

    void otherProgramsAreNot_data()
    {
        QTest::addColumn<QString>("program");
        for (const char* path :
             {"/bin/ls", "/bin/bash", "/usr/bin/cmake", "/usr/bin/env", "/usr/bin/ninja"}) {
            if (QFile::exists(QLatin1String(path)))
                QTest::newRow(path) << QString::fromLatin1(path);
        }
    }
    void otherProgramsAreNot()
    {
        QFETCH(QString, program);
        QVERIFY(!FileHasFingerprint(program, builtConverterFingerprint()));
    }

    void alteredConverterIsNot_data()
    {
        QTest::addColumn<int>("position");
        for (int position : {100, 110, 120, 130})
            QTest::addRow("byte at %d", position) << position;
    }
    void alteredConverterIsNot()
    {
        QFETCH(int, position);
        QFile original(BuiltConverter);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QByteArray data = original.readAll();
        data[1024 + position] = static_cast<char>(data[1024 + position] ^ 0x5a);
        const QString copy = dir.filePath(QStringLiteral("Ozmira.dll"));
        QVERIFY(writeFile(copy, data));
        QVERIFY(!FileHasFingerprint(copy, builtConverterFingerprint()));
    }

    void commandLinesQuoteThePaths_data()
    {
        QTest::addColumn<QString>("appDir");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("output");
        QTest::newRow("plain") << "/opt/ozmira/"
                               << "/music/a.flv"
                               << "/music/a.mp3";
        QTest::newRow("blanks") << "/opt/my apps/"
                                << "/home/u/My Video.flv"
                                << "/home/u/My Song.mp3";
        QTest::newRow("double quotes") << "/opt/ozmira/"
                                       << "/v/say \"hi\".flv"
                                       << "/v/\"x\" .mp3";
        QTest::newRow("looks like an option") << "/o/"
                                              << "-y"
                                              << "-i.mp3";
    }
    void commandLinesQuoteThePaths()
    {
        QFETCH(QString, appDir);
        QFETCH(QString, source);
        QFETCH(QString, output);
        const QString converter = appDir + QStringLiteral("Ozmira.dll");

        const ConverterCommand probe = probeCommand(appDir, source);
        QCOMPARE(probe.text, "\"" + converter + "\" -i \"" + source + "\"");
        QCOMPARE(probe.program, converter);
        QCOMPARE(probe.arguments, (QStringList{QStringLiteral("-i"), source}));

        const ConverterCommand conversion = conversionCommand(appDir, source, output);
        QCOMPARE(conversion.text, "\"" + converter + "\" -i \"" + source +
                                      "\" -y -vn -acodec libmp3lame -ab 128000 -ar 48000 -ac 2 \"" +
                                      output + "\"");
        QCOMPARE(conversion.program, converter);
        QCOMPARE(conversion.arguments,
                 (QStringList{
                     QStringLiteral("-i"), source, QStringLiteral("-y"), QStringLiteral("-vn"),
                     QStringLiteral("-acodec"), QStringLiteral("libmp3lame"), QStringLiteral("-ab"),
                     QStringLiteral("128000"), QStringLiteral("-ar"), QStringLiteral("48000"),
                     QStringLiteral("-ac"), QStringLiteral("2"), output}));
    }
};

QTEST_GUILESS_MAIN(ConverterContractTest)
#include "tst_convertercontract.moc"
