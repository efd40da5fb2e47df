// Reading the converter's text: positions, numbers and times in the user's regional format.

#include "core/TextRules.h"
#include "runner/ConverterOutput.h"
#include "runner/ConverterProcess.h"
#include "shared/RegionalFormat.h"
#include "tests/support/LocaleSeparators.h"

#include <QBuffer>
#include <QScopeGuard>
#include <QTest>

namespace {

const RegionalSeparators Dot{".", ":"};
const RegionalSeparators Comma{",", ":"};

// Records the size of every read, to show how the pipe is drained.
class CountingBuffer : public QBuffer
{
public:
    QList<qint64> reads;

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 got = QBuffer::readData(data, maxSize);
        reads.append(got);
        return got;
    }
};

} // namespace

Q_DECLARE_METATYPE(RegionalSeparators)

class ConverterOutputTest : public QObject
{
    Q_OBJECT

private slots:
    void posFromFindsFromTheStart_data()
    {
        QTest::addColumn<QString>("sub");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("position");
        QTest::newRow("a from 3") << "a"
                                  << "banana" << 3 << 4;
        QTest::newRow("na from 1") << "na"
                                   << "banana" << 1 << 3;
        QTest::newRow("a from 7") << "a"
                                  << "banana" << 7 << 0;
        QTest::newRow("at the start") << "b"
                                      << "banana" << 1 << 1;
        QTest::newRow("last character") << "a"
                                        << "banana" << 6 << 6;
        QTest::newRow("not there") << "x"
                                   << "banana" << 1 << 0;
        QTest::newRow("empty text") << "a"
                                    << "" << 1 << 0;
    }
    void posFromFindsFromTheStart()
    {
        QFETCH(QString, sub);
        QFETCH(QString, text);
        QFETCH(int, start);
        QFETCH(int, position);
        QCOMPARE(PosFrom(sub, text, start), position);
    }

