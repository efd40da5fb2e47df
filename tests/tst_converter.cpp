// The converter program on real FLV files.

#include "ConverterOutput.h"
#include "FlvFixture.h"
#include "LocaleSeparators.h"
#include "MediaProbe.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Converter = QStringLiteral(OZMIRA_BIN_DIR "/Ozmira.dll");
const QStringList Mp3Options{"-y",     "-vn", "-acodec", "libmp3lame", "-ab",
                             "128000", "-ar", "48000",   "-ac",        "2"};
constexpr double Mp3Frame = 1152.0 / 48000;

struct Run
{
    int exitCode = -1;
    QString output;
};

Run runConverter(const QStringList& arguments, const QByteArray& locale = "C.UTF-8",
                 const QString& workingDirectory = QString())
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
    process.setProcessEnvironment(environment);
    // Standard input stays an open pipe nobody writes to, as in the program.
    process.start(Converter, arguments);
    if (!process.waitForFinished(300000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

QStringList convertArguments(const QString& input, const QString& output)
{
    return QStringList{QStringLiteral("-i"), input} + Mp3Options + QStringList{output};
}

QList<double> progressTimes(const QString& output, const RegionalSeparators& separators)
{
    QList<double> times;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        static const QRegularExpression progress(QStringLiteral("time=(\\S+) bitrate="));
        const auto match = progress.match(line);
        if (match.hasMatch())
            times.append(readDecimal(match.captured(1), separators).value_or(-1));
    }
    return times;
}

bool hasInfoHeader(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(8192);
    return start.contains("Info") && start.contains("LAME");
}

} // namespace

Q_DECLARE_METATYPE(FixtureAudio)

class ConverterTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QString fixture(const QString& name, const FlvFixtureOptions& options)
    {
        const QString path = dir.filePath(name);
        const std::string error = writeFlv(path.toStdString(), options);
        if (!error.empty())
            qWarning("fixture %s: %s", qPrintable(name), error.c_str());
        return path;
    }

