// The Convert request: its checks in their order, the overwrite question, the job it starts.

#include "tests/support/JobStateView.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestFiles.h"
#include "ui/OzmiraForm.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kind columns of the test tables hold these texts, and refusesInOrder maps them back to a
// MessageKind: this text gives Information, and any other text gives Error.
const QString Information = QStringLiteral("information");
const QString Error = QStringLiteral("error");

// A folder whose files cannot be deleted while it lives, by root too: without write
// permission, and for root (who needs none) a read-only bind mount of it, in a mount namespace
// of this test's own so that no other process sees it.
class FolderLock
{
public:
    // Without root, clearing the folder's write bit is enough. For root it unshares a mount
    // namespace, makes "/" private, bind-mounts the folder onto itself and then remounts that bind
    // read-only; locked_ is true only if every one of these steps succeeded.
    explicit FolderLock(const QString& folder) : path_(QFile::encodeName(folder))
    {
        if (geteuid() != 0) {
            // Mode 0500 keeps the folder listable and enterable, but no entry in it can be
            // created, renamed or removed.
            locked_ = ::chmod(path_.constData(), S_IRUSR | S_IXUSR) == 0;
            return;
        }
        // Private, so that the mount reaches no other namespace; in a chroot "/" is no mount
        // point (EINVAL) and what lies under it is not the session's own.
        mounted_ = ::unshare(CLONE_NEWNS) == 0 &&
                   (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ||
                    errno == EINVAL) &&
                   ::mount(path_.constData(), path_.constData(), nullptr, MS_BIND, nullptr) == 0;
        // The read-only flag can only be set by remounting the bind made just above, so a failed
        // bind leaves locked_ false without trying.
        locked_ = mounted_ && ::mount(nullptr, path_.constData(), nullptr,
                                      MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    // The destructor undoes whichever lock was taken: it lazily detaches the bind, or it gives the
    // owner read, write and execute again, so the temporary folder can be removed afterwards.
    ~FolderLock()
    {
        if (mounted_)
            ::umount2(path_.constData(), MNT_DETACH);
        else
            ::chmod(path_.constData(), S_IRWXU);
    }
    // Copying is deleted so that no second object undoes the same lock again in its own
    // destructor.
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool locked() const { return locked_; }

private:
    // The path is kept in the file system's encoding, ready for the raw system calls.
    QByteArray path_;
    // mounted_ decides which undo the destructor takes; it stays false on the non-root path and
    // whenever the bind fails.
    bool mounted_ = false;
    bool locked_ = false;
};

} // namespace

// Each test gets a fresh form from init, which cleanup destroys; the temporary folder and its
// fixtures are shared by all tests and made once in initTestCase.
class RequestTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString appDir; // holds no converter unless a test puts one there
    ScriptedDialogs dialogs;
    std::unique_ptr<TOzmiraForm> form;
    // The video site, which has no page: a page job fails at its page read, after a request.
    LoopbackServer site{[](const ReceivedRequest&) {
        // Every request gets a bodiless 404, whatever its target, so each page job reaches the
        // site and then fails on the page it reads.
        Reply reply;
        reply.status = 404;
        return reply;
    }};

    // The requests for the page, as the site received them since the test began.
    QList<QByteArray> pageRequests() const
    {
        QList<QByteArray> targets;
        for (const ReceivedRequest& request : site.requests())
            targets.append(request.header("Host") + request.target);
        return targets;
    }

