#include "ui/OzmiraForm.h"

#include "ui/FixedSizeGuard.h"
#include "ui/Logo.h"
#include "ui/RadioIndicatorStyle.h"

#include "core/FileChecks.h"
#include "core/TextRules.h"
#include "ui_OzmiraForm.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QProgressBar>
#include <QShowEvent>
#include <QStyleFactory>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <unistd.h>

namespace {

// Debian's fonts-wine keeps its Tahoma outside fontconfig's folders.
QFont windowFont(const QString& tahomaFile)
{
    static QHash<QString, bool> loaded;
    if (!loaded.contains(tahomaFile))
        loaded.insert(tahomaFile, QFontDatabase::addApplicationFont(tahomaFile) >= 0);
    QFont font = loaded.value(tahomaFile) ? QFont(QStringLiteral("Tahoma"))
                                          : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

// The style the user chose. An application style sheet is a style over it, which holds it as
// its child.
QString userStyleName()
{
    const QStyle* style = QApplication::style();
    if (const auto* chosen = style->findChild<QStyle*>(QString(), Qt::FindDirectChildrenOnly);
        chosen && style->name().isEmpty())
        return chosen->name();
    return style->name();
}

void setBase(QWidget& widget, const QColor& colour)
{
    QPalette palette = widget.palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, colour);
    widget.setPalette(palette);
}

// To assistive technology a plain widget is a filler; the window is a frame.
QAccessibleInterface* accessibleWindow(const QString& className, QObject* object)
{
    if (className == QLatin1String("TOzmiraForm"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

// The pictures live in this static library; its resources must be registered by hand.
static void registerResources()
{
    Q_INIT_RESOURCE(ozmira);
}

TOzmiraForm::TOzmiraForm(Dialogs& dialogs, FormSetup setup, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TOzmiraForm>()), Timer(new QTimer(this)),
      IdHTTP(std::make_unique<HttpClient>(setup.http)), FDialogs(dialogs), FSetup(std::move(setup)),
      FSeparators(userRegionalSeparators())
{
    registerResources();
    static const bool frameKnown = (QAccessible::installFactory(accessibleWindow), true);
    Q_UNUSED(frameKnown);
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(494, 328);
    new FixedSizeGuard(this);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    // A disabled edit keeps its colour; only the source edit shows the busy state.
    setBase(*ui->OutputEdit, QGuiApplication::palette().color(QPalette::Active, QPalette::Base));
    followApplicationStyle();
    useTheWindowFont();
    ui->WWWLabel->setText(FSetup.settings.ProductWebAddress);
    ui->WWWLabel->adjustSize();
    updateLogo();

    setAcceptDrops(true);
    // The edits would take a drop themselves, as text; the window decides instead.
    ui->SourceEdit->setAcceptDrops(false);
    ui->OutputEdit->setAcceptDrops(false);

    // The task-bar entry shows the bar's progress while a job runs.
    connect(ui->ProgressBar, &QProgressBar::valueChanged, this, [this](int value) {
        const QProgressBar& bar = *ui->ProgressBar;
        if (bar.maximum() > bar.minimum())
            FDesktopWord.jobProgress(double(value - bar.minimum()) /
                                     (bar.maximum() - bar.minimum()));
    });
    Timer->setInterval(100);
    connectHandlers();
    FormCreate(this);
}

TOzmiraForm::~TOzmiraForm()
{
    FormDestroy(this);
}

void TOzmiraForm::showMessage(MessageKind kind, const QString& text, JobNews news)
{
    if (!isActiveWindow()) {
        FDesktopWord.notify(news, text);
        QApplication::alert(this);
    }
    FDialogs.message(this, kind, text);
}

void TOzmiraForm::updateLogo()
{
    // Whether the window is active or not when the logo is drawn, it must read in both.
    const QPalette& colours = palette();
    ui->LogoImage->setPixmap(logoPixmap({colours.color(QPalette::Active, backgroundRole()),
                                         colours.color(QPalette::Inactive, backgroundRole())},
                                        devicePixelRatioF()));
}

void TOzmiraForm::followApplicationStyle()
{
    // The radio buttons draw on a copy of the application's style, which a theme may change
    // while the window is open; null gives the desktop's.
    auto* style = new RadioIndicatorStyle(QStyleFactory::create(userStyleName()));
    style->setParent(this); // outlives the radio buttons, which are created before it
    for (QRadioButton* radio : {ui->FlashRadioButton, ui->YoutubeRadioButton})
        radio->setStyle(style);
    delete FRadioStyle;
    FRadioStyle = style;
}

void TOzmiraForm::useTheWindowFont()
{
    // A font wider than Tahoma (where it is missing) is narrowed until every radio button's
    // caption fits the rectangle that Tahoma's fills.
    QFont font = windowFont(FSetup.tahomaFile);
    const auto fits = [this](const QFont& font) {
        for (QRadioButton* radio : {ui->FlashRadioButton, ui->YoutubeRadioButton}) {
            radio->setFont(font);
            if (radio->sizeHint().width() > radio->width())
                return false;
        }
        return true;
    };
    for (int stretch = 99; stretch >= 50 && !fits(font); --stretch)
        font.setStretch(stretch);
    // Each control is given it: under an application style sheet, a child takes the
    // application's font instead of its window's.
    setFont(font);
    for (QWidget* control : findChildren<QWidget*>())
        control->setFont(font);
    QFont linkFont = font;
    linkFont.setUnderline(true);
    ui->WWWLabel->setFont(linkFont);
}

void TOzmiraForm::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::StyleChange)
        followApplicationStyle();
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        updateLogo();
    QWidget::changeEvent(event);
}

void TOzmiraForm::showEvent(QShowEvent* event)
{
    // A window moved to a screen of another pixel ratio.
    if (QWindow* window = windowHandle())
        connect(window, &QWindow::screenChanged, this, &TOzmiraForm::updateLogo,
                Qt::UniqueConnection);
    updateLogo();
    QWidget::showEvent(event);
}

template <typename Handler> void TOzmiraForm::guarded(Handler handler) noexcept
{
    try {
        try {
            handler();
        } catch (const std::exception& error) {
            showMessage(MessageKind::Error, QString::fromUtf8(error.what()));
        } catch (...) {
            showMessage(MessageKind::Error, QStringLiteral("Unexpected error."));
        }
    } catch (...) {
        // The report itself failed; there is nobody left to tell.
    }
}

void TOzmiraForm::connectHandlers()
{
    connect(ui->SourceEdit, &QLineEdit::textChanged, this,
            [this] { guarded([this] { SourceEditChange(ui->SourceEdit); }); });
    // A radio button reports becoming checked, by a click or from code; never its unchecking.
    // Only the checked one is a tab stop, however it got checked: Qt moves the stop only with
    // the focus.
    followCheckedRadioWithTabStop();
    for (QRadioButton* radio : {ui->FlashRadioButton, ui->YoutubeRadioButton}) {
        connect(radio, &QRadioButton::toggled, this, [this, radio](bool checked) {
            if (!checked)
                return;
            followCheckedRadioWithTabStop();
            guarded([this, radio] { YoutubeRadioButtonClick(radio); });
        });
    }
    connect(ui->OpenButton, &QPushButton::clicked, this,
            [this] { guarded([this] { OpenButtonClick(ui->OpenButton); }); });
    connect(ui->SaveButton, &QPushButton::clicked, this,
            [this] { guarded([this] { SaveButtonClick(ui->SaveButton); }); });
    connect(ui->WWWLabel, &ClickableLabel::clicked, this,
            [this] { guarded([this] { WWWLabelClick(ui->WWWLabel); }); });
    connect(ui->ConvertButton, &QPushButton::clicked, this,
            [this] { guarded([this] { ConvertButtonClick(ui->ConvertButton); }); });
    connect(ui->CloseButton, &QPushButton::clicked, this,
            [this] { guarded([this] { CloseButtonClick(ui->CloseButton); }); });
    connect(Timer, &QTimer::timeout, this, [this] { guarded([this] { TimerTimer(Timer); }); });
    // The client calls these from its transfer loop, inside a handler's guard already.
    QObject* const client = this;
    IdHTTP->events.status = [this, client](const QString& text) { IdHTTPStatus(client, text); };
    IdHTTP->events.workBegin = [this, client] { IdHTTPWorkBegin(client); };
    IdHTTP->events.work = [this, client](std::int64_t count) { IdHTTPWork(client, count); };
    // While it waits (a name lookup, a slow server), the window stays alive too.
    IdHTTP->events.idle = [] { QCoreApplication::processEvents(); };
}

void TOzmiraForm::followCheckedRadioWithTabStop()
{
    for (QRadioButton* radio : {ui->FlashRadioButton, ui->YoutubeRadioButton}) {
        const Qt::FocusPolicy policy = radio->focusPolicy();
        radio->setFocusPolicy(radio->isChecked() ? Qt::FocusPolicy(policy | Qt::TabFocus)
                                                 : Qt::FocusPolicy(policy & ~Qt::TabFocus));
    }
}

void TOzmiraForm::FormCreate(QObject*)
{
    FInTimer = false;
    FOutputFile.clear();
    FSourceFile.clear();
    FTempVideoFile.clear();
    FReadChunkSize = 4096;
    FPhase = NoJob;
    FDuration = 0;
    FProbeLines = QStringList();
    FSourceEditWidth = ui->SourceEdit->width();
    FAppDir = FSetup.appDir.isEmpty() ? QCoreApplication::applicationDirPath() : FSetup.appDir;
    if (!FAppDir.endsWith(QLatin1Char('/')))
        FAppDir += QLatin1Char('/');

    HttpRequestSettings& request = IdHTTP->request;
    request.contentType = "application/x-www-form-urlencoded";
    request.accept = "*/*";
    request.userAgent = "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)";
    request.pragma = "no-cache";
    request.cacheControl = "no-cache";
    request.handleRedirects = true;
}

void TOzmiraForm::FormDestroy(QObject*)
{
    if (FProcessInfo && FProcessInfo->isRunning()) {
        if (FAbandoning) {
            FProcessInfo->endLeavingNoOutput();
            // A run that did not end on SIGTERM (a hung one) was killed, its part left.
            if (FPhase == Convert && FOutputReservation)
                removeReservedFileAsWritten(*FOutputReservation);
        } else {
            FProcessInfo->terminate();
        }
    }
    // The wait cursor and the dock's progress of a job under way go with the window.
    if (!ui->ConvertButton->isEnabled()) {
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
        FDesktopWord.jobEnded();
    }
    removeTempVideo();
    // A job closed before its conversion run leaves no empty file at the output's name.
    releaseOutputReservation();
    FProbeLines.clear();
}

void TOzmiraForm::leaveNothingBehind() noexcept
{
    // Nothing but ending the run and removing files: Qt may be going down around this.
    const bool running = FProcessInfo && FProcessInfo->isRunning();
    if (running)
        ::kill(static_cast<pid_t>(FProcessInfo->processId()), SIGKILL);
    if (FOutputReservation) {
        if (running && FPhase == Convert)
            removeReservedFileAsWritten(*FOutputReservation);
        else
            releaseReservation(*FOutputReservation);
    }
    if (!FTempVideoFile.isEmpty())
        ::unlink(QFile::encodeName(FTempVideoFile).constData());
}

void TOzmiraForm::removeTempVideo()
{
    if (!FTempVideoFile.isEmpty() && isExistingFile(FTempVideoFile))
        QFile::remove(FTempVideoFile);
    FTempVideoFile.clear();
}

void TOzmiraForm::CloseButtonClick(QObject*)
{
    close();
}

void TOzmiraForm::closeEvent(QCloseEvent* event)
{
    FClosing = true;
    IdHTTP->abort();
    QWidget::closeEvent(event);
}

DropChoice TOzmiraForm::dropChoiceOf(const QMimeData* data) const
{
    // Only the idle window takes a source, as only then can the user choose one.
    if (!data || !ui->ConvertButton->isEnabled())
        return {};
    return chooseDroppedSource(data->hasUrls() ? data->urls() : QList<QUrl>(),
                               data->hasText() ? data->text() : QString(), FSetup.settings);
}

void TOzmiraForm::dragEnterEvent(QDragEnterEvent* event)
{
    if (dropChoiceOf(event->mimeData()).kind != DropChoice::Refused)
        event->acceptProposedAction();
}

void TOzmiraForm::dropEvent(QDropEvent* event)
{
    const DropChoice choice = dropChoiceOf(event->mimeData());
    if (choice.kind == DropChoice::Refused)
        return event->ignore();
    event->acceptProposedAction();
    takeSource(choice);
}

void TOzmiraForm::takeSource(const DropChoice& choice)
{
    if (choice.kind == DropChoice::Refused)
        return;
    guarded([this, &choice] {
        // As a click on "Flash Video File" and the Open dialog would; an address goes in as
        // typed, and the site-root test switches to page mode.
        if (choice.kind == DropChoice::LocalFile)
            ui->FlashRadioButton->setChecked(true);
        ui->SourceEdit->setText(choice.text);
    });
}

void TOzmiraForm::setStatusLine(const QString& text)
{
    ui->ProgressGroupBox->setTitle(QString(text).replace(QLatin1Char('&'), QLatin1String("&&")));
}

void TOzmiraForm::SetControlsEnabled(bool enabled)
{
    const bool wasBusy = !ui->ConvertButton->isEnabled();
    if (!enabled && !wasBusy)
        FFocusBeforeJob = focusWidget();
    for (QWidget* control : std::initializer_list<QWidget*>{
             ui->OpenButton, ui->ConvertButton, ui->OutputEdit, ui->SaveButton, ui->SourceEdit,
             ui->CloseButton, ui->FlashRadioButton, ui->YoutubeRadioButton})
        control->setEnabled(enabled);
    const QPalette system = QGuiApplication::palette();
    if (enabled)
        FDesktopWord.jobEnded();
    else
        FDesktopWord.jobStarted();
    if (enabled) {
        // The override cursor is a stack: leave it as we found it.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
        ui->ProgressBar->setValue(0);
        setBase(*ui->SourceEdit, system.color(QPalette::Active, QPalette::Base));
        setStatusLine(QStringLiteral("Progress"));
        if (wasBusy) {
            QWidget* const back = FFocusBeforeJob && FFocusBeforeJob->isEnabled()
                                      ? FFocusBeforeJob.data()
                                      : ui->ConvertButton;
            back->setFocus(Qt::OtherFocusReason);
            FFocusBeforeJob = nullptr;
        }
    } else {
        if (QGuiApplication::overrideCursor())
            QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        ui->ProgressBar->setValue(0);
        setBase(*ui->SourceEdit, system.color(QPalette::Active, QPalette::Button));
    }
    ui->SourceEdit->repaint();
}