private slots:
    void convertsEveryFlashAudioCodec_data()
    {
        QTest::addColumn<FixtureAudio>("audio");
        QTest::addColumn<bool>("video");
        for (const auto& [name, audio] : FixtureAudioNames) {
            if (audio == FixtureAudio::None)
                continue;
            QTest::addRow("%s", name) << audio << false;
            QTest::addRow("%s with video", name) << audio << true;
        }
    }
    void convertsEveryFlashAudioCodec()
    {
        QFETCH(FixtureAudio, audio);
        QFETCH(bool, video);
        if (!canEncode(audio))
            QSKIP("this libavcodec cannot write the codec");
        const QString input = fixture(QStringLiteral("in.flv"), flvOf(audio, video, 3.5));
        const DecodedAudio original = decodeAudio(input.toStdString());
        QVERIFY2(original.error.empty(), original.error.c_str());
        const QString output = dir.filePath(QStringLiteral("out.mp3"));

        const Run run = runConverter(convertArguments(input, output));
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        const DecodedAudio mp3 = decodeAudio(output.toStdString());
        QVERIFY2(mp3.error.empty(), mp3.error.c_str());
        QCOMPARE(mp3.format, std::string("mp3"));
        QCOMPARE(mp3.codec, std::string("mp3"));
        QCOMPARE(mp3.sampleRate, 48000);
        QCOMPARE(mp3.channels, 2);
        QCOMPARE(mp3.bitRate, 128000);
        QVERIFY2(std::abs(mp3.seconds() - original.seconds()) <= Mp3Frame,
                 qPrintable(
                     QStringLiteral("%1 s from %2 s").arg(mp3.seconds()).arg(original.seconds())));
        QVERIFY(hasInfoHeader(output));
        const qint64 expectedBytes = qint64(original.seconds() * 128000 / 8);
        QVERIFY(std::abs(QFile(output).size() - expectedBytes) < expectedBytes / 10 + 4096);
    }

    void probeShowsTheDuration_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("durationText");
        QTest::newRow("C") << QByteArray("C.UTF-8") << "00:00:05.";
        QTest::newRow("German") << QByteArray("de_DE.UTF-8") << "00:00:05,";
        QTest::newRow("Finnish") << QByteArray("fi_FI.UTF-8") << "00.00.05,";
    }
    void probeShowsTheDuration()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, durationText);
        const QString input =
            fixture(QStringLiteral("probe.flv"), flvOf(FixtureAudio::Mp3, true, 5.5));
        const Run run = runConverter({QStringLiteral("-i"), input}, locale);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.output.contains(QStringLiteral("  Duration: ") + durationText),
                 qPrintable(run.output));
        QVERIFY(run.output.contains(QStringLiteral("Audio: mp3")));
        QVERIFY(run.output.contains(QStringLiteral("Video: flv1")));

        const RegionalSeparators separators = separatorsFor(locale);
        QCOMPARE(durationFromProbeText(run.output, separators), 5u);
    }

    void probeRefusesWhatItCannotRead()
    {
        const QString input = dir.filePath(QStringLiteral("random.flv"));
        QVERIFY(writeRandomFile(input.toStdString(), 50000, 7));
        const Run run = runConverter({QStringLiteral("-i"), input});
        QVERIFY(run.exitCode != 0);
        QCOMPARE(run.output.trimmed().count(QLatin1Char('\n')), 0);
    }

    void progressRisesToTheDuration_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::newRow("C") << QByteArray("C.UTF-8");
        QTest::newRow("French") << QByteArray("fr_FR.UTF-8");
    }
    void progressRisesToTheDuration()
    {
        QFETCH(QByteArray, locale);
        const QString input = dir.filePath(QStringLiteral("long.flv"));
        if (!QFile::exists(input))
            QVERIFY(writeFlv(input.toStdString(), flvOf(FixtureAudio::Pcm, false, 240)).empty());
        const QString output = dir.filePath(QStringLiteral("long.mp3"));
        const Run run = runConverter(convertArguments(input, output), locale);
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));

        const RegionalSeparators separators = separatorsFor(locale);
        const QList<double> times = progressTimes(run.output, separators);
        QVERIFY2(times.size() >= 3, qPrintable(run.output));
        for (qsizetype i = 1; i < times.size(); ++i)
            QVERIFY(times[i] >= times[i - 1]);
        QVERIFY(times.first() < 240);
        QVERIFY2(std::abs(times.last() - 240) < 0.1, qPrintable(run.output));
        QVERIFY(!times.contains(-1));
    }

    void failuresLeaveNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing input") << "missing";
        QTest::newRow("random bytes") << "random";
        QTest::newRow("empty file") << "empty";
        QTest::newRow("no audio") << "noaudio";
        QTest::newRow("cut inside the header") << "header";
        QTest::newRow("output folder missing") << "nofolder";
        QTest::newRow("unknown option") << "option";
        QTest::newRow("other codec") << "codec";
        QTest::newRow("bad bit rate") << "bitrate";
    }
    void failuresLeaveNoFile()
    {
        QFETCH(QString, kind);
        QString input = dir.filePath(QStringLiteral("bad.flv"));
        QString output = dir.filePath(QStringLiteral("bad.mp3"));
        QFile::remove(input);
        QFile::remove(output);
        QStringList arguments = convertArguments(input, output);
        if (kind == QLatin1String("random"))
            QVERIFY(writeRandomFile(input.toStdString(), 100000, 3));
        else if (kind == QLatin1String("empty"))
            QVERIFY(writeRandomFile(input.toStdString(), 0, 3));
        else if (kind == QLatin1String("noaudio"))
            fixture(QStringLiteral("bad.flv"), flvOf(FixtureAudio::None, true, 2));
        else if (kind == QLatin1String("header")) {
            fixture(QStringLiteral("bad.flv"), flvOf(FixtureAudio::Mp3, false, 2));
            QVERIFY(truncateFile(input.toStdString(), 20));
        } else if (kind != QLatin1String("missing"))
            fixture(QStringLiteral("bad.flv"), flvOf(FixtureAudio::Mp3, false, 2));
        if (kind == QLatin1String("nofolder")) {
            output = dir.filePath(QStringLiteral("nowhere/bad.mp3"));
            arguments.last() = output;
        } else if (kind == QLatin1String("option")) {
            arguments.insert(2, QStringLiteral("-frobnicate"));
        } else if (kind == QLatin1String("codec")) {
            arguments[arguments.indexOf(QStringLiteral("libmp3lame"))] = QStringLiteral("aac");
        } else if (kind == QLatin1String("bitrate")) {
            arguments[arguments.indexOf(QStringLiteral("128000"))] = QStringLiteral("12x");
        }
        const Run run = runConverter(arguments);
        QVERIFY(run.exitCode > 0);
        QCOMPARE(run.output.trimmed().count(QLatin1Char('\n')), 0);
        QVERIFY(!run.output.trimmed().isEmpty());
        QVERIFY(!QFile::exists(output));
    }

    // Cut anywhere, a video either converts into an MP3 that plays or fails leaving nothing.
    void cutAnywhereConvertsOrLeavesNothing()
    {
        const QString whole =
            fixture(QStringLiteral("whole.flv"), flvOf(FixtureAudio::Mp3, false, 2));
        const QString input = dir.filePath(QStringLiteral("cut.flv"));
        const QString output = dir.filePath(QStringLiteral("cut.mp3"));
        int undecodable = 0;
        for (int bytes = 100; bytes <= 600; bytes += 10) {
            QFile::remove(input);
            QVERIFY(QFile::copy(whole, input));
            QVERIFY(truncateFile(input.toStdString(), std::uint64_t(bytes)));
            const Run run = runConverter(convertArguments(input, output));
            if (run.exitCode == 0) {
                QVERIFY2(decodeAudio(output.toStdString()).error.empty(), qPrintable(run.output));
                QFile::remove(output);
            } else {
                QVERIFY2(!QFile::exists(output), qPrintable(run.output));
                undecodable += run.output.startsWith(QLatin1String("No audio could be decoded"));
            }
        }
        // Some cuts keep the audio stream's header but not one whole frame.
        QVERIFY(undecodable > 0);
    }

    void damagedInputConvertsWhatDecodes_data()
    {
        QTest::addColumn<bool>("truncated");
        QTest::newRow("truncated") << true;
        QTest::newRow("damaged inside") << false;
    }
    void damagedInputConvertsWhatDecodes()
    {
        QFETCH(bool, truncated);
        const QString input =
            fixture(QStringLiteral("damaged.flv"), flvOf(FixtureAudio::Mp3, true, 10));
        const qint64 size = QFile(input).size();
        if (truncated)
            QVERIFY(truncateFile(input.toStdString(), std::uint64_t(size / 2)));
        else
            QVERIFY(damageFile(input.toStdString(), std::uint64_t(size / 2), 300));
        const QString output = dir.filePath(QStringLiteral("damaged.mp3"));
        const Run run = runConverter(convertArguments(input, output));
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        const double seconds = decodeAudio(output.toStdString()).seconds();
        if (truncated)
            QVERIFY2(seconds > 3.5 && seconds < 6.5, qPrintable(QString::number(seconds)));
        else
            QVERIFY2(seconds > 8.5 && seconds < 10.5, qPrintable(QString::number(seconds)));
    }

    void overwritesOnlyWhenAsked()
    {
        const QString input =
            fixture(QStringLiteral("keep.flv"), flvOf(FixtureAudio::Mp3, false, 1));
        const QString output = dir.filePath(QStringLiteral("keep.mp3"));
        QFile existing(output);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("precious");
        existing.close();

        QStringList arguments = convertArguments(input, output);
        arguments.removeAll(QStringLiteral("-y"));
        const Run refused = runConverter(arguments);
        QVERIFY(refused.exitCode > 0);
        QCOMPARE(QFile(output).size(), 8);

        const Run overwritten = runConverter(convertArguments(input, output));
        QCOMPARE(overwritten.exitCode, 0);
        QVERIFY(decodeAudio(output.toStdString()).error.empty());
    }

    void takesOtherValuesAndAPathLikeAnOption()
    {
        fixture(QStringLiteral("-dash.flv"), flvOf(FixtureAudio::Aac, false, 2));
        const QString output = dir.filePath(QStringLiteral("mono.mp3"));
        const Run run = runConverter(
            {QStringLiteral("-i"), QStringLiteral("-dash.flv"), QStringLiteral("-y"),
             QStringLiteral("-ab"), QStringLiteral("64k"), QStringLiteral("-ar"),
             QStringLiteral("22050"), QStringLiteral("-ac"), QStringLiteral("1"), output},
            "C.UTF-8", dir.path());
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        const DecodedAudio mp3 = decodeAudio(output.toStdString());
        QCOMPARE(mp3.sampleRate, 22050);
        QCOMPARE(mp3.channels, 1);
        QCOMPARE(mp3.bitRate, 64000);
    }

    void keepsTheTags()
    {
        FlvFixtureOptions options = flvOf(FixtureAudio::Mp3, false, 1);
        options.metadata = {{"title", "Night Song"},
                            {"artist", "Zoë"},
                            {"album", "Live"},
                            {"comment", "taped"},
                            {"copyright", "not copied"}};
        const QString input = fixture(QStringLiteral("tags.flv"), options);
        const QString output = dir.filePath(QStringLiteral("tags.mp3"));
        QCOMPARE(runConverter(convertArguments(input, output)).exitCode, 0);
        DecodedAudio mp3 = decodeAudio(output.toStdString());
        QCOMPARE(mp3.tags["title"], std::string("Night Song"));
        QCOMPARE(mp3.tags["artist"], std::string("Zoë"));
        QCOMPARE(mp3.tags["album"], std::string("Live"));
        QCOMPARE(mp3.tags["comment"], std::string("taped"));
        QVERIFY(!mp3.tags.count("copyright"));
    }
};

QTEST_GUILESS_MAIN(ConverterTest)
#include "tst_converter.moc"
