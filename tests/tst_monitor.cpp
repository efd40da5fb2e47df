// A job from the Convert click to its message: the converter's two runs, their output, the
// progress bar and the verdict, with the real converter and with a scripted fake.

#include "tests/support/FlvFixture.h"
#include "tests/support/JobStateView.h"
#include "tests/support/LaunchedJobLines.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestFiles.h"
#include "ui/DesktopWord.h"
#include "ui/OzmiraForm.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QString RealDir = QStringLiteral(OZMIRA_BIN_DIR "/");
const QString FakeDir = QStringLiteral(OZMIRA_FAKE_DIR "/");

// Files, pipes and sockets; not eventfds, which each thread of Qt's painting pool holds while
// it lives: that pool grows with the cores, up to their number, whatever the jobs do.
int openDescriptors()
{
    const QFileInfoList open = QDir(QStringLiteral("/proc/self/fd"))
                                   .entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries);
    return int(std::count_if(open.begin(), open.end(), [](const QFileInfo& descriptor) {
        return !descriptor.symLinkTarget().endsWith(QLatin1String("anon_inode:[eventfd]"));
    }));
}

// The states the X window manager sees of a window, as xprop tells them.
QString xWindowState(WId window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_STATE")});
    if (!xprop.waitForFinished(10000))
        return QStringLiteral("no answer from xprop");
    return QString::fromLatin1(xprop.readAllStandardOutput()).trimmed();
}

bool processGone(qint64 pid)
{
    return pid > 0 && !QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

// Gone, or dead and waiting to be reaped by whoever adopted it.
bool processEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (processGone(pid) || !stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// A display of the test's own, which it can end: an Xvfb, or a weston in a runtime folder of
// its own. Puts its address into `environment`; `failure` says why it did not start.
class OwnDisplay
{
public:
    OwnDisplay(const QString& platform, QProcessEnvironment& environment)
    {
        QFile::setPermissions(runtime_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        process_.setProcessEnvironment(environment);
        if (platform == QLatin1String("xcb")) {
            process_.start(QStringLiteral("Xvfb"),
                           {QStringLiteral("-displayfd"), QStringLiteral("1"),
                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!process_.waitForReadyRead(20000))
                failure = QStringLiteral("Xvfb did not start: ") + process_.readAllStandardError();
            environment.insert(QStringLiteral("DISPLAY"),
                               QLatin1Char(':') +
                                   QString::fromLatin1(process_.readLine().trimmed()));
            environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
            return;
        }
        process_.start(QStringLiteral("weston"),
                       {QStringLiteral("--backend=headless-backend.so"),
                        QStringLiteral("--socket=gone"), QStringLiteral("--idle-time=0")});
        const bool up = QTest::qWaitFor(
            [this] {
                return QFileInfo(runtime_.filePath(QStringLiteral("gone"))).exists() ||
                       process_.state() == QProcess::NotRunning;
            },
            20000);
        if (!up || process_.state() != QProcess::Running)
            failure = QStringLiteral("weston did not start: ") + process_.readAllStandardError();
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("gone"));
        environment.remove(QStringLiteral("DISPLAY"));
    }
    ~OwnDisplay() { end(); }

    void end()
    {
        process_.kill();
        process_.waitForFinished();
    }

    QString failure;

private:
    QTemporaryDir runtime_;
    QProcess process_;
};

// The class of each window of the program that gets the keyboard, in turn.
struct KeyboardWatch
{
    QStringList takers;
    KeyboardWatch()
    {
        QObject::connect(
            qApp, &QGuiApplication::focusWindowChanged, &context_, [this](QWindow* window) {
                for (QWidget* shown : QApplication::topLevelWidgets())
                    if (window && shown->windowHandle() == window)
                        takers.append(QString::fromLatin1(shown->metaObject()->className()));
            });
    }

private:
    QObject context_;
};

// The message box shown, if any.
QMessageBox* shownMessageBox()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// The desktop, on a bus connection of its own: a notification service that keeps what it is
// told, and a listener for the launcher entry's progress.
class FakeDesktop : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notice
    {
        QString icon;
        QString summary;
        QString body;
        int urgency;
    };
    QList<Notice> notices;
    QList<QPair<double, bool>> progress; // (progress, progress-visible)
    QStringList entries;                 // the application URIs the updates name
    QStringList capabilities{QStringLiteral("body")};
    qsizetype marked = -1; // how many updates had come when the test's mark came after them

    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-desktop"));
    bool open()
    {
        return bus.isConnected() &&
               bus.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
               bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                  QDBusConnection::ExportAllSlots) &&
               bus.connect(QString(), QString(),
                           QStringLiteral("com.canonical.Unity.LauncherEntry"),
                           QStringLiteral("Update"), this, SLOT(Update(QString, QVariantMap))) &&
               bus.connect(QString(), QString(), MarkInterface, QStringLiteral("Mark"), this,
                           SLOT(Mark()));
    }
    // A mark sent on the window's own bus connection comes after every update it sent before.
    static void sendMark()
    {
        QDBusConnection::sessionBus().send(QDBusMessage::createSignal(
            QStringLiteral("/test"), MarkInterface, QStringLiteral("Mark")));
    }
    static inline const QString MarkInterface = QStringLiteral("org.ozmira.Test");
    ~FakeDesktop() override
    {
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-desktop"));
    }

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString&, uint, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int)
    {
        notices.append({icon, summary, body, hints.value(QStringLiteral("urgency"), -1).toInt()});
        return uint(notices.size());
    }
    void Update(const QString& entry, const QVariantMap& properties)
    {
        entries.append(entry);
        progress.append({properties.value(QStringLiteral("progress")).toDouble(),
                         properties.value(QStringLiteral("progress-visible")).toBool()});
    }
    void Mark() { marked = progress.size(); }
};

// The real message boxes; the browser scripted.
struct RealBoxes : Dialogs
{
    QtDialogs real;
    QStringList openedAddresses;
    void message(QWidget* owner, MessageKind kind, const QString& text) override
    {
        real.message(owner, kind, text);
    }
    bool confirm(QWidget*, const QString&) override { return false; }
    std::optional<QString> openFileName(QWidget*, const FileDialogOptions&) override
    {
        return std::nullopt;
    }
    std::optional<QString> saveFileName(QWidget*, const FileDialogOptions&) override
    {
        return std::nullopt;
    }
    void openWebAddress(const QString& address) override { openedAddresses.append(address); }
};

} // namespace

class MonitorTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<TOzmiraForm> form;
    QList<int> barValues; // every position the bar moved to, 0 left out

    void openWindow(const QString& appDir, const Fingerprint& fingerprint, FormSetup setup = {})
    {
        dialogs = ScriptedDialogs();
        barValues.clear();
        setup.appDir = appDir;
        setup.converterFingerprint = fingerprint;
        form = std::make_unique<TOzmiraForm>(dialogs, setup);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        connect(bar(), &QProgressBar::valueChanged, this, [this](int value) {
            if (value != 0)
                barValues.append(value);
        });
        // A scripted converter's "handover" goes on once a tick has taken all it wrote.
        JobStateView::afterEachTick(*form, this, [this](qint64 unread) {
            if (unread != 0)
                return;
            const QDir folder(dir.path());
            for (const QString& written : folder.entryList({QStringLiteral("*.written.*")})) {
                const QString go =
                    QString(written).replace(QLatin1String(".written."), QLatin1String(".go."));
                if (!folder.exists(go) && !writeFile(folder.filePath(go)))
                    qWarning("can't hand over");
            }
        });
    }
    // The scripted converter's window, with the real message boxes.
    void openFakeWindowWith(RealBoxes& boxes)
    {
        FormSetup setup;
        setup.appDir = FakeDir;
        setup.converterFingerprint =
            readFingerprint(FakeDir + QStringLiteral("Ozmira.dll")).value_or(Fingerprint{});
        form = std::make_unique<TOzmiraForm>(boxes, setup);
        form->show();
    }
    void openFakeWindow()
    {
        openWindow(FakeDir,
                   readFingerprint(FakeDir + QStringLiteral("Ozmira.dll")).value_or(Fingerprint{}));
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

    void convert(const QString& source, const QString& output)
    {
        form->findChild<QLineEdit*>(QStringLiteral("SourceEdit"))->setText(source);
        form->findChild<QLineEdit*>(QStringLiteral("OutputEdit"))->setText(output);
        QTest::mouseClick(convertButton(), Qt::LeftButton);
    }
    // A scripted job; gives the output path.
    QString convertScript(const QString& name, const QString& script)
    {
        const QString source = dir.filePath(name + QStringLiteral(".flv"));
        const QString output = dir.filePath(name + QStringLiteral(".mp3"));
        QFile::remove(output);
        const QDir folder(dir.path());
        for (const QString& left : folder.entryList(
                 {name + QStringLiteral(".flv.written.*"), name + QStringLiteral(".flv.go.*")}))
            QFile::remove(folder.filePath(left));
        if (!writeFile(source, script.toUtf8()))
            qWarning("can't write the script");
        convert(source, output);
        return output;
    }
    bool waitForMessage(int timeout = 30000)
    {
        return QTest::qWaitFor([this] { return !dialogs.messages.isEmpty(); }, timeout);
    }
    void expectIdle()
    {
        QVERIFY(convertButton()->isEnabled());
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QCOMPARE(status(), QStringLiteral("Progress"));
        QCOMPARE(bar()->value(), 0);
        QVERIFY(!JobStateView{*form}.timerActive());
        QVERIFY(JobStateView{*form}.outputFile().isEmpty());
    }

private slots:
    void cleanup()
    {
        form.reset();
        qunsetenv("LC_ALL");
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    }

    void convertsARealVideo()
    {
        openWindow(RealDir, builtConverterFingerprint());
        const QString source = dir.filePath(QStringLiteral("real.flv"));
        QVERIFY(writeFlv(source.toStdString(), flvOf(FixtureAudio::Pcm, true, 400)).empty());
        const QString output = dir.filePath(QStringLiteral("real song.mp3"));
        convert(source, output);
        QCOMPARE(status(), "Convert to \"" + output + "\" ...");
        QVERIFY(!convertButton()->isEnabled());
        QVERIFY(waitForMessage(120000));
        QCOMPARE(dialogs.messages,
                 (QList<ShownMessage>{
                     {MessageKind::Information, "Convert to \"" + output + "\" successfuly."}}));
        QCOMPARE(JobStateView{*form}.duration(), 400u);
        QVERIFY2(
            std::any_of(barValues.begin(), barValues.end(), [](int v) { return v > 0 && v < 100; }),
            qPrintable(QString::number(barValues.size())));
        QVERIFY(std::is_sorted(barValues.begin(), barValues.end()));
        QCOMPARE(barValues.last(), 100);
        const DecodedAudio mp3 = decodeAudio(output.toStdString());
        QVERIFY2(mp3.error.empty(), mp3.error.c_str());
        QVERIFY(std::abs(mp3.seconds() - 400) < 0.1);
        expectIdle();
        QCOMPARE(JobStateView{*form}.phase(), Convert);
    }

    // The log of each run's end says which confinement the converter was in: on a kernel with
    // Landlock, its ABI.
    void theLogSaysWhichConfinementWasInForce()
    {
        const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
        const QString landlock = abi > 0 ? QStringLiteral("Landlock ABI %1 \\([^)]*\\)").arg(abi)
                                         : QStringLiteral("no Landlock");
        static QStringList ends;
        ends.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("ozmira.converter.info=true"));
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
                if (text.startsWith(QLatin1String("the run ended:")))
                    ends.append(text);
            });
        const auto restore = qScopeGuard([previous] {
            qInstallMessageHandler(previous);
            QLoggingCategory::setFilterRules(QString());
        });
        openWindow(RealDir, builtConverterFingerprint());
        const QString source = dir.filePath(QStringLiteral("logged.flv"));
        QVERIFY(writeFlv(source.toStdString(), flvOf(FixtureAudio::Mp3, false, 2)).empty());
        convert(source, dir.filePath(QStringLiteral("logged.mp3")));
        QVERIFY(waitForMessage());
        QCOMPARE(dialogs.messages.first().kind, MessageKind::Information);
        QCOMPARE(ends.size(), 2); // the probe run and the conversion run
        // A conversion on several cores says how its segments joined, too.
        const QString joins = QThread::idealThreadCount() > 1
                                  ? QStringLiteral("; joins: \\d+ by identity \\(\\d+ with the "
                                                   "stuffing flipped\\), \\d+ by the reservoir, "
                                                   "\\d+ none; segments of \\d+ frames")
                                  : QString();
        for (int run = 0; run < 2; ++run)
            QVERIFY2(ends[run].contains(
                         QRegularExpression(QStringLiteral("- confinement: %1, seccomp%2$")
                                                .arg(landlock, run == 1 ? joins : QString()))),
                     qPrintable(ends[run]));
    }

    // A job that ends while the window is in the background is told to the desktop too, in
    // the message box's words; one that ends in front is not. Meanwhile the launcher entry
    // shows a progress that only grows, then none.
    void theDesktopHearsOfAJobThatEndsInTheBackground_data()
    {
        QTest::addColumn<bool>("decodable");
        QTest::addColumn<bool>("active");
        QTest::newRow("converted, in the background") << true << false;
        QTest::newRow("not decoded, in the background") << false << false;
        QTest::newRow("converted, in front") << true << true;
    }
    void theDesktopHearsOfAJobThatEndsInTheBackground()
    {
        QFETCH(bool, decodable);
        QFETCH(bool, active);
        QVERIFY2(QDBusConnection::sessionBus().isConnected(),
                 "no session bus: run the test under dbus-run-session");
        FakeDesktop desktop;
        QVERIFY2(desktop.open(), qPrintable(desktop.bus.lastError().message()));
        openWindow(RealDir, builtConverterFingerprint());
        QWidget other;
        QWidget& front = active ? static_cast<QWidget&>(*form) : other;
        if (!active)
            other.show();
        front.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&front));
        QCOMPARE(form->isActiveWindow(), active);

        const QString source = dir.filePath(QStringLiteral("told.flv"));
        QVERIFY(decodable
                    ? writeFlv(source.toStdString(), flvOf(FixtureAudio::Pcm, false, 300)).empty()
                    : writeRandomFile(source.toStdString(), 100000, 7));
        const QString output = dir.filePath(QStringLiteral("told.mp3"));
        QFile::remove(output); // no question about replacing the last row's
        convert(source, output);
        QVERIFY(waitForMessage(120000));
        const ShownMessage shown = dialogs.messages.first();
        QCOMPARE(shown.kind, decodable ? MessageKind::Information : MessageKind::Error);
        if (active) {
            // Whatever is on its way has come by the time the entry's clearing has.
            QTRY_VERIFY(!desktop.progress.isEmpty() && !desktop.progress.last().second);
            QCOMPARE(desktop.notices.size(), 0);
        } else {
            QTRY_COMPARE(desktop.notices.size(), 1);
            QCOMPARE(desktop.notices.first().body, shown.text);
            // What happened, at normal urgency: a failure is no battery running out.
            QCOMPARE(desktop.notices.first().summary,
                     decodable ? QStringLiteral("Converted") : QStringLiteral("Conversion failed"));
            QCOMPARE(desktop.notices.first().urgency, 1);
            QCOMPARE(desktop.notices.first().icon, QStringLiteral("ozmira"));
        }
        QTRY_VERIFY(!desktop.progress.isEmpty() && !desktop.progress.last().second);
        QVERIFY(desktop.progress.size() >= 2);
        QCOMPARE(desktop.progress.first(), qMakePair(0.0, true));
        for (int i = 1; i + 1 < desktop.progress.size(); ++i) {
            QVERIFY(desktop.progress[i].second);
            QVERIFY(desktop.progress[i].first > desktop.progress[i - 1].first);
            QVERIFY(desktop.progress[i].first <= 1);
        }
        if (decodable)
            QVERIFY2(desktop.progress.size() > 4, "the progress did not show");
        for (const QString& entry : std::as_const(desktop.entries))
            QCOMPARE(entry, QStringLiteral("application://ozmira.desktop"));
    }

    // A page job has one bar on the launcher entry, though the window's bar starts anew for
    // the conversion: the download, then the conversion, each fill a part of it, and it rises
    // through the whole job, never going back. A download that fails is told as such.
    void theLauncherEntryFollowsAPageJobThrough_data()
    {
        QTest::addColumn<int>("videoStatus");
        QTest::newRow("converted") << 200;
        QTest::newRow("the download fails") << 404;
    }
    void theLauncherEntryFollowsAPageJobThrough()
    {
        QFETCH(int, videoStatus);
        FakeDesktop desktop;
        QVERIFY2(desktop.open(), qPrintable(desktop.bus.lastError().message()));
        const QString video = dir.filePath(QStringLiteral("served.flv"));
        QVERIFY(writeFlv(video.toStdString(), flvOf(FixtureAudio::Pcm, false, 120)).empty());
        QFile served(video);
        QVERIFY(served.open(QIODevice::ReadOnly));
        const QByteArray videoBytes = served.readAll();
        const QByteArray id = "abcdefghijk";
        const QByteArray token = "vjVQa1PpcFN4HP2O4XvUCVeZfIeMuaXZ";
        LoopbackServer server([&](const ReceivedRequest& request) {
            Reply reply;
            if (request.target.startsWith("/watch?v=")) {
                reply.body = "<script>var swfArgs = {\"video_id\": \"" + id + "\", \"t\": \"" +
                             token + "\", \"hl\": \"en\"};</script>\r\n";
            } else if (request.target == "/get_video?video_id=" + id + "&t=" + token) {
                reply.status = videoStatus;
                reply.body = videoBytes;
            } else {
                reply.status = 404;
            }
            return reply;
        });
        QTemporaryDir temp;
        const QByteArray tmpdir = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        const auto restore = qScopeGuard([tmpdir] { qputenv("TMPDIR", tmpdir); });
        FormSetup setup;
        setup.settings.VideoSiteRoot = QStringLiteral("http://video.example");
        setup.http.connectTo = {QStringLiteral("video.example:80:127.0.0.1:%1").arg(server.port())};
        openWindow(RealDir, builtConverterFingerprint(), setup);
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        // The download is over when the converter's first run has started.
        JobStateView::afterEachTick(*form, this, [this, marked = false](qint64) mutable {
            if (!marked && JobStateView{*form}.processId() != 0) {
                marked = true;
                FakeDesktop::sendMark();
            }
        });

        const QString page = QStringLiteral("http://video.example/watch?v=") + id;
        const QString output = dir.filePath(QStringLiteral("page job.mp3"));
        QFile::remove(output); // no question about replacing the last row's
        convert(page, output);
        QVERIFY(waitForMessage(120000));
        QTRY_VERIFY(!desktop.progress.isEmpty() && !desktop.progress.last().second);
        const QList<QPair<double, bool>>& progress = desktop.progress;
        QCOMPARE(progress.first(), qMakePair(0.0, true));
        for (int i = 1; i + 1 < progress.size(); ++i) {
            QVERIFY(progress[i].second);
            QVERIFY2(progress[i].first > progress[i - 1].first, qPrintable(QString::number(i)));
        }
        QTRY_COMPARE(desktop.notices.size(), 1);
        QCOMPARE(desktop.notices.first().body, dialogs.messages.first().text);
        QCOMPARE(desktop.notices.first().urgency, 1);
        if (videoStatus != 200) {
            QCOMPARE(desktop.notices.first().summary, QStringLiteral("Download failed"));
            return;
        }
        QCOMPARE(desktop.notices.first().summary, QStringLiteral("Converted"));
        // The download took a part of the bar, not all of it, and the conversion the rest.
        QTRY_VERIFY(desktop.marked >= 0);
        const qsizetype downloaded = desktop.marked;
        QVERIFY2(downloaded > 2, qPrintable(QString::number(downloaded)));
        QVERIFY2(progress[downloaded - 1].first < 1,
                 qPrintable(QString::number(progress[downloaded - 1].first)));
        QVERIFY(progress.size() - 1 > downloaded);
        QCOMPARE(progress[progress.size() - 2].first, 1.0);
    }

    // A job ends while the user works in another window: the notification and the request
    // for attention go out, but no box, which would take the keyboard (Wayland gives it to
    // every new window) and the user's next Return with it; the window holds its input
    // meanwhile. When the user comes back to the window, the box shows, modal, and takes the
    // keyboard; the window goes idle once it is answered. Needs a window system with a
    // keyboard: the x11 test (Xvfb and openbox) and the wayland test (weston) run it.
    void aBoxForAJobInTheBackgroundWaitsForTheUser()
    {
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("xcb") && platform != QLatin1String("wayland"))
            QSKIP("needs a window system: the x11 and wayland tests run it");
        FakeDesktop desktop;
        QVERIFY2(desktop.open(), qPrintable(desktop.bus.lastError().message()));
        RealBoxes boxes;
        const KeyboardWatch keyboard;
        openFakeWindowWith(boxes);
        // Wayland's windows cannot ask for the keyboard: the compositor gives it on its own.
        QTRY_VERIFY_WITH_TIMEOUT(form->isActiveWindow(), 20000);
        // Where the user works: the window system gives the new window the keyboard.
        auto other = std::make_unique<QWidget>();
        other->setWindowTitle(QStringLiteral("where the user types"));
        other->resize(300, 200);
        other->show();
        QTRY_VERIFY_WITH_TIMEOUT(other->isActiveWindow(), 20000);

        enum { Working, CameBack, Answered } stage = Working;
        bool boxBeforeTheUser = true;
        QStringList takersBeforeTheUser;
        bool busyMeanwhile = false;
        bool modal = false;
        QString windowManagerSaw = QStringLiteral("_NET_WM_STATE_MODAL");
        QElapsedTimer sinceTheNotice;
        // The user, in whichever loop runs: the one that waits for them too.
        QTimer user;
        connect(&user, &QTimer::timeout, this, [&] {
            if (stage == Working && !desktop.notices.isEmpty()) {
                boxBeforeTheUser = shownMessageBox() != nullptr;
                takersBeforeTheUser = keyboard.takers;
                busyMeanwhile = !convertButton()->isEnabled();
                // As under a modal box, a click on the window does nothing.
                QTest::mouseClick(form->findChild<QWidget*>(QStringLiteral("WWWLabel")),
                                  Qt::LeftButton);
                // The user comes back: the other window goes, the window system hands the
                // keyboard back.
                other.reset();
                form->activateWindow();
                stage = CameBack;
                sinceTheNotice.start();
            } else if (stage == CameBack) {
                QMessageBox* box = shownMessageBox();
                // Has the keyboard: the focus window, which Qt sets as it says so. (A box whose
                // surface the compositor has activated already reads as active before that.)
                if (box && box->windowHandle() &&
                    QGuiApplication::focusWindow() == box->windowHandle()) {
                    modal = box->isModal() && QApplication::activeModalWidget() == box;
                    if (platform == QLatin1String("xcb"))
                        windowManagerSaw = xWindowState(box->winId());
                    QTest::keyClick(box, Qt::Key_Return);
                    stage = Answered;
                } else if (sinceTheNotice.hasExpired(20000)) {
                    // Fails rather than waits for ever: every loop ends, the waiting one too.
                    stage = Answered;
                    QCoreApplication::exit(1);
                }
            }
        });
        user.start(10);
        const QString output = convertScript(
            QStringLiteral("behind"),
            QStringLiteral("[probe]\nprint   Duration: 00:00:08.00, x\\n\n[convert]\noutput 10\n"));
        QVERIFY(QTest::qWaitFor([&] { return stage == Answered && convertButton()->isEnabled(); },
                                60000));
        user.stop();
        QCOMPARE(desktop.notices.size(), 1);
        QVERIFY(!boxBeforeTheUser);
        QVERIFY(busyMeanwhile);
        QVERIFY(boxes.openedAddresses.isEmpty());
        // Nothing of the program took the keyboard before the user came back to the window.
        QVERIFY2(!takersBeforeTheUser.contains(QLatin1String("QMessageBox")),
                 qPrintable(takersBeforeTheUser.join(QLatin1Char(' '))));
        QVERIFY2(keyboard.takers.contains(QLatin1String("QMessageBox")),
                 qPrintable(keyboard.takers.join(QLatin1Char(' '))));
        QVERIFY(modal);
        QVERIFY2(windowManagerSaw.contains(QLatin1String("_NET_WM_STATE_MODAL")),
                 qPrintable(windowManagerSaw));
        QCOMPARE(status(), QStringLiteral("Progress"));
        QVERIFY(QFile::exists(output));
    }

    // A notification's body reads as the message box's text, whatever a name holds: escaped
    // for a server that reads markup in it, as it stands for one that does not.
    void aNotificationReadsAsWritten_data()
    {
        QTest::addColumn<bool>("markup");
        QTest::newRow("a server of plain bodies") << false;
        QTest::newRow("a server that reads markup") << true;
    }
    void aNotificationReadsAsWritten()
    {
        QFETCH(bool, markup);
        FakeDesktop desktop;
        if (markup)
            desktop.capabilities.append(QStringLiteral("body-markup"));
        QVERIFY2(desktop.open(), qPrintable(desktop.bus.lastError().message()));
        const QString text =
            QStringLiteral("Convert to \"/music/Rock & Roll <live>\t\"1\".mp3\" successfuly.");
        DesktopWord word;
        word.notify(JobNews::Converted, text);
        QTRY_COMPARE(desktop.notices.size(), 1);
        QCOMPARE(desktop.notices.first().body,
                 markup ? QStringLiteral("Convert to &quot;/music/Rock &amp; Roll &lt;live&gt;\t"
                                         "&quot;1&quot;.mp3&quot; successfuly.")
                        : text);
    }

    // Without a session bus the desktop hears nothing, and nothing fails: a log line, no more.
    void withoutASessionBusNothingFails()
    {
        QStringList said;
        static QStringList* sink = nullptr;
        sink = &said;
        QLoggingCategory::setFilterRules(QStringLiteral("ozmira.job.info=true"));
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                sink->append(QStringLiteral("%1 %2 %3")
                                 .arg(int(type))
                                 .arg(QString::fromLatin1(context.category), text));
            });
        const auto restore = qScopeGuard([previous] {
            qInstallMessageHandler(previous);
            QLoggingCategory::setFilterRules(QString());
        });
        DesktopWord word(QDBusConnection(QStringLiteral("no bus")));
        word.jobStarted();
        word.jobProgress(0.5);
        word.notify(JobNews::Converted, QStringLiteral("done"));
        word.jobEnded();
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().startsWith(
                     QStringLiteral("%1 ozmira.job the desktop is not told: ").arg(int(QtInfoMsg))),
                 qPrintable(said.first()));
    }

    void videosWithoutAudioAreNotDecoded_data()
    {
        QTest::addColumn<bool>("random");
        QTest::newRow("no audio") << false;
        QTest::newRow("random bytes") << true;
    }
    void videosWithoutAudioAreNotDecoded()
    {
        QFETCH(bool, random);
        openWindow(RealDir, builtConverterFingerprint());
        const QString source = dir.filePath(QStringLiteral("silent.flv"));
        QVERIFY(random
                    ? writeRandomFile(source.toStdString(), 100000, 5)
                    : writeFlv(source.toStdString(), flvOf(FixtureAudio::None, true, 3)).empty());
        const QString output = dir.filePath(QStringLiteral("silent.mp3"));
        convert(source, output);
        QVERIFY(waitForMessage());
        QCOMPARE(dialogs.messages,
                 (QList<ShownMessage>{{MessageKind::Error, "Can't decode \"" + source + "\"."}}));
        QVERIFY(!QFile::exists(output));
        expectIdle();
    }

    void converterThatCannotStart()
    {
        QTemporaryDir appDir;
        const QString converter = appDir.filePath(QStringLiteral("Ozmira.dll"));
        QVERIFY(QFile::copy(RealDir + QStringLiteral("Ozmira.dll"), converter));
        QVERIFY(QFile::setPermissions(converter, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        openWindow(appDir.path() + QLatin1Char('/'), builtConverterFingerprint());
        const QString source = dir.filePath(QStringLiteral("nostart.flv"));
        QVERIFY(writeFlv(source.toStdString(), flvOf(FixtureAudio::Mp3, false, 1)).empty());
        convert(source, dir.filePath(QStringLiteral("nostart.mp3")));
        QCOMPARE(dialogs.messages,
                 (QList<ShownMessage>{
                     {MessageKind::Error, QStringLiteral("Can't start to decode video.")}}));
        QVERIFY(convertButton()->isEnabled());
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QVERIFY(!JobStateView{*form}.timerActive());
    }

    // The conversion run fails to start after the probe run did: the file reserved for the
    // output goes, as after a probe run that cannot start.
    void aConversionRunThatCannotStartLeavesNoFile()
    {
        QTemporaryDir appDir;
        const QString converter = appDir.filePath(QStringLiteral("Ozmira.dll"));
        QVERIFY(QFile::copy(FakeDir + QStringLiteral("Ozmira.dll"), converter));
        openWindow(appDir.path() + QLatin1Char('/'),
                   readFingerprint(converter).value_or(Fingerprint{}));
        const QString output = convertScript(
            QStringLiteral("nosecondstart"),
            QStringLiteral("[probe]\nprint Input #0, flv\\n  Duration: 00:00:08.00, start: "
                           "0.000000\\n\nunrunnable\n[convert]\noutput 1000\n"));
        QVERIFY(waitForMessage());
        QCOMPARE(dialogs.messages,
                 (QList<ShownMessage>{
                     {MessageKind::Error, QStringLiteral("Can't start to decode video.")}}));
        QVERIFY(!QFile::exists(output));
        QVERIFY(convertButton()->isEnabled());
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QVERIFY(QTest::qWaitFor([this] { return !JobStateView{*form}.timerActive(); }));
    }

    void followsTheScriptedOutput_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("script");
        QTest::addColumn<uint>("duration");
        QTest::addColumn<QList<int>>("bar");
        QTest::addColumn<bool>("success");
        const QString duration8 = QStringLiteral(
            "[probe]\nprint Input #0, flv\\n  Duration: 00:00:08.00, start: 0.000000\\n\n");
        QTest::newRow("rounding to even")
            << QByteArray()
            << duration8 + "[convert]\nprint size= 1kB time=1 bitrate= 1kbits/s\\n\nhandover\n"
                           "print time=3 bitrate=\\n\nhandover\n"
                           "print time=2.5 bitrate=\\n\nhandover\n"
                           "print time=0.4 bitrate=\\n\nhandover\n"
                           "print time=7 and no marker\\n\nhandover\noutput 10\n"
            << 8u << QList<int>{12, 38, 25, 100} << true;
        QTest::newRow("beyond the duration")
            << QByteArray()
            << "[probe]\nprint   Duration: 00:03:25.12, start: 0.0\\n\n[convert]\nprint time=250 "
               "bitrate=\\n\noutput 5\n"
            << 205u << QList<int>{100} << true;
        QTest::newRow("time of day is no number")
            << QByteArray()
            << duration8 + "[convert]\nprint time=00:00:02.00 bitrate=\\n\nhandover\noutput 5\n"
            << 8u << QList<int>{100} << true;
        QTest::newRow("duration N/A") << QByteArray()
                                      << "[probe]\nprint   Duration: N/A, start: "
                                         "0\\n\n[convert]\nprint time=4 bitrate=\\n\noutput 5\n"
                                      << 0u << QList<int>{100} << true;
        QTest::newRow("duration under a second")
            << QByteArray()
            << "[probe]\nprint   Duration: 00:00:00.40, x\\n\n[convert]\nprint time=4 "
               "bitrate=\\n\noutput 5\n"
            << 0u << QList<int>{100} << true;
        QTest::newRow("duration of 25 hours")
            << QByteArray()
            << "[probe]\nprint   Duration: 25:00:00.00, x\\n\n[convert]\nprint time=4 "
               "bitrate=\\n\noutput 5\n"
            << 0u << QList<int>{100} << true;
        QTest::newRow("duration split between reads")
            << QByteArray()
            << "[probe]\nprint   Dura\nhandover\nprint tion: 00:00:08.00, start\\n\n"
               "[convert]\nprint time=4 bitrate=\\n\noutput 5\n"
            << 0u << QList<int>{100} << true;
        QTest::newRow("point under a decimal comma")
            << QByteArray("de_DE.UTF-8")
            << duration8 + "[convert]\nprint time=4 bitrate=\\n\noutput 5\n"
            << 0u << QList<int>{100} << true;
        QTest::newRow("decimal comma")
            << QByteArray("de_DE.UTF-8")
            << "[probe]\nprint   Duration: 00:00:08,00, start: 0,000000\\n\n[convert]\n"
               "print time=1,50 bitrate=\\n\nhandover\nprint time=61.50 bitrate=\\n\nhandover\n"
               "print time=6 bitrate=\\n\nhandover\noutput 5\n"
            << 8u << QList<int>{25, 75, 100} << true;
        QTest::newRow("dotted time")
            << QByteArray("fi_FI.UTF-8")
            << "[probe]\nprint   Duration: 00.00.08,00, start: 0,000000\\n\n[convert]\nprint "
               "time=2 bitrate=\\n\noutput 5\n"
            << 8u << QList<int>{25, 100} << true;
        QTest::newRow("exit code is not the verdict")
            << QByteArray() << duration8 + "[convert]\noutput 5\nexit 3\n"
            << 8u << QList<int>{100} << true;
        QTest::newRow("empty output")
            << QByteArray()
            << duration8 + "[convert]\nprint time=4 bitrate=\\n\nhandover\noutput 0\n"
            << 8u << QList<int>{50} << false;
        QTest::newRow("no output")
            << QByteArray() << duration8 + "[convert]\nprint time=4 bitrate=\\n\n"
            << 8u << QList<int>{50} << false;
    }
    void followsTheScriptedOutput()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, script);
        QFETCH(uint, duration);
        QFETCH(QList<int>, bar);
        QFETCH(bool, success);
        if (!locale.isEmpty())
            qputenv("LC_ALL", locale);
        openFakeWindow();
        const QString output = convertScript(QStringLiteral("scripted"), script);
        QVERIFY(waitForMessage());
        QCOMPARE(JobStateView{*form}.duration(), duration);
        QCOMPARE(barValues, bar);
        const QString source = dir.filePath(QStringLiteral("scripted.flv"));
        QCOMPARE(
            dialogs.messages,
            (QList<ShownMessage>{
                success ? ShownMessage{MessageKind::Information,
                                       "Convert to \"" + output + "\" successfuly."}
                        : ShownMessage{MessageKind::Error, "Can't decode \"" + source + "\"."}}));
        QCOMPARE(QFile::exists(output), success);
        expectIdle();
    }

    // After a job the focus is where it was before: on Convert, clicked; where the user left
    // it, when Convert was pressed without taking it (as a screen reader presses it).
    void theFocusComesBackAfterAJob_data()
    {
        QTest::addColumn<bool>("pressedByAScreenReader");
        QTest::addColumn<bool>("decodable");
        QTest::newRow("clicked, converted") << false << true;
        QTest::newRow("clicked, not decoded") << false << false;
        QTest::newRow("pressed by a screen reader, converted") << true << true;
    }
    void theFocusComesBackAfterAJob()
    {
        QFETCH(bool, pressedByAScreenReader);
        QFETCH(bool, decodable);
        openFakeWindow();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        const QString source = dir.filePath(QStringLiteral("focus.flv"));
        const QString output = dir.filePath(QStringLiteral("focus.mp3"));
        QFile::remove(output);
        QVERIFY(writeFile(source, QStringLiteral("[probe]\nprint   Duration: 00:00:08.00, x\\n\n"
                                                 "[convert]\noutput %1\n")
                                      .arg(decodable ? 10 : 0)
                                      .toUtf8()));
        auto* outputEdit = form->findChild<QLineEdit*>(QStringLiteral("OutputEdit"));
        form->findChild<QLineEdit*>(QStringLiteral("SourceEdit"))->setText(source);
        outputEdit->setText(output);
        outputEdit->setFocus();
        if (pressedByAScreenReader) {
            QAccessibleInterface* button = QAccessible::queryAccessibleInterface(convertButton());
            QVERIFY(button && button->actionInterface());
            button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        } else {
            QTest::mouseClick(convertButton(), Qt::LeftButton);
        }
        QVERIFY(waitForMessage());
        QCOMPARE(dialogs.messages.first().kind,
                 decodable ? MessageKind::Information : MessageKind::Error);
        QTRY_VERIFY(convertButton()->isEnabled());
        QCOMPARE(QApplication::focusWidget(),
                 pressedByAScreenReader ? static_cast<QWidget*>(outputEdit) : convertButton());
    }

    void jobEndDeletesTheTemporaryVideo()
    {
        openFakeWindow();
        const QString output = convertScript(
            QStringLiteral("temporary"),
            QStringLiteral(
                "[probe]\nhandover\nprint   Duration: 00:00:08.00, x\\n\n[convert]\noutput 9\n"));
        const QString video = dir.filePath(QStringLiteral("downloaded.flv"));
        QVERIFY(writeFile(video, "video"));
        JobStateView::setTempVideoFile(*form, video);
        QVERIFY(waitForMessage());
        QCOMPARE(dialogs.messages[0].kind, MessageKind::Information);
        QVERIFY(!QFile::exists(video));
        // Nothing named any more: closing the window later deletes no file put at that name.
        QVERIFY(JobStateView{*form}.tempVideoFile().isEmpty());
        QVERIFY(QFile::exists(output));
    }

    void outputWhoseSizeCannotBeRead()
    {
        openFakeWindow();
        const QString output = convertScript(
            QStringLiteral("socket"),
            QStringLiteral("[probe]\nprint   Duration: 00:00:08.00, x\\n\n[convert]\nsocket\n"));
        QVERIFY(waitForMessage());
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].kind, MessageKind::Error);
        QVERIFY2(dialogs.messages[0].text.contains(output), qPrintable(dialogs.messages[0].text));
        expectIdle();
        QFile::remove(output);
    }

    void readsWhatIsWaitingWithoutWaiting_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("4096 bytes") << "bytes 4096\nhandover\n"
                                    << QStringList{QString(4096, QLatin1Char('x'))};
        QTest::newRow("10000 bytes") << "bytes 10000\nhandover\n"
                                     << QStringList{QString(10000, QLatin1Char('x'))};
        QTest::newRow("zero byte") << "print before\\0after\nhandover\n" << QStringList{"before"};
        QTest::newRow("character split between writes")
            << "print Gr\\xc3\nhandover\nprint \\xbc\\xc3\\x9f\\n\nhandover\n"
            << QStringList{"Gr", QStringLiteral("üß\n")};
    }
    void readsWhatIsWaitingWithoutWaiting()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, entries);
        openFakeWindow();
        convertScript(QStringLiteral("waiting"), "[probe]\n" + script + "[convert]\noutput 1\n");
        QVERIFY(waitForMessage());
        QStringList seen = JobStateView{*form}.probeLines();
        // Letters stand for the scripted bytes; only their number and order matter here.
        for (QString& entry : seen) {
            if (entry.size() >= 4096 && entry.startsWith(QLatin1String("abcd")))
                entry = QString(entry.size(), QLatin1Char('x'));
        }
        QCOMPARE(seen, entries);
    }

    // A probe run that floods its output before and after its duration: the job goes on as
    // ever, and the window keeps no more of it than the duration needs.
    void aFloodOfProbeOutputIsNotKept()
    {
        openFakeWindow();
        const QString output = convertScript(
            QStringLiteral("flood"),
            QStringLiteral("[probe]\nbytes 8000000\nprint   Duration: 00:00:08.00, x\\n\nbytes "
                           "8000000\n[convert]\noutput 300\nprint time=4 bitrate=\\n\n"));
        QVERIFY(waitForMessage());
        QCOMPARE(dialogs.messages.value(0).kind, MessageKind::Information);
        QCOMPARE(JobStateView{*form}.duration(), 8u);
        QCOMPARE(barValues.value(0), 50);
        QCOMPARE(JobStateView{*form}.probeLines(), QStringList{"Duration: 00:00:08.00,"});
        QFile::remove(output);
    }

    void closingEndsTheRunAndDeletesTheTemporaryVideo_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("partialOutput");
        QTest::newRow("during the probe run")
            << "[probe]\nprint   Duration: 00:00:08.00, x\\n\nsleep 20000\n"
            << false;
        QTest::newRow("during the conversion run")
            << "[probe]\nprint   Duration: 00:00:08.00, x\\n\n[convert]\noutput 300\nprint time=2 "
               "bitrate=\\n\nsleep 20000\n"
            << true;
    }
    void closingEndsTheRunAndDeletesTheTemporaryVideo()
    {
        QFETCH(QString, script);
        QFETCH(bool, partialOutput);
        FakeDesktop desktop;
        QVERIFY2(desktop.open(), qPrintable(desktop.bus.lastError().message()));
        openFakeWindow();
        const QString output = convertScript(QStringLiteral("closing"), script);
        const QString video = dir.filePath(QStringLiteral("abcdefghijk.flv"));
        QVERIFY(writeFile(video, "downloaded"));
        JobStateView::setTempVideoFile(*form, video);
        if (partialOutput)
            QTRY_VERIFY_WITH_TIMEOUT(!barValues.isEmpty(), 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(JobStateView{*form}.duration() == 8, 10000);
        const qint64 pid = JobStateView{*form}.processId();
        QVERIFY(pid > 0 && !processGone(pid));
        // Busy, the Close button is disabled; the title bar's close box is what the user has.
        QVERIFY(!form->findChild<QPushButton*>(QStringLiteral("CloseButton"))->isEnabled());
        form->close();
        QVERIFY(!form->isVisible());
        form.reset();
        QVERIFY(processGone(pid));
        QVERIFY(!QFile::exists(video));
        // The user chose to stop there: what was converted stays.
        QCOMPARE(QFile::exists(output), partialOutput);
        QVERIFY(dialogs.messages.isEmpty() && dialogs.questions.isEmpty());
        // The dock shows the job's progress no more.
        FakeDesktop::sendMark();
        QTRY_VERIFY(desktop.marked >= 0);
        QVERIFY(!desktop.progress.isEmpty());
        QCOMPARE(desktop.progress.last().second, false);
    }

    // A page job that fails has removed the empty file at the output's name and the part of
    // the video it downloaded before its message shows: the box may stay open for hours, and a
    // kill or a display gone meanwhile would leave them for good.
    void aFailedPageJobReleasesItsFilesBeforeItsMessage_data()
    {
        QTest::addColumn<int>("pageStatus");
        QTest::addColumn<bool>("fields");
        QTest::addColumn<int>("videoStatus");
        QTest::addColumn<bool>("cut");
        QTest::newRow("page not found") << 404 << true << 200 << false;
        QTest::newRow("no video in the page") << 200 << false << 200 << false;
        QTest::newRow("video not found") << 200 << true << 404 << false;
        QTest::newRow("video cut short") << 200 << true << 200 << true;
    }
    void aFailedPageJobReleasesItsFilesBeforeItsMessage()
    {
        QFETCH(int, pageStatus);
        QFETCH(bool, fields);
        QFETCH(int, videoStatus);
        QFETCH(bool, cut);
        LoopbackServer server([&](const ReceivedRequest& request) {
            Reply reply;
            if (request.target.startsWith("/watch?v=")) {
                reply.status = pageStatus;
                reply.body = fields
                                 ? "<script>var swfArgs = {\"video_id\": \"abcdefghijk\", \"t\": "
                                   "\"vjVQa1PpcFN4HP2O4XvUCVeZfIeMuaXZ\", \"hl\": \"en\"};"
                                   "</script>\r\n"
                                 : "<p>gone</p>\r\n";
            } else {
                reply.status = videoStatus;
                reply.body = QByteArray(100000, 'v');
                if (cut) {
                    reply.stallAfter = 5000;
                    reply.cut = Reply::Cut::Close;
                }
            }
            return reply;
        });
        QTemporaryDir temp;
        const QByteArray tmpdir = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        const auto restore = qScopeGuard([tmpdir] { qputenv("TMPDIR", tmpdir); });
        FormSetup setup;
        setup.settings.VideoSiteRoot = QStringLiteral("http://video.example");
        setup.http.connectTo = {QStringLiteral("video.example:80:127.0.0.1:%1").arg(server.port())};
        setup.http.retryPauses = {};
        openWindow(RealDir, builtConverterFingerprint(), setup);
        const QString output = dir.filePath(QStringLiteral("failed page.mp3"));
        QFile::remove(output);
        QStringList leftUnderTheBox;
        dialogs.onMessage = [&](const ShownMessage&) {
            leftUnderTheBox = QDir(temp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
            if (QFile::exists(output))
                leftUnderTheBox.append(output);
        };
        convert(QStringLiteral("http://video.example/watch?v=abcdefghijk"), output);
        QVERIFY(waitForMessage());
        QCOMPARE(dialogs.messages.first().kind, MessageKind::Error);
        QCOMPARE(leftUnderTheBox, QStringList());
        expectIdle();
    }

    // A logout ends a job whose converter hangs (stopped here, as a process stuck on a dead
    // mount would be): it is killed once its grace is over, and its partial MP3 goes with it,
    // as the MP3 of a converter that ends on SIGTERM does.
    void aHungConverterLeavesNoPartialMp3()
    {
        openFakeWindow();
        const QString output = convertScript(
            QStringLiteral("hung"),
            QStringLiteral("[probe]\nprint   Duration: 00:00:08.00, x\\n\n[convert]\noutput 300\n"
                           "print time=2 bitrate=\\n\nsleep 60000\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!barValues.isEmpty(), 10000);
        const qint64 pid = JobStateView{*form}.processId();
        QCOMPARE(QFileInfo(output).size(), 300);
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
        form->closeAbandoningTheJob();
        form.reset();
        QVERIFY(processGone(pid));
        QVERIFY(!QFile::exists(output));
    }

    // The display goes (a logout, a compositor's crash) while a page job downloads or
    // converts: Qt's platform plugin ends the program at once, before the window can end, and
    // the job leaves nothing behind: no file at the output's name, no partial MP3, no
    // temporary video. The display is one of the test's own, which it ends.
    void aDisplayThatGoesLeavesNothing_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("duringTheDownload");
        QTest::newRow("X11, during the download") << "xcb" << true;
        QTest::newRow("X11, during the conversion") << "xcb" << false;
        QTest::newRow("Wayland, during the download") << "wayland" << true;
        QTest::newRow("Wayland, during the conversion") << "wayland" << false;
    }
    void aDisplayThatGoesLeavesNothing()
    {
        QFETCH(QString, platform);
        QFETCH(bool, duringTheDownload);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        OwnDisplay display(platform, environment);
        QVERIFY2(display.failure.isEmpty(), qPrintable(display.failure));

        // The video is the fake converter's script: a conversion run that writes, then waits.
        const QByteArray script = "[probe]\nprint   Duration: 00:00:08.00, x\\n\n[convert]\n"
                                  "output 300\nsleep 60000\n";
        LoopbackServer server([&](const ReceivedRequest& request) {
            Reply reply;
            if (request.target.startsWith("/watch?v=")) {
                reply.body = "<script>var swfArgs = {\"video_id\": \"abcdefghijk\", \"t\": "
                             "\"vjVQa1PpcFN4HP2O4XvUCVeZfIeMuaXZ\", \"hl\": \"en\"};</script>\r\n";
            } else if (duringTheDownload) {
                reply.body = script + QByteArray(100000, '#');
                reply.stallAfter = script.size();
            } else {
                reply.body = script;
            }
            return reply;
        });
        QTemporaryDir temp;
        environment.insert(QStringLiteral("TMPDIR"), temp.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        // The program ends with everything it holds: no leak to look for at that exit.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) +
                               QStringLiteral(":detect_leaks=0"));
        const QString output = dir.filePath(QStringLiteral("display gone.mp3"));
        QFile::remove(output);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(OZMIRA_TOOLS_DIR "/launch_job"),
                      {FakeDir, QStringLiteral("http://video.example"),
                       QStringLiteral("video.example:80:127.0.0.1:%1").arg(server.port()),
                       QStringLiteral("http://video.example/watch?v=abcdefghijk"), output});
        LaunchedJobLines lines;
        const QList<qint64>& runs = lines.runs;
        const QString& said = lines.said;
        const auto read = [&] { return lines.read(program); };
        const QString video = temp.filePath(QStringLiteral("abcdefghijk.flv"));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return read() || said.contains(QLatin1String("message")) ||
                                (duringTheDownload
                                     ? QFileInfo(video).size() > 0 && QFile::exists(output)
                                     : runs.size() == 2 && QFileInfo(output).size() == 300);
                     },
                     60000),
                 qPrintable(said + QString::fromLocal8Bit(program.readAllStandardError())));
        QVERIFY2(program.state() == QProcess::Running && !said.contains(QLatin1String("message")),
                 qPrintable(said));
        display.end();
        QVERIFY(program.waitForFinished(30000));
        read();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        for (qint64 run : std::as_const(runs))
            QVERIFY(QTest::qWaitFor([run] { return processEnded(run); }, 10000));
        QCOMPARE(QDir(temp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
        QVERIFY(!QFile::exists(output));
    }

    // The program's process dies (a crash, the OOM killer, a logout) during a conversion:
    // its converter ends with it and leaves no cut-short MP3.
    void aConverterEndsWithTheProgram()
    {
        const QString input = dir.filePath(QStringLiteral("orphan.flv"));
        QVERIFY(writeFlv(input.toStdString(), flvOf(FixtureAudio::Pcm, false, 300)).empty());
        const QString output = dir.filePath(QStringLiteral("orphan.mp3"));
        QProcess launcher;
        launcher.start(QStringLiteral(OZMIRA_TOOLS_DIR "/launch_converter"),
                       {RealDir, input, output});
        QVERIFY(launcher.waitForReadyRead(30000));
        const qint64 converter = launcher.readLine().trimmed().toLongLong();
        QVERIFY(converter > 0);
        // Writing its output.
        QVERIFY(QTest::qWaitFor(
            [&] { return QFileInfo(output).size() > 0 || processEnded(converter); }, 30000));
        QVERIFY(!processEnded(converter));
        ::kill(static_cast<pid_t>(launcher.processId()), SIGKILL);
        QVERIFY(launcher.waitForFinished(5000));
        QVERIFY(QTest::qWaitFor([&] { return processEnded(converter); }, 1000));
        QVERIFY(!QFile::exists(output));
    }

    void leaksNoDescriptorsOverManyJobs()
    {
        openFakeWindow();
        const QString script =
            QStringLiteral("[probe]\nprint   Duration: 00:00:01.00, x\\n\n[convert]\noutput 3\n");
        const auto job = [&] {
            dialogs.messages.clear();
            const QString output = convertScript(QStringLiteral("many"), script);
            const bool ended = waitForMessage();
            QFile::remove(output);
            return ended && dialogs.messages[0].kind == MessageKind::Information;
        };
        QVERIFY(job());
        const int before = openDescriptors();
        for (int i = 0; i < 100; ++i)
            QVERIFY(job());
        QCOMPARE(openDescriptors(), before);
    }
};

QTEST_MAIN(MonitorTest)
#include "tst_monitor.moc"