    // The widgets are found by object name; a renamed widget makes findChild return null, and the
    // test then crashes instead of failing.
    QLineEdit* edit(const char* name) { return form->findChild<QLineEdit*>(QLatin1String(name)); }
    QRadioButton* radio(const char* name)
    {
        return form->findChild<QRadioButton*>(QLatin1String(name));
    }
    // The group box title shows the job's progress; "Progress" is the title it has while idle.
    QString status()
    {
        return form->findChild<QGroupBox*>(QStringLiteral("ProgressGroupBox"))->title();
    }
    void clickConvert()
    {
        QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("ConvertButton")),
                          Qt::LeftButton);
    }
    // Puts the text in the way a user does: file mode, typed in full.
    void enter(const QString& source, const QString& output, bool pageMode = false)
    {
        // The mode is switched before typing, so the typed text is handled as it is in the chosen
        // mode.
        if (pageMode)
            QTest::mouseClick(radio("YoutubeRadioButton"), Qt::LeftButton);
        // Each edit is cleared and then typed key by key, so the form's edit handlers run just as
        // they do for a user.
        edit("SourceEdit")->clear();
        QTest::keyClicks(edit("SourceEdit"), source);
        edit("OutputEdit")->clear();
        QTest::keyClicks(edit("OutputEdit"), output);
    }
    // QFile::copy fails when the target exists, which is why cleanup removes the copy after each
    // test.
    void installConverter()
    {
        QFile::copy(QStringLiteral(OZMIRA_BIN_DIR "/Ozmira.dll"),
                    appDir + QStringLiteral("Ozmira.dll"));
    }
    // This asserts that a refused request left no trace: no job, no file names, an enabled button,
    // no wait cursor, the idle title and a stopped timer.
    void expectUnchangedAndIdle()
    {
        const JobStateView state{*form};
        QCOMPARE(state.phase(), NoJob);
        QVERIFY(state.sourceFile().isEmpty() && state.outputFile().isEmpty());
        QVERIFY(form->findChild<QPushButton*>(QStringLiteral("ConvertButton"))->isEnabled());
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QCOMPARE(status(), QStringLiteral("Progress"));
        QVERIFY(!state.timerActive());
    }

