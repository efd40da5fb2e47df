#pragma once

#include "core/ExitCleanup.h"
#include "core/FileChecks.h"
#include "runner/ConverterContract.h"
#include "runner/ConverterProcess.h"
#include "shared/RegionalFormat.h"
#include "ui/DesktopWord.h"
#include "ui/Dialogs.h"
#include "ui/DropChoice.h"
#include "ui/Settings.h"
#include "web/HttpClient.h"
#include "web/TempFiles.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QMimeData;
class QTimer;
class RadioIndicatorStyle;
namespace Ui {
class TOzmiraForm;
}

// What the window is built with: the shipped values, or a test's own.
struct FormSetup
{
    Settings settings = shippedSettings();
    QString appDir; // empty: the folder of the executable
    Fingerprint converterFingerprint = builtConverterFingerprint();
    HttpClientOptions http; // a test's own reach and time limits
    std::function<std::uint32_t()> tickCount = systemTickCount;
    // Where the window's Tahoma is; a test's own name tries the window without it.
    QString tahomaFile = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
};

enum JobPhase : std::int32_t { NoJob = 0, Probe = 1, Convert = 2 };

class TOzmiraForm : public QWidget
{
    Q_OBJECT

public:
    explicit TOzmiraForm(Dialogs& dialogs, FormSetup setup = {}, QWidget* parent = nullptr);
    ~TOzmiraForm() override;

    // Puts a source in as the user would: a local file in file mode, an address in page mode.
    void takeSource(const DropChoice& choice);
    // Closes the window as its close box does, but a job under way ends as a failed one does,
    // leaving no partial MP3: nobody chose to keep what was converted so far (a logout).
    void closeAbandoningTheJob();

protected:
    // Closing aborts a transfer that runs; everything else of closing is FormDestroy's.
    void closeEvent(QCloseEvent* event) override;
    // A video dropped from the file manager, or a watch-page address, becomes the source.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // The logo follows the palette (a dark theme gets the light wordmark) and the screen's
    // pixel ratio; the radio buttons follow the application's style.
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Event handlers; Sender is the object that raised the event and is not used.
    void FormCreate(QObject* Sender);
    void FormDestroy(QObject* Sender);
    void CloseButtonClick(QObject* Sender);
    void SourceEditChange(QObject* Sender);
    void YoutubeRadioButtonClick(QObject* Sender);
    void OpenButtonClick(QObject* Sender);
    void SaveButtonClick(QObject* Sender);
    void WWWLabelClick(QObject* Sender);
    void ConvertButtonClick(QObject* Sender);
    void TimerTimer(QObject* Sender);
    void IdHTTPStatus(QObject* ASender, const QString& AStatusText);
    void IdHTTPWorkBegin(QObject* ASender);
    void IdHTTPWork(QObject* ASender, std::int64_t AWorkCount);

    bool ConverterReady() const;
    void StartConverter();
    void ReadConverterOutput(QIODevice* Pipe, QString& Text);
    void SetControlsEnabled(bool enabled);
    void ProcessVideoPage();

    // Runs a handler so that an error escaping it is shown as an error message, never a crash.
    template <typename Handler> void guarded(Handler handler) noexcept;
    void connectHandlers();
    void followCheckedRadioWithTabStop();
    DropChoice dropChoiceOf(const QMimeData* data) const;
    void finishJob();
    // The caption of ProgressGroupBox, shown and read out as written: a group box's title
    // would take a "&" in a file name as a shortcut's mark.
    void setStatusLine(const QString& text);
    void removeTempVideo();
    void releaseOutputReservation();
    void leaveNothingBehind() noexcept;
    void updateLogo();
    void followApplicationStyle();
    void useTheWindowFont();
    // A message box; when the window is in the background, the desktop hears of it too.
    void showMessage(MessageKind kind, const QString& text,
                     JobNews news = JobNews::ConversionFailed);

    std::unique_ptr<Ui::TOzmiraForm> ui;
    QTimer* Timer;
    std::unique_ptr<HttpClient> IdHTTP;
    Dialogs& FDialogs;
    DesktopWord FDesktopWord;
    RadioIndicatorStyle* FRadioStyle = nullptr; // a child of the window
    const FormSetup FSetup;
    const RegionalSeparators FSeparators;

    // The job state.
    QString FAppDir;
    QString FSourceFile;
    QString FTempVideoFile;
    QString FOutputFile;
    // The four pipe ends and their inheritance belong to the process object in FProcessInfo:
    // it creates the output pipe (standard output and error) and the input pipe (standard
    // input, never written) for each run, hands the child only its ends and closes them here.
    // FOutRead is the read end of the output pipe of the run in FProcessInfo.
    QIODevice* FOutRead = nullptr;
    std::uint32_t FReadChunkSize = 0;
    // The declared length of the body being read, whole (64 bits); -1 when none is declared.
    std::int64_t FContentLength = 0;
    // The converter process started last; kept when it ends, until the next start.
    std::unique_ptr<ConverterProcess> FProcessInfo;
    bool FInTimer = false;
    std::int32_t FPhase = NoJob;
    std::uint32_t FDuration = 0;
    QStringList FProbeLines;
    std::int32_t FSourceEditWidth = 0;
    QString FVideoId;
    QString FVideoToken;
    QString FVideoUrl;
    bool FClosing = false;    // the window was closed: a page job ends without a word
    bool FAbandoning = false; // ... and a conversion run leaves no partial MP3
    // The control that had the focus when the job began: disabling it took the focus away.
    QPointer<QWidget> FFocusBeforeJob;
    // The output's name, taken by an empty file once the request is accepted, so that a file
    // appearing there meanwhile is never replaced without the question; kept until the job is
    // judged, so that a conversion run stopped before it ends (killed, or the display gone)
    // leaves no partial MP3 of its own behind, and only its own.
    std::optional<FileReservation> FOutputReservation;
    // The last line the converter's run wrote, for the log.
    QString FConverterLastLine;
    // A Convert click is being handled: a second one queued behind it must not start a job
    // inside it while it lets pending events run.
    bool FInConvertClick = false;
    // Last, so that it goes first: a process that ends under the window leaves nothing of a job.
    ExitCleanup FExitCleanup{[this] { leaveNothingBehind(); }};

    friend struct JobStateView; // tests read the job state
};
