// Choosing the source and the output: the two source modes, the browse buttons, the label.

#include "tests/support/JobStateView.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestFiles.h"
#include "ui/OzmiraForm.h"

#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Builds a fresh TOzmiraForm with scripted dialogs for each test. It then checks how typing,
// pasting, dropping and clicking move the source between file mode and page mode, what the Open
// and Save buttons put in the edits, and what the web-address label opens.
class SelectionTest : public QObject
{
    Q_OBJECT

    ScriptedDialogs dialogs;
    // Created in init and destroyed in cleanup; the widget pointers below point into it and are
    // stale after cleanup.
    std::unique_ptr<TOzmiraForm> form;
    QLineEdit* source = nullptr;
    QLineEdit* output = nullptr;
    QRadioButton* flash = nullptr;
    QRadioButton* youtube = nullptr;
    QPushButton* open = nullptr;

    // The two layouts are checked separately. In page mode the edit is 428 wide, so it starts at x
    // 16 and ends at 444, where the hidden Open button (369 + 75) used to end. In file mode it is
    // 340 wide, next to a visible Open button.
    bool pageMode() const
    {
        // What the user sees of the mode: the radio button, the Open button, the edit's width.
        const bool page = youtube->isChecked() && !flash->isChecked() && !open->isVisible() &&
                          source->width() == 428;
        const bool file = flash->isChecked() && !youtube->isChecked() && open->isVisible() &&
                          source->width() == 340;
        // True when both layouts match or neither does. The warning then fails the test through
        // the failOnWarning set in init, while the return value still reports page mode.
        if (page == file)
            qWarning("the layout does not match the mode");
        return page;
    }

    // Drags the data over the window and drops it there, as a file manager would; true when
    // the window took the drop.
    bool drop(QMimeData* data)
    {
        // A point inside the 494 × 328 window.
        const QPoint at(200, 120);
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &enter);
        // A real drag sends the drop only after the enter is accepted. A refused enter therefore
        // ends here with no drop event at all.
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &dropped);
        return dropped.isAccepted();
    }

    void toPageMode(const QString& text)
    {
        source->setText(text);
        QTest::mouseClick(youtube, Qt::LeftButton);
    }

