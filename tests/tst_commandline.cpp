// The program's command line, through its real start-up: what it prints, its exit code, and
// the source and the mode of the window it opens.

#include "app/StartingMessages.h"
#include "app/Startup.h"
#include "tests/support/TestFiles.h"
#include "ui/OzmiraForm.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStyle>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// What one start of the program did.
struct Started
{
    int exitCode = -1;
    QString out;
    QString err;
    bool window = false;
    QString source;
    bool pageMode = false;
    QString platform; // the window's, and its style's name
    QString style;
};

// Reads what the program writes to one of the standard streams while it runs.
class Captured
{
public:
    Captured(std::FILE* stream) : stream_(stream), fd_(::fileno(stream))
    {
        file_.open();
        std::fflush(stream_);
        saved_ = ::dup(fd_);
        ::dup2(file_.handle(), fd_);
    }
    QString text()
    {
        std::fflush(stream_);
        ::dup2(saved_, fd_);
        ::close(saved_);
        file_.seek(0);
        return QString::fromLocal8Bit(file_.readAll());
    }

private:
    std::FILE* stream_;
    int fd_;
    int saved_ = -1;
    QTemporaryFile file_;
};

Started start(const QStringList& arguments)
{
    QList<QByteArray> storage{QByteArrayLiteral("ozmira")};
    for (const QString& argument : arguments)
        storage.append(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = int(storage.size());

    Started started;
    Captured out(stdout);
    Captured err(stderr);
    started.exitCode = runOzmira(argc, argv.data(), [&started](TOzmiraForm& window) {
        started.window = true;
        started.source = window.findChild<QLineEdit*>(QStringLiteral("SourceEdit"))->text();
        started.pageMode =
            window.findChild<QRadioButton*>(QStringLiteral("YoutubeRadioButton"))->isChecked();
        started.platform = QGuiApplication::platformName();
        started.style = window.style()->name();
        window.close();
    });
    started.out = out.text();
    started.err = err.text();
    return started;
}

} // namespace

class CommandLineTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY(writeFile(dir.filePath(QStringLiteral("clip.flv"))));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("videos")));
        QVERIFY(QDir::setCurrent(dir.path()));
        // Qt's warning about a missing one would pose as the program's own output.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("runtime")));
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.filePath(QStringLiteral("runtime"))));
    }

    void startsAsAsked_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("errorStart"); // what standard error begins with
        QTest::addColumn<bool>("window");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("pageMode");
        const QString clip = dir.filePath(QStringLiteral("clip.flv"));
        const QString page = QStringLiteral("http://www.youtube.com/watch?v=abcdefghijk");
        QTest::newRow("no argument") << QStringList() << 0 << "" << true << "" << false;
        QTest::newRow("a file") << QStringList{clip} << 0 << "" << true << clip << false;
        QTest::newRow("a file, relative")
            << QStringList{"clip.flv"} << 0 << "" << true << clip << false;
        QTest::newRow("a file as a file manager's address")
            << QStringList{"file://" + clip} << 0 << "" << true << clip << false;
        QTest::newRow("a file as an address on localhost")
            << QStringList{"file://localhost" + clip} << 0 << "" << true << clip << false;
        QTest::newRow("a file of another host")
            << QStringList{"file://elsewhere" + clip} << 0 << "" << true << "" << false;
        QTest::newRow("a page address") << QStringList{page} << 0 << "" << true << page << true;
        QTest::newRow("an empty source") << QStringList{""} << 0 << "" << true << "" << false;
        QTest::newRow("a missing file")
            << QStringList{"gone.flv"} << 0 << "" << true << "" << false;
        QTest::newRow("a folder") << QStringList{"videos"} << 2
                                  << "ozmira: \"videos\" is a folder, not a video file.\n"
                                  << false << "" << false;
        QTest::newRow("another site")
            << QStringList{"http://www.example.com/watch?v=abcdefghijk"} << 2
            << "ozmira: \"http://www.example.com/watch?v=abcdefghijk\" is no watch-page address "
               "of http://www.youtube.com.\n"
            << false << "" << false;
        QTest::newRow("two arguments")
            << QStringList{clip, page} << 2 << "ozmira: one source at most.\n\nUsage: " << false
            << "" << false;
        QTest::newRow("an unknown option")
            << QStringList{"--frobnicate"} << 2
            << "ozmira: Unknown option 'frobnicate'.\n\nUsage: " << false << "" << false;
    }
    void startsAsAsked()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, errorStart);
        QFETCH(bool, window);
        QFETCH(QString, source);
        QFETCH(bool, pageMode);
        const Started started = start(arguments);
        QCOMPARE(started.exitCode, exitCode);
        QVERIFY2(errorStart.isEmpty() ? started.err.isEmpty() : started.err.startsWith(errorStart),
                 qPrintable(started.err));
        QCOMPARE(started.out, QString());
        QCOMPARE(started.window, window);
        QCOMPARE(started.source, source);
        QCOMPARE(started.pageMode, pageMode);
    }

    // Qt's own options go to Qt, as in every Qt program, beside a source.
    void leavesQtsOwnOptionsToQt_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("style"); // empty: whichever Qt chooses
        const QString clip = dir.filePath(QStringLiteral("clip.flv"));
        QTest::newRow("-platform offscreen") << QStringList{"-platform", "offscreen", clip} << "";
        QTest::newRow("--platform offscreen") << QStringList{clip, "--platform", "offscreen"} << "";
        QTest::newRow("-style fusion")
            << QStringList{"-platform", "offscreen", "-style", "fusion", clip} << "fusion";
        QTest::newRow("-style=windows")
            << QStringList{"-style=windows", "-platform", "offscreen", clip} << "windows";
        QTest::newRow("-reverse") << QStringList{"-platform", "offscreen", "-reverse", clip} << "";
        QTest::newRow("--platform=offscreen") << QStringList{"--platform=offscreen", clip} << "";
        QTest::newRow("-platform=offscreen -style=fusion")
            << QStringList{clip, "-platform=offscreen", "-style=fusion"} << "fusion";
    }
    void leavesQtsOwnOptionsToQt()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, style);
        // Only the option can choose the platform: there is no display, and no default.
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        const QByteArray display = qgetenv("DISPLAY");
        const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            qunsetenv(name);
        const auto restore = qScopeGuard([platform, display, wayland] {
            qputenv("QT_QPA_PLATFORM", platform);
            if (!display.isEmpty())
                qputenv("DISPLAY", display);
            if (!wayland.isEmpty())
                qputenv("WAYLAND_DISPLAY", wayland);
        });
        const Started started = start(arguments);
        QVERIFY2(started.err.isEmpty(), qPrintable(started.err));
        QCOMPARE(started.exitCode, 0);
        QVERIFY(started.window);
        QCOMPARE(started.source, dir.filePath(QStringLiteral("clip.flv")));
        QCOMPARE(started.platform, QStringLiteral("offscreen"));
        if (!style.isEmpty())
            QCOMPARE(started.style, style);
    }

    void printsHelpAndVersion_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("start");
        QTest::newRow("--help") << "--help"
                                << "Usage: ";
        QTest::newRow("-h") << "-h"
                            << "Usage: ";
        QTest::newRow("--version") << "--version"
                                   << "Ozmira 1.0\n";
        QTest::newRow("--help-all") << "--help-all"
                                    << "Usage: ";
    }
    void printsHelpAndVersion()
    {
        QFETCH(QString, option);
        QFETCH(QString, start);
        // The installed program, where no display is.
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(OZMIRA_BIN_DIR "/ozmira"), {option});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(program.readAllStandardError(), QByteArray());
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        QVERIFY2(out.startsWith(start), qPrintable(out));
        if (start.startsWith(QLatin1String("Usage")))
            QVERIFY(out.contains(QLatin1String("[SOURCE]")) &&
                    out.contains(QLatin1String("--version")));
        // Qt's options only with --help-all.
        QCOMPARE(out.contains(QLatin1String("-platform <name>")), option == "--help-all");
        QCOMPARE(out.contains(QLatin1String("-style <name>")), option == "--help-all");
    }

    // Without a display to show the window on, one line says so, and which display could not
    // be reached, with exit code 1: no abort, no core dump, nothing on standard output.
    void withoutADisplayItSaysSoInOneLine_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("says");
        QTest::newRow("no display at all")
            << QStringList()
            << "ozmira: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are "
               "unset)\n";
        QTest::newRow("an X display that nobody serves")
            << QStringList{"DISPLAY=:97", "QT_QPA_PLATFORM=xcb"}
            << "ozmira: can't show the window (DISPLAY=:97, WAYLAND_DISPLAY unset): the X "
               "display :97 cannot be reached\n";
        QTest::newRow("a Wayland display that nobody serves")
            << QStringList{"WAYLAND_DISPLAY=ozmira-nobody", "QT_QPA_PLATFORM=wayland",
                           "XDG_RUNTIME_DIR=" + dir.path()}
            << "ozmira: can't show the window (DISPLAY unset, WAYLAND_DISPLAY=ozmira-nobody): "
               "the Wayland display ozmira-nobody cannot be reached\n";
        QTest::newRow("neither of two")
            << QStringList{"DISPLAY=:97", "WAYLAND_DISPLAY=ozmira-nobody",
                           "QT_QPA_PLATFORM=wayland;xcb", "XDG_RUNTIME_DIR=" + dir.path()}
            << "ozmira: can't show the window (DISPLAY=:97, WAYLAND_DISPLAY=ozmira-nobody): "
               "neither the Wayland display ozmira-nobody nor the X display :97 can be "
               "reached\n";
    }
    void withoutADisplayItSaysSoInOneLine()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, says);
        QProcess program;
        QProcessEnvironment added = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            added.remove(QString::fromLatin1(name));
        for (const QString& entry : environment)
            added.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        program.setProcessEnvironment(added);
        program.start(QStringLiteral(OZMIRA_BIN_DIR "/ozmira"));
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), says);
    }

    // What Qt says from its threads while the application starts is held and said afterwards,
    // every line, each thread's in its order.
    void linesSaidFromManyThreadsAtTheStartAreAllSaidAfterwards()
    {
        static std::mutex saidLock;
        static QStringList said;
        said.clear();
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
                const std::lock_guard guard(saidLock);
                said.append(text);
            });
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        constexpr int Threads = 4;
        constexpr int Lines = 5000;
        {
            const StartingMessages starting;
            std::vector<std::thread> threads;
            for (int t = 0; t < Threads; ++t)
                threads.emplace_back([t] {
                    for (int line = 0; line < Lines; ++line)
                        qWarning("%d %d", t, line);
                });
            for (std::thread& thread : threads)
                thread.join();
            QVERIFY(said.isEmpty());
        }
        QCOMPARE(said.size(), Threads * Lines);
        QList<int> next(Threads, 0);
        for (const QString& line : std::as_const(said)) {
            const int t = line.section(QLatin1Char(' '), 0, 0).toInt();
            QCOMPARE(line.section(QLatin1Char(' '), 1).toInt(), next[t]++);
        }
    }
};

// No application object of the test's own: each start makes and ends the program's.
int main(int argc, char** argv)
{
    CommandLineTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commandline.moc"
