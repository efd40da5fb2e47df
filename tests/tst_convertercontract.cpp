// The converter's fingerprint and its two command lines.

#include "runner/ConverterContract.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <elf.h>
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

    // The build reads the expected bytes back from the converter with read_marker; it must
    // refuse a file whose marker is missing, misplaced or not the converter's own.
    void markerReaderRefusesWhatIsNotTheConverter_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("the converter") << ""
                                       << "";
        QTest::newRow("another program") << "ls"
                                         << "no section .note.ozmira";
        QTest::newRow("marker renamed") << "rename"
                                        << "no section .note.ozmira";
        QTest::newRow("marker moved away") << "move"
                                           << "lies outside the marker";
        QTest::newRow("fingerprint byte altered") << "alter"
                                                  << "are not the marker's";
    }
    void markerReaderRefusesWhatIsNotTheConverter()
    {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        QFile original(change == "ls" ? QStringLiteral("/bin/ls") : BuiltConverter);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QByteArray data = original.readAll();
        const auto* header = reinterpret_cast<const Elf64_Ehdr*>(data.constData());
        auto* sections = reinterpret_cast<Elf64_Shdr*>(data.data() + header->e_shoff);
        const char* names = data.constData() + sections[header->e_shstrndx].sh_offset;
        Elf64_Shdr* marker = nullptr;
        for (int i = 0; i < header->e_shnum; ++i) {
            if (std::strcmp(names + sections[i].sh_name, ".note.ozmira") == 0)
                marker = &sections[i];
        }
        QCOMPARE(marker != nullptr, change != "ls");
        if (change == "rename")
            data[qsizetype(names - data.constData() + marker->sh_name + 11)] = 'b';
        else if (change == "move")
            marker->sh_offset += 2048;
        else if (change == "alter")
            data[1024 + 110] = static_cast<char>(data[1024 + 110] ^ 0x5a);
        const QString file = dir.filePath(QStringLiteral("candidate"));
        QVERIFY(writeFile(file, data));

        const QString written = dir.filePath(QStringLiteral("fingerprint.h"));
        QFile::remove(written);
        QProcess reader;
        reader.start(QStringLiteral(OZMIRA_TOOLS_DIR "/read_marker"), {file, written});
        QVERIFY(reader.waitForFinished(30000));
        const QString said = QString::fromUtf8(reader.readAllStandardError());
        if (reason.isEmpty()) {
            QCOMPARE(reader.exitCode(), 0);
            QFile header(written);
            QVERIFY(header.open(QIODevice::ReadOnly));
            const Fingerprint built = builtConverterFingerprint();
            QVERIFY(header.readAll().contains(QStringLiteral("{%1, %2, %3, %4}")
                                                  .arg(built[0])
                                                  .arg(built[1])
                                                  .arg(built[2])
                                                  .arg(built[3])
                                                  .toLatin1()));
            QVERIFY(FileHasFingerprint(file, built));
        } else {
            QVERIFY(reader.exitCode() != 0);
            QVERIFY2(said.contains(reason), qPrintable(said));
            QVERIFY(!QFile::exists(written));
        }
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
