// The page job: the watch page read, its video downloaded and handed to the converter; and
// the HTTP client's feedback on the status line and the bar.

#include "core/FileChecks.h"
#include "ui/OzmiraForm.h"

#include "core/Log.h"
#include "ui_OzmiraForm.h"
#include "web/TransferFeedback.h"
#include "web/VideoPage.h"

#include <QCoreApplication>
#include <QScopeGuard>

namespace {

// What the failure being handled says of itself, for the log.
QString failureText()
{
    try {
        throw;
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("an unknown failure");
    }
}

} // namespace

void TOzmiraForm::IdHTTPStatus(QObject*, const QString& AStatusText)
{
    setStatusLine(statusLineText(AStatusText));
    QCoreApplication::processEvents();
}

void TOzmiraForm::IdHTTPWorkBegin(QObject*)
{
    FContentLength = IdHTTP->responseContentLength();
}

void TOzmiraForm::IdHTTPWork(QObject*, std::int64_t AWorkCount)
{
    // Without a declared length there is no percentage, only the word.
    const auto value = downloadPercent(FContentLength, AWorkCount);
    if (value || FContentLength < 0)
        setStatusLine(QStringLiteral("Download"));
    QProgressBar& bar = *ui->ProgressBar;
    if (value && bar.minimum() <= *value && *value <= bar.maximum())
        bar.setValue(static_cast<int>(*value));
    QCoreApplication::processEvents();
}

void TOzmiraForm::ProcessVideoPage()
{
    const auto error = [this](const QString& text) {
        qCInfo(lcJob).noquote() << text;
        // Nothing of the failed job waits behind its message, which may stay open for hours.
        removeTempVideo();
        releaseOutputReservation();
        // A closed window ends its job without a word: the user has gone.
        if (!FClosing)
            showMessage(MessageKind::Error, text, JobNews::DownloadFailed);
    };

    const QString pageAddress = FSourceFile;
    setStatusLine(QStringLiteral("Download"));
    QCoreApplication::processEvents();
    if (ui->ConvertButton->isEnabled()) {
        SetControlsEnabled(false);
        QCoreApplication::processEvents();
    }
    // The dock shows the job on one bar, where the window's bar starts anew for the
    // conversion: the download fills its first half, the conversion the second.
    FDesktopWord.jobPart(0, 0.5);
    QString page;
    FVideoId.clear();
    FVideoToken.clear();
    FTempVideoFile.clear();
    FContentLength = 0;
    bool handedOver = false;

    // Every way out: a job that failed before the hand-over leaves no temporary video behind
    // and returns the window to idle.
    const auto cleanUp = qScopeGuard([&] {
        page.clear();
        if (!handedOver) {
            removeTempVideo();
            releaseOutputReservation();
            SetControlsEnabled(true);
        }
    });

    try {
        page = IdHTTP->get(pageAddress);
    } catch (...) {
        error("Can't read YouTube webpage \"" + FSourceFile + "\".");
        QCoreApplication::processEvents();
        return;
    }
    try {
        const VideoFields fields = findVideoFields(PageLines(page), FSetup.settings.VideoSiteRoot);
        FVideoId = fields.id;
        FVideoToken = fields.token;
        if (FVideoId.isEmpty() || FVideoToken.isEmpty() || !isUsableVideoId(FVideoId))
            return error("Can't read YouTube video information in webpage \"" + FSourceFile +
                         "\".");
        // The folder is every user's: the file is created there exclusively below, so whatever
        // is found at the name is never deleted or followed; a name taken meanwhile fails the
        // job. Only a file this job made is named by the field, which decides what is deleted.
        const QString tempVideo =
            MakeUniqueFileName(FVideoId + QStringLiteral(".flv"), FSetup.tickCount);
        FVideoUrl = FSetup.settings.VideoSiteRoot + QStringLiteral("/get_video?video_id=") +
                    FVideoId + QStringLiteral("&t=") + FVideoToken;
        {
            const ExclusiveFile file(tempVideo);
            FTempVideoFile = tempVideo;
            IdHTTP->get(FVideoUrl, file.descriptor());
        }
        if (!isExistingFile(FTempVideoFile))
            return error("Can't download video for YouTube page \"" + FSourceFile + "\".");
        handedOver = true;
        FOutputFile = ui->OutputEdit->text();
        FSourceFile = FTempVideoFile;
        setStatusLine("Convert to \"" + FOutputFile + "\" ...");
        FDesktopWord.jobPart(0.5, 1);
        StartConverter();
    } catch (...) {
        qCInfo(lcJob).noquote() << failureText();
        error("Can't read this YouTube web page \"" + FSourceFile + "\".");
        QCoreApplication::processEvents();
    }
}