private slots:
    void init()
    {
        // A layout that matches neither mode fails the test, wherever it is seen.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("the layout does not match")));
        // A fresh script per test, so recorded dialogs, messages and answers from the previous
        // test do not carry over.
        dialogs = ScriptedDialogs();
        form = std::make_unique<TOzmiraForm>(dialogs);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        source = form->findChild<QLineEdit*>(QStringLiteral("SourceEdit"));
        output = form->findChild<QLineEdit*>(QStringLiteral("OutputEdit"));
        flash = form->findChild<QRadioButton*>(QStringLiteral("FlashRadioButton"));
        youtube = form->findChild<QRadioButton*>(QStringLiteral("YoutubeRadioButton"));
        open = form->findChild<QPushButton*>(QStringLiteral("OpenButton"));
    }
    void cleanup() { form.reset(); }

    void typingSwitchesWhenTheSiteRootIsComplete_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("switchesAt"); // characters typed when page mode begins; 0: never
        QTest::newRow("site root") << "http://www.youtube.com/watch?v=abc" << 22;
        QTest::newRow("capitals") << "HTTP://WWW.YOUTUBE.COM" << 22;
        QTest::newRow("mixed case") << "Http://Www.YouTube.com/" << 22;
        QTest::newRow("shorter than the root") << "http://www.youtube.co" << 0;
        QTest::newRow("blank in front") << " http://www.youtube.com/watch" << 0;
        QTest::newRow("another site") << "http://www.example.com/watch?v=x" << 0;
        QTest::newRow("a local path") << "/home/user/http://www.youtube.com" << 0;
    }
    void typingSwitchesWhenTheSiteRootIsComplete()
    {
        QFETCH(QString, typed);
        QFETCH(int, switchesAt);
        source->setFocus();
        for (int i = 0; i < typed.size(); ++i) {
            QTest::keyClicks(source, typed.mid(i, 1));
            // Checked after every keystroke. The mode must stay file until the root is complete,
            // then stay page for every further character.
            QCOMPARE(pageMode(), switchesAt > 0 && i + 1 >= switchesAt);
        }
        // Switching modes while typing leaves the text exactly as typed.
        QCOMPARE(source->text(), typed);
    }

    // Each row names what is dropped as a kind before the colon and a value after it. A single
    // file is taken and returns to file mode. A page address, as a URL or as text, is taken and
    // switches to page mode. Two files, a folder, another site's address and other text are
    // refused, and the mode stays where it started.
    void droppingChoosesTheSource_data()
    {
        QTest::addColumn<bool>("startInPageMode");
        QTest::addColumn<QString>("dropped"); // "file:", "files:", "folder:", "url:" or "text:"
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("endsInPageMode");
        QTest::newRow("a file in file mode") << false << "file:" << true << false;
        QTest::newRow("a file in page mode") << true << "file:" << true << false;
        QTest::newRow("a page address")
            << false << "url:http://www.youtube.com/watch?v=abc" << true << true;
        QTest::newRow("a page address as text")
            << false << "text:http://www.youtube.com/watch?v=abc" << true << true;
        QTest::newRow("two files") << false << "files:" << false << false;
        QTest::newRow("a folder") << false << "folder:" << false << false;
        QTest::newRow("another site")
            << false << "url:http://www.example.com/v.flv" << false << false;
        QTest::newRow("other text") << true << "text:hello" << false << true;
    }
    void droppingChoosesTheSource()
    {
        QFETCH(bool, startInPageMode);
        QFETCH(QString, dropped);
        QFETCH(bool, taken);
        QFETCH(bool, endsInPageMode);
        QTemporaryDir dir;
        // The space in the name shows that the dropped path is put in unchanged.
        const QString video = dir.filePath(QStringLiteral("dropped video.flv"));
        QVERIFY(writeFile(video));
        if (startInPageMode)
            toPageMode(QStringLiteral("http://www.youtube.com/watch?v=before"));
        const QString before = source->text();

        auto* data = new QMimeData;
        // Everything after the first colon, because section's end defaults to the last field. The
        // "//" of the address survives, even though it contains further colons.
        const QString value = dropped.section(QLatin1Char(':'), 1);
        QString expected;
        if (dropped == "file:") {
            data->setUrls({QUrl::fromLocalFile(video)});
            expected = video;
        } else if (dropped == "files:") {
            data->setUrls({QUrl::fromLocalFile(video), QUrl::fromLocalFile(video)});
        } else if (dropped == "folder:") {
            data->setUrls({QUrl::fromLocalFile(dir.path())});
        } else if (dropped.startsWith("url:")) {
            data->setUrls({QUrl(value)});
            expected = value;
        } else {
            data->setText(value);
            expected = value;
        }
        // Takes ownership before any check can return early, so the data is deleted even when a
        // comparison fails.
        const std::unique_ptr<QMimeData> owner(data);
        QCOMPARE(drop(data), taken);
        // A refused drop leaves the source as it was before.
        QCOMPARE(source->text(), taken ? expected : before);
        QCOMPARE(pageMode(), endsInPageMode);
        // Neither a taken drop nor a refused one raises a message box.
        QVERIFY(dialogs.messages.isEmpty());
    }

    void busyWindowRefusesADrop()
    {
        QTemporaryDir dir;
        const QString video = dir.filePath(QStringLiteral("video.flv"));
        QVERIFY(writeFile(video));
        // Disables the controls as a running job does. A file drop must then be refused at drag
        // enter, and the source must stay empty.
        JobStateView::setControlsEnabled(*form, false);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(video)});
        QVERIFY(!drop(&data));
        QVERIFY(source->text().isEmpty());
        // Restores the idle state, including the wait cursor that disabling sets, before cleanup
        // destroys the form.
        JobStateView::setControlsEnabled(*form, true);
    }

    void pastingAnAddressSwitches()
    {
        // setText with signals on switches as well, so a paste switches too, not only typing.
        source->setText(QStringLiteral("http://www.youtube.com/watch?v=abcdefghijk"));
        QVERIFY(pageMode());
        QCOMPARE(source->text(), QStringLiteral("http://www.youtube.com/watch?v=abcdefghijk"));
    }

    // Text that is not a page address, including an empty edit, is replaced by the address prefix.
    // A page address is kept as written, here with an upper-case scheme.
    void clickingPageModeKeepsOnlyAnAddress_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("file path") << "/music/song.flv"
                                   << "http://www.youtube.com/watch?v=";
        QTest::newRow("empty") << ""
                               << "http://www.youtube.com/watch?v=";
        QTest::newRow("page address") << "HTTP://www.youtube.com/watch?v=x1"
                                      << "HTTP://www.youtube.com/watch?v=x1";
    }
    void clickingPageModeKeepsOnlyAnAddress()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        // Put in while in file mode without the switch that a typed address makes by itself, so
        // that the click is what switches.
        source->blockSignals(true);
        source->setText(before);
        source->blockSignals(false);
        // Still file mode after setText, which proves the blocked signals stopped the automatic
        // switch.
        QVERIFY(!pageMode());
        QTest::mouseClick(youtube, Qt::LeftButton);
        QVERIFY(pageMode());
        QCOMPARE(source->text(), after);
    }

    // Switching back to file mode empties the source and gives the edit back its 340 px width.
    void clickingFileModeEmptiesTheSource()
    {
        toPageMode(QStringLiteral("http://www.youtube.com/watch?v=abcdefghijk"));
        QVERIFY(pageMode());
        QTest::mouseClick(flash, Qt::LeftButton);
        QVERIFY(!pageMode());
        QVERIFY(source->text().isEmpty());
        QCOMPARE(source->width(), 340);
    }

    // Clicking the radio button that is already checked changes nothing. Flash keeps a path, and
    // YouTube keeps an address set while in page mode.
    void clickingTheCheckedButtonChangesNothing()
    {
        source->setText(QStringLiteral("/music/song.flv"));
        QTest::mouseClick(flash, Qt::LeftButton);
        QVERIFY(!pageMode());
        QCOMPARE(source->text(), QStringLiteral("/music/song.flv"));

        toPageMode(QStringLiteral("x"));
        source->setText(QStringLiteral("http://www.youtube.com/watch?v=kept"));
        QTest::mouseClick(youtube, Qt::LeftButton);
        QVERIFY(pageMode());
        QCOMPARE(source->text(), QStringLiteral("http://www.youtube.com/watch?v=kept"));
    }

    // Only a click leaves page mode. Clearing the edit or putting a path in it keeps page mode.
    void leavingTheAddressKeepsPageMode()
    {
        toPageMode(QString());
        source->clear();
        QVERIFY(pageMode());
        source->setText(QStringLiteral("/music/song.flv"));
        QVERIFY(pageMode());
    }

    void openDialogFillsTheSource()
    {
        // The scripted answer stands for the file the user picks. The dialog's filter and default
        // suffix are recorded for the checks below.
        dialogs.openAnswer = QStringLiteral("/music/New Song.flv");
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(dialogs.openDialogs.size(), 1);
        QCOMPARE(dialogs.openDialogs[0].filter,
                 QStringLiteral("Flash Video Files (*.flv);;All Files (*)"));
        QCOMPARE(dialogs.openDialogs[0].defaultSuffix, QStringLiteral("flv"));
        QCOMPARE(source->text(), QStringLiteral("/music/New Song.flv"));
        QVERIFY(!pageMode());

        // With no answer, the dialog acts as cancelled, and the source keeps the earlier path.
        dialogs.openAnswer.reset();
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(source->text(), QStringLiteral("/music/New Song.flv"));
    }

    void saveDialogFillsTheOutput()
    {
        output->setText(QStringLiteral("old.mp3"));
        QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("SaveButton")),
                          Qt::LeftButton);
        // A cancelled save dialog leaves the output as it was.
        QCOMPARE(output->text(), QStringLiteral("old.mp3"));
        QCOMPARE(dialogs.saveDialogs.size(), 1);
        QCOMPARE(dialogs.saveDialogs[0].filter, QStringLiteral("MP3 Files (*.mp3);;All Files (*)"));
        QCOMPARE(dialogs.saveDialogs[0].defaultSuffix, QStringLiteral("mp3"));

        dialogs.saveAnswer = QStringLiteral("/music/song.mp3");
        QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("SaveButton")),
                          Qt::LeftButton);
        QCOMPARE(output->text(), QStringLiteral("/music/song.mp3"));
        // Picking a file in the save dialog asks no question from the form.
        QVERIFY(dialogs.questions.isEmpty());
    }

    void webAddressOpensTheMakersSite()
    {
        auto* label = form->findChild<QLabel*>(QStringLiteral("WWWLabel"));
        // The label shows ProductWebAddress, but a click opens MakerWebAddress through the dialogs
        // object, which records it instead of starting a browser.
        QTest::mouseClick(label, Qt::LeftButton);
        QCOMPARE(dialogs.openedAddresses, QStringList{shippedSettings().MakerWebAddress});
        QVERIFY(dialogs.messages.isEmpty());
    }
};

// QTEST_MAIN creates a QApplication, which the widget tests need.
QTEST_MAIN(SelectionTest)
#include "tst_selection.moc"