    void roundsHalfToEven_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("rounded");
        QTest::newRow("2.5") << 2.5 << qint64(2);
        QTest::newRow("3.5") << 3.5 << qint64(4);
        QTest::newRow("12.5") << 12.5 << qint64(12);
        QTest::newRow("37.5") << 37.5 << qint64(38);
        QTest::newRow("0.4") << 0.4 << qint64(0);
        QTest::newRow("0.6") << 0.6 << qint64(1);
        QTest::newRow("-2.5") << -2.5 << qint64(-2);
        QTest::newRow("huge") << 1e300 << qint64(1000000000000000);
    }
    void roundsHalfToEven()
    {
        QFETCH(double, value);
        QFETCH(qint64, rounded);
        QCOMPARE(roundHalfEven(value), rounded);
    }

    void readsTimeOfDay_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<RegionalSeparators>("separators");
        QTest::addColumn<int>("seconds"); // -1: does not read
        QTest::newRow("converter's form") << "00:03:25.12" << Dot << 205;
        QTest::newRow("hours only") << "2" << Dot << 7200;
        QTest::newRow("hours and minutes") << "1:30" << Dot << 5400;
        QTest::newRow("blanks before numbers") << " 1: 02: 03" << Dot << 3723;
        QTest::newRow("three-digit fraction") << "00:00:01.999" << Dot << 1;
        QTest::newRow("fraction too long") << "00:00:01.1000" << Dot << -1;
        QTest::newRow("25 hours") << "25:00:00.00" << Dot << -1;
        QTest::newRow("60 minutes") << "00:60:00" << Dot << -1;
        QTest::newRow("60 seconds") << "00:00:60" << Dot << -1;
        QTest::newRow("N/A") << "N/A" << Dot << -1;
        QTest::newRow("trailing text") << "00:00:05 x" << Dot << -1;
        QTest::newRow("point under a comma locale") << "00:03:25.12" << Comma << -1;
        QTest::newRow("comma locale") << "00:03:25,12" << Comma << 205;
        QTest::newRow("dotted time") << "00.03.25,12" << RegionalSeparators{",", "."} << 205;
        QTest::newRow("empty") << "" << Dot << -1;
    }
    void readsTimeOfDay()
    {
        QFETCH(QString, text);
        QFETCH(RegionalSeparators, separators);
        QFETCH(int, seconds);
        const auto read = readTimeOfDay(text, separators);
        QCOMPARE(read ? int(*read) : -1, seconds);
    }

    void readsDecimalNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<RegionalSeparators>("separators");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<double>("value");
        QTest::newRow("whole") << "61" << Dot << true << 61.0;
        QTest::newRow("fraction") << "61.50" << Dot << true << 61.5;
        QTest::newRow("blanks and sign") << "  +2.5  " << Dot << true << 2.5;
        QTest::newRow("negative") << "-3" << Dot << true << -3.0;
        QTest::newRow("exponent") << "1.5E2" << Dot << true << 150.0;
        QTest::newRow("small exponent") << "25e-1" << Dot << true << 2.5;
        QTest::newRow("leading separator") << ".5" << Dot << true << 0.5;
        QTest::newRow("two separators") << "1.2.3" << Dot << false << 0.0;
        QTest::newRow("time of day") << "00:01:02.00" << Dot << false << 0.0;
        QTest::newRow("grouping") << "1,000" << Dot << false << 0.0;
        QTest::newRow("bare exponent") << "1e" << Dot << false << 0.0;
        QTest::newRow("letters") << "abc" << Dot << false << 0.0;
        QTest::newRow("empty") << "" << Dot << false << 0.0;
        QTest::newRow("point under a comma locale") << "61.50" << Comma << false << 0.0;
        QTest::newRow("whole under a comma locale") << "61" << Comma << true << 61.0;
        QTest::newRow("comma locale") << "61,50" << Comma << true << 61.5;
    }
    void readsDecimalNumbers()
    {
        QFETCH(QString, text);
        QFETCH(RegionalSeparators, separators);
        QFETCH(bool, reads);
        QFETCH(double, value);
        const auto read = readDecimal(text, separators);
        QCOMPARE(read.has_value(), reads);
        if (reads)
            QCOMPARE(*read, value);
    }

    void findsTheDurationInProbeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<RegionalSeparators>("separators");
        QTest::addColumn<uint>("duration");
        QTest::newRow("typical") << "Input #0, flv\r\n  Duration: 00:03:25.12, start: 0.000000\r\n"
                                 << Dot << 205u;
        QTest::newRow("N/A") << "  Duration: N/A, start: 0.000000\r\n" << Dot << 0u;
        QTest::newRow("under a second") << "  Duration: 00:00:00.40, start" << Dot << 0u;
        QTest::newRow("25 hours") << "  Duration: 25:00:00.00, start" << Dot << 0u;
        QTest::newRow("comma locale reads to the decimal comma")
            << "  Duration: 00:03:25,12, start: 0,000000" << Comma << 205u;
        QTest::newRow("split by a line break") << "  Dura\r\ntion: 00:03:25.12, start" << Dot << 0u;
        QTest::newRow("no comma behind") << "  Duration: 00:03:25.12\r\n" << Dot << 0u;
        QTest::newRow("first marker counts")
            << "Duration: x, \r\nDuration: 00:00:10.00, " << Dot << 0u;
        QTest::newRow("largest") << "Duration: 23:59:59.99," << Dot << 86399u;
    }
    void findsTheDurationInProbeText()
    {
        QFETCH(QString, text);
        QFETCH(RegionalSeparators, separators);
        QFETCH(uint, duration);
        QCOMPARE(durationFromProbeText(text, separators), duration);
    }

    // The probe's output as the monitor collects it, a tick at a time: the same duration as from
    // all of it, while what is kept stays small however much comes.
    void collectsOnlyWhatTheDurationNeeds_data()
    {
        QTest::addColumn<QStringList>("ticks");
        QTest::addColumn<uint>("duration");
        const QString flood(4096, QLatin1Char('x'));
        QTest::newRow("in one tick")
            << QStringList{"Input #0\r\n  Duration: 00:03:25.12, start"} << 205u;
        QTest::newRow("in the third tick")
            << QStringList{"Input #0", "  Metadata:", "  Duration: 00:03:25.12, start"} << 205u;
        QTest::newRow("the field across ticks")
            << QStringList{"  Duration:", " 00:03:25.12", ", start"} << 205u;
        QTest::newRow("the marker split between ticks")
            << QStringList{"  Dura", "tion: 00:03:25.12, start"} << 0u;
        QTest::newRow("the first marker counts")
            << QStringList{"Duration: N/A, ", "Duration: 00:00:10.00, "} << 0u;
        QTest::newRow("no comma yet") << QStringList{"  Duration: 00:03:25.12"} << 0u;
        QTest::newRow("a flood before the marker")
            << QStringList(2000, flood) + QStringList{"Duration: 00:01:00.00, "} << 60u;
        QTest::newRow("a flood behind the duration")
            << QStringList{"Duration: N/A, "} + QStringList(2000, flood) << 0u;
        QTest::newRow("a flood inside the field")
            << QStringList{"Duration: "} + QStringList(2000, flood) + QStringList{","} << 0u;
    }
    void collectsOnlyWhatTheDurationNeeds()
    {
        QFETCH(QStringList, ticks);
        QFETCH(uint, duration);
        QStringList lines;
        std::uint32_t found = 0;
        qsizetype mostKept = 0;
        for (const QString& tick : ticks) {
            found = collectProbeText(lines, tick, Dot);
            mostKept = std::max(mostKept, lines.join(QString()).size());
        }
        QCOMPARE(found, duration);
        QString whole;
        for (const QString& tick : ticks)
            whole += tick + QStringLiteral("\r\n");
        QCOMPARE(found, durationFromProbeText(whole, Dot));
        QVERIFY2(mostKept <= MaxProbeText, qPrintable(QString::number(mostKept)));
    }

    void turnsProgressIntoAPercentage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<RegionalSeparators>("separators");
        QTest::addColumn<uint>("duration");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<qint64>("percent");
        QTest::newRow("12.5 to even")
            << "size= 1kB time=1 bitrate= 128kbits/s" << Dot << 8u << qint64(1) << qint64(12);
        QTest::newRow("37.5 to even") << "time=3 bitrate=" << Dot << 8u << qint64(3) << qint64(38);
        QTest::newRow("2.5 seconds") << "time=2.5 bitrate=" << Dot << 8u << qint64(2) << qint64(25);
        QTest::newRow("over the duration")
            << "time=250 bitrate=" << Dot << 205u << qint64(250) << qint64(122);
        QTest::newRow("comma locale")
            << "time=61,50 bitrate=" << Comma << 100u << qint64(62) << qint64(62);
    }
    void turnsProgressIntoAPercentage()
    {
        QFETCH(QString, text);
        QFETCH(RegionalSeparators, separators);
        QFETCH(uint, duration);
        QFETCH(qint64, seconds);
        QFETCH(qint64, percent);
        const qint64 read = progressSecondsFrom(text, separators);
        QCOMPARE(read, seconds);
        QCOMPARE(percentOf(read, duration), percent);
    }

    void ignoresProgressThatDoesNotRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<RegionalSeparators>("separators");
        QTest::newRow("0.4 rounds to 0") << "time=0.4 bitrate=" << Dot;
        QTest::newRow("no bitrate behind") << "size= 1kB time=5.00" << Dot;
        QTest::newRow("bitrate before time") << "bitrate= 1 time=5.00" << Dot;
        QTest::newRow("time of day") << "time=00:01:02.00 bitrate=" << Dot;
        QTest::newRow("point under a comma locale") << "time=61.50 bitrate=" << Comma;
        QTest::newRow("no time") << "size= 1kB" << Dot;
    }
    void ignoresProgressThatDoesNotRead()
    {
        QFETCH(QString, text);
        QFETCH(RegionalSeparators, separators);
        QCOMPARE(progressSecondsFrom(text, separators), 0);
    }

    void drainsWhatIsWaitingInChunks_data()
    {
        QTest::addColumn<int>("waiting");
        QTest::addColumn<QList<qint64>>("reads");
        QTest::newRow("nothing") << 0 << QList<qint64>{};
        QTest::newRow("one full chunk") << 4096 << QList<qint64>{4096};
        QTest::newRow("10000 bytes") << 10000 << QList<qint64>{4096, 4096, 1808};
        QTest::newRow("short") << 10 << QList<qint64>{10};
    }
    void drainsWhatIsWaitingInChunks()
    {
        QFETCH(int, waiting);
        QFETCH(QList<qint64>, reads);
        QByteArray bytes;
        for (int i = 0; i < waiting; ++i)
            bytes += char('a' + i % 26);
        CountingBuffer pipe;
        pipe.setData(bytes);
        pipe.open(QIODevice::ReadOnly);
        QStringDecoder decoder(QStringConverter::Utf8);
        const QString text = readWaitingOutput(pipe, 4096, decoder);
        QCOMPARE(pipe.reads, reads);
        QCOMPARE(text, QString::fromLatin1(bytes));
    }

    void zeroByteEndsTheChunksText()
    {
        QBuffer pipe;
        pipe.setData(QByteArray("time=1\0 hidden", 14));
        pipe.open(QIODevice::ReadOnly);
        QStringDecoder decoder(QStringConverter::Utf8);
        QCOMPARE(readWaitingOutput(pipe, 4096, decoder), QStringLiteral("time=1"));
    }

    void keepsACharacterSplitBetweenReads()
    {
        const QByteArray text = QStringLiteral("Überlänge: é").toUtf8();
        QStringDecoder decoder(QStringConverter::Utf8);
        QString joined;
        for (qsizetype cut = 0; cut < text.size(); cut += 3) {
            QBuffer pipe;
            pipe.setData(text.mid(cut, 3));
            pipe.open(QIODevice::ReadOnly);
            joined += readWaitingOutput(pipe, 4096, decoder);
        }
        QCOMPARE(joined, QStringLiteral("Überlänge: é"));
    }

    void formatsWithTheGivenSeparators()
    {
        QCOMPARE(formatClockTime(205'129'999, Dot), std::string("00:03:25.12"));
        QCOMPARE(formatClockTime(90'000'000'000LL, Comma), std::string("25:00:00,00"));
        QCOMPARE(formatClockTime(-5, Dot), std::string("00:00:00.00"));
        QCOMPARE(formatDecimal(12.345, 2, Comma), std::string("12,35"));
        QCOMPARE(formatDecimal(0.004, 2, Dot), std::string("0.00"));
        QCOMPARE(formatDecimal(128.04, 1, Dot), std::string("128.0"));
        QCOMPARE(formatDecimal(7, 0, Dot), std::string("7"));
        // A start time near the end of the 64-bit timeline, in seconds: saturated, not broken.
        QCOMPARE(formatDecimal(9223372036854.775807, 6, Dot), std::string("9200000000000.000000"));
        QCOMPARE(formatClockTime(INT64_MAX, Dot), std::string("2562047788:00:54.77"));
    }

    // What the converter writes, the program reads back, in every locale.
    void readsBackWhatIsWritten_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QByteArray>("decimal");
        QTest::addColumn<QByteArray>("time");
        QTest::newRow("C") << QByteArray("C") << QByteArray(".") << QByteArray(":");
        QTest::newRow("English") << QByteArray("en_US.UTF-8") << QByteArray(".") << QByteArray(":");
        QTest::newRow("German") << QByteArray("de_DE.UTF-8") << QByteArray(",") << QByteArray(":");
        QTest::newRow("French") << QByteArray("fr_FR.UTF-8") << QByteArray(",") << QByteArray(":");
        QTest::newRow("Finnish") << QByteArray("fi_FI.UTF-8") << QByteArray(",") << QByteArray(".");
    }
    void readsBackWhatIsWritten()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QByteArray, decimal);
        QFETCH(QByteArray, time);
        const RegionalSeparators separators = separatorsFor(locale);
        QCOMPARE(QByteArray::fromStdString(separators.decimal), decimal);
        QCOMPARE(QByteArray::fromStdString(separators.time), time);

        const QString probe = QStringLiteral("  Duration: ") +
                              QString::fromStdString(formatClockTime(3'723'450'000, separators)) +
                              QStringLiteral(", start: ") +
                              QString::fromStdString(formatDecimal(0, 6, separators));
        QCOMPARE(durationFromProbeText(probe, separators), 3723u);
        const QString progress = QStringLiteral("time=") +
                                 QString::fromStdString(formatDecimal(61.5, 2, separators)) +
                                 QStringLiteral(" bitrate=");
        QCOMPARE(progressSecondsFrom(progress, separators), 62);
    }

    // The converter is given the locale's variables and its report's descriptor, nothing else
    // of the program's environment: a proxy's password there would end up in what a run writes.
    // env(1) stands in for it and says what it was given.
    void theConverterGetsOnlyTheLocale()
    {
        const QByteArray secret = "https://alice:hunter2@proxy.example:3128";
        qputenv("https_proxy", secret);
        qputenv("LC_NUMERIC", "de_DE.UTF-8");
        const auto restore = qScopeGuard([] {
            qunsetenv("https_proxy");
            qunsetenv("LC_NUMERIC");
        });
        ConverterProcess process;
        QVERIFY(process.start({QStringLiteral("/usr/bin/env"), {}, QStringLiteral("env")}));
        auto* output = process.output();
        QByteArray given;
        while (process.isRunning() && output->waitForReadyRead(10000))
            given += output->readAll();
        given += output->readAll();
        QList<QByteArray> names;
        for (const QByteArray& line : given.split('\n'))
            if (!line.isEmpty())
                names.append(line.left(line.indexOf('=')));
        QVERIFY2(!given.contains("hunter2"), given.constData());
        QVERIFY2(given.contains("LC_NUMERIC=de_DE.UTF-8\n"), given.constData());
        QVERIFY2(given.contains("OZMIRA_REPORT_FD=3\n"), given.constData());
        for (const QByteArray& name : names)
            QVERIFY2(name == "OZMIRA_REPORT_FD" || name == "LANG" || name == "LANGUAGE" ||
                         name == "LOCPATH" || name.startsWith("LC_") ||
                         name.endsWith("SAN_OPTIONS"),
                     name.constData());
    }
};

QTEST_GUILESS_MAIN(ConverterOutputTest)
#include "tst_converteroutput.moc"