private slots:
    // Making the temporary folder current lets the relative names in the tables, such as "out.mp3"
    // or "./video.flv", resolve inside it.
    void initTestCase()
    {
        QVERIFY(QDir::setCurrent(dir.path()));
        QVERIFY(QDir().mkdir(QStringLiteral("app")));
        appDir = dir.filePath(QStringLiteral("app/"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("video.flv"))));
        QVERIFY(QDir().mkdir(QStringLiteral("folder.flv")));
        QVERIFY(QDir().mkdir(QStringLiteral("folder.mp3")));
        // The name is relative, so the FIFO lands in the temporary folder made current above.
        QCOMPARE(::mkfifo("waiting.flv", 0600), 0);
        // link.mp3 is a symbolic link and hard.mp3 a second name for the same inode; both have
        // names other than video.flv but are the same file.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("video.flv")),
                            dir.filePath(QStringLiteral("link.mp3"))));
        QVERIFY(::link(QFile::encodeName(dir.filePath(QStringLiteral("video.flv"))).constData(),
                       QFile::encodeName(dir.filePath(QStringLiteral("hard.mp3"))).constData()) ==
                0);
    }
    void init()
    {
        // The scripted dialogs are reset so that no earlier test's messages, questions or answers
        // carry over.
        dialogs = ScriptedDialogs();
        FormSetup setup;
        setup.appDir = appDir;
        setup.http.connectTo = {
            QString::fromLatin1("www.youtube.com:80:127.0.0.1:" + QByteArray::number(site.port()))};
        form = std::make_unique<TOzmiraForm>(dialogs, setup);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup()
    {
        // The form goes first, and then the converter copy, so each test starts without a
        // converter unless it installs one.
        form.reset();
        QFile::remove(appDir + QStringLiteral("Ozmira.dll"));
    }

    // The rows follow the order of the checks. Each row passes the checks before the one it trips,
    // so the single message it expects also fixes where that check stands in the order.
    void refusesInOrder_data()
    {
        QTest::addColumn<bool>("pageMode");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        const QString video = dir.filePath(QStringLiteral("video.flv"));
        const QString noSource = QStringLiteral("Please input a source Flash video.");
        const QString noFile = QStringLiteral("The source file not exists.");
        const QString noPage = QStringLiteral("Please input a YouTube webpage URL.");
        const QString noOutput = QStringLiteral("Please input a MP3 file name.");
        const QString same =
            QStringLiteral("The output MP3 file can't be same with the source video file.");
        const QString notMp3 = QStringLiteral("The output file name should be one \".mp3\" file.");
        const QString noConverter = QStringLiteral("\"Ozmira.dll\" error.");
        QTest::newRow("empty source") << false << ""
                                      << "" << Information << noSource;
        QTest::newRow("blank source") << false << "   \t "
                                      << "out.mp3" << Information << noSource;
        // An empty output still yields the missing-file message, so the source's existence is
        // checked before the output.
        QTest::newRow("missing source") << false << "gone.flv"
                                        << "" << Information << noFile;
        QTest::newRow("folder as source") << false << "folder.flv"
                                          << "out.mp3" << Information << noFile;
        // The converter would wait on them for ever.
        QTest::newRow("FIFO as source") << false << "waiting.flv"
                                        << "out.mp3" << Information << noFile;
        QTest::newRow("terminal as source") << false << "/dev/tty"
                                            << "out.mp3" << Information << noFile;
        QTest::newRow("bare page prefix") << true << "http://www.youtube.com/watch?v="
                                          << "" << Information << noPage;
        QTest::newRow("other site") << true << "http://www.example.com/watch?v=abc"
                                    << "out.mp3" << Information << noPage;
        QTest::newRow("empty output") << false << video << "  " << Information << noOutput;
        // Sameness is the one check that reports as an Error, not as Information.
        QTest::newRow("output is the source") << false << video << video << Error << same;
        QTest::newRow("relative spelling") << false << video << "./video.flv" << Error << same;
        // The links are refused as the source as well, so sameness is judged by the file itself,
        // not by its spelling.
        QTest::newRow("symbolic link") << false << video << "link.mp3" << Error << same;
        QTest::newRow("hard link") << false << video << "hard.mp3" << Error << same;
        // On a case-sensitive file system VIDEO.flv is another file, so it gets past sameness and
        // stops at the extension.
        QTest::newRow("other letter case")
            << false << video << dir.filePath(QStringLiteral("VIDEO.flv")) << Information << notMp3;
        QTest::newRow("no dot") << false << video << "song" << Information << notMp3;
        QTest::newRow("backup copy") << false << video << "song.mp3.bak" << Information << notMp3;
        // The ".mp3" in the folder's name does not count; only the file name's own extension does.
        QTest::newRow("dotless name in .mp3 folder")
            << false << video << "folder.mp3/song" << Information << notMp3;
        // SONG.MP3 passes the extension check, so that check ignores case, and only the missing
        // converter stops it.
        QTest::newRow("capital extension") << false << video << "SONG.MP3" << Error << noConverter;
        QTest::newRow("folder as output") << false << video << "folder.mp3" << Error << noConverter;
        QTest::newRow("page job without converter")
            << true << "http://www.youtube.com/watch?v=abcdefghijk"
            << "out.mp3" << Error << noConverter;
    }
    void refusesInOrder()
    {
        QFETCH(bool, pageMode);
        QFETCH(QString, source);
        QFETCH(QString, output);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        enter(source, output, pageMode);
        clickConvert();
        // The expected list has exactly one entry, so the single check that refused must also be
        // the last one to run.
        QCOMPARE(dialogs.messages,
                 (QList<ShownMessage>{
                     {kind == Information ? MessageKind::Information : MessageKind::Error, text}}));
        QVERIFY(dialogs.questions.isEmpty());
        expectUnchangedAndIdle();
        // A refused request never removes the source.
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("video.flv"))));
    }

    void trimsBothEditsEvenWhenRefused()
    {
        const QString video = dir.filePath(QStringLiteral("video.flv"));
        // Both edits are padded with spaces and tabs; the output is blank once trimmed.
        enter(QStringLiteral("  ") + video + QStringLiteral(" \t"), QStringLiteral(" \t "));
        clickConvert();
        // The trimmed text is written back into the edits even though the request is refused.
        QCOMPARE(edit("SourceEdit")->text(), video);
        QVERIFY(edit("OutputEdit")->text().isEmpty());
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].text, QStringLiteral("Please input a MP3 file name."));
    }

    // The question comes only once every other check has passed, so that a refused request
    // never costs the user the file it would replace.
    void overwriteQuestion_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("converter");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("message");
        // The "No" row asks and is answered no: nothing is shown and the old file is kept.
        QTest::newRow("No") << "old.mp3" << true << false << true << "";
        // The scripted yes goes unused, since the missing converter refuses the request before any
        // question.
        QTest::newRow("no converter: not asked")
            << "old.mp3" << false << true << false << "\"Ozmira.dll\" error.";
        QTest::newRow("a WAV: not asked") << "old.wav" << true << true << false
                                          << "The output file name should be one \".mp3\" file.";
    }
    void overwriteQuestion()
    {
        QFETCH(QString, name);
        QFETCH(bool, converter);
        QFETCH(bool, yes);
        QFETCH(bool, asked);
        QFETCH(QString, message);
        if (converter)
            installConverter();
        const QString existing = dir.filePath(name);
        QVERIFY(writeFile(existing, "precious"));
        // The answer is scripted up front; rows that are never asked leave it unread.
        dialogs.answers = {yes};
        enter(dir.filePath(QStringLiteral("video.flv")), existing);
        clickConvert();
        QCOMPARE(dialogs.questions, asked ? QStringList{"The output file \"" + existing +
                                                        "\" exists, do you want to overwrite it?"}
                                          : QStringList());
        QFile kept(existing);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("precious"));
        QCOMPARE(dialogs.messages.size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty())
            QCOMPARE(dialogs.messages[0].text, message);
        expectUnchangedAndIdle();
        // The file is removed so the next row writes it anew.
        QFile::remove(existing);
    }

    void yesReplacesTheOutputOfAnAcceptedJob()
    {
        installConverter();
        const QString existing = dir.filePath(QStringLiteral("old.mp3"));
        QVERIFY(writeFile(existing, "precious"));
        dialogs.answers = {true};
        enter(dir.filePath(QStringLiteral("video.flv")), existing);
        clickConvert();
        QCOMPARE(dialogs.questions.size(), 1);
        QVERIFY(dialogs.messages.isEmpty());
        QCOMPARE(JobStateView{*form}.phase(), Probe);
        QCOMPARE(JobStateView{*form}.outputFile(), existing);
        QFile replaced(existing);
        // Either a missing file or new content passes; only the old content surviving fails the
        // test.
        QVERIFY(!replaced.open(QIODevice::ReadOnly) || replaced.readAll() != "precious");
        // A window closed in the middle of its job takes its wait cursor with it.
        form.reset();
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    }

    void outputThatCannotBeDeleted()
    {
        QVERIFY(QDir().mkpath(QStringLiteral("locked")));
        const QString existing = dir.filePath(QStringLiteral("locked/old.mp3"));
        // The file is written before the lock, since the locked folder takes no new entries.
        QVERIFY(writeFile(existing));
        {
            const FolderLock lock(dir.filePath(QStringLiteral("locked")));
            // The test fails here when neither chmod nor the read-only mount could be set up.
            QVERIFY2(lock.locked(), "can't lock the folder");
            installConverter();
            dialogs.answers = {true};
            enter(dir.filePath(QStringLiteral("video.flv")), existing);
            clickConvert();
        }
        // The message was recorded during the click, so it can be checked after the lock is gone.
        QCOMPARE(dialogs.messages,
                 (QList<ShownMessage>{
                     {MessageKind::Error, "Can't write the output file \"" + existing + "\"."}}));
        QVERIFY(QFile::exists(existing));
        expectUnchangedAndIdle();
    }

    void capitalRootInFileModeBecomesAPageJob()
    {
        installConverter();
        const QString page = QStringLiteral("HTTP://WWW.YOUTUBE.COM/watch?v=abcdefghijk");
        // Set without typing: a typed address would switch to page mode by itself.
        edit("SourceEdit")->setText(QStringLiteral("x"));
        QTest::mouseClick(radio("FlashRadioButton"), Qt::LeftButton);
        edit("OutputEdit")->setText(QStringLiteral("out.mp3"));
        // With signals blocked, the page address reaches the edit without the switch to page mode
        // that typing would cause.
        edit("SourceEdit")->blockSignals(true);
        edit("SourceEdit")->setText(page);
        edit("SourceEdit")->blockSignals(false);
        // This precondition guarantees it is the click itself that turns the request into a page
        // job.
        QVERIFY(radio("FlashRadioButton")->isChecked());
        clickConvert();
        QVERIFY(radio("YoutubeRadioButton")->isChecked());
        QCOMPARE(edit("SourceEdit")->text(), page);
        QCOMPARE(edit("SourceEdit")->width(), 428);
        // Accepted as a page job, whose page read then fails.
        QCOMPARE(dialogs.messages,
                 QList<ShownMessage>(
                     {{MessageKind::Error, "Can't read YouTube webpage \"" + page + "\"."}}));
        const JobStateView state{*form};
        QCOMPARE(state.phase(), Probe);
        // For a page job the source is the address and no output file is set while it probes.
        QCOMPARE(state.sourceFile(), page);
        QVERIFY(state.outputFile().isEmpty());
        // The Host header keeps the address's capitals, so the page request goes out as typed.
        QCOMPARE(pageRequests().last(), QByteArray("WWW.YOUTUBE.COM/watch?v=abcdefghijk"));
    }

    void pagePrefixWithACapitalPasses()
    {
        installConverter();
        const QString page = QStringLiteral("Http://www.youtube.com/watch?v=");
        enter(page, QStringLiteral("out.mp3"), true);
        clickConvert();
        QCOMPARE(dialogs.messages,
                 QList<ShownMessage>(
                     {{MessageKind::Error, "Can't read YouTube webpage \"" + page + "\"."}}));
        QCOMPARE(JobStateView{*form}.phase(), Probe);
        QCOMPARE(JobStateView{*form}.sourceFile(), page);
        // The request reaches the site, so this prefix was accepted as a page address.
        QCOMPARE(pageRequests().last(), QByteArray("www.youtube.com/watch?v="));
    }

    void converterIsCheckedOnEveryPress()
    {
        const QString video = dir.filePath(QStringLiteral("video.flv"));
        const QString output = dir.filePath(QStringLiteral("checked.mp3"));
        enter(video, output);
        clickConvert();
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages[0].text, QStringLiteral("\"Ozmira.dll\" error."));

        // Another program under the converter's name is refused as well.
        QVERIFY(QFile::copy(QStringLiteral("/bin/ls"), appDir + QStringLiteral("Ozmira.dll")));
        clickConvert();
        // A second message arrives, so the check runs again on this press instead of reusing the
        // first press's result.
        QCOMPARE(dialogs.messages.size(), 2);
        QCOMPARE(dialogs.messages[1].text, QStringLiteral("\"Ozmira.dll\" error."));
        expectUnchangedAndIdle();
    }

    void acceptedFileJobStartsTheConverter()
    {
        installConverter();
        const QString video = dir.filePath(QStringLiteral("video.flv"));
        const QString output = dir.filePath(QStringLiteral("accepted.mp3"));
        enter(video, output);
        clickConvert();
        const JobStateView state{*form};
        QCOMPARE(status(), "Convert to \"" + output + "\" ...");
        QCOMPARE(state.phase(), Probe);
        QCOMPARE(state.sourceFile(), video);
        QCOMPARE(state.outputFile(), output);
        // While the job runs, the timer is active, a process id is held and the button is
        // disabled.
        QVERIFY(state.timerActive());
        QVERIFY(state.processId() > 0);
        QVERIFY(!form->findChild<QPushButton*>(QStringLiteral("ConvertButton"))->isEnabled());
        // The source is no video: the job ends as not decoded.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages.size(), 1, 20000);
        QCOMPARE(dialogs.messages[0],
                 (ShownMessage{MessageKind::Error, "Can't decode \"" + video + "\"."}));
        // The failed job leaves no output file behind.
        QVERIFY(!QFile::exists(output));
    }
};

// QTEST_MAIN creates a full application object, which the widget form and the mouse and key events
// need.
QTEST_MAIN(RequestTest)
#include "tst_request.moc"
