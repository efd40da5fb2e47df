// The converter: its check, its two runs and the monitor that carries a job to its end.

#include "core/FileChecks.h"
#include "runner/ConverterOutput.h"
#include "ui/OzmiraForm.h"

#include "core/Log.h"
#include "ui_OzmiraForm.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

bool TOzmiraForm::ConverterReady() const
{
    const QString converter = FAppDir + QLatin1String(ConverterFileName);
    return isExistingFile(converter) && FileHasFingerprint(converter, FSetup.converterFingerprint);
}

void TOzmiraForm::StartConverter()
{
    QCoreApplication::processEvents();
    if (FSourceFile.isEmpty() || !isExistingFile(FSourceFile) || FOutputFile.isEmpty())
        return;
    // The output's name must still be the file reserved for it: one that appeared meanwhile
    // (another window, another program) is not replaced without the question.
    // Nothing of the failed job waits behind its message, which may stay open for hours.
    const auto fail = [this](const QString& text) {
        releaseOutputReservation();
        removeTempVideo();
        if (!ui->ConvertButton->isEnabled())
            SetControlsEnabled(true);
        if (!FClosing)
            showMessage(MessageKind::Error, text);
    };
    if (FPhase == Convert && FOutputReservation && !isReservedFile(*FOutputReservation)) {
        FOutputReservation.reset();
        qCInfo(lcJob).noquote() << "another file took the output's name" << FOutputFile;
        return fail("Can't write the output file \"" + FOutputFile + "\".");
    }
    const ConverterCommand command = FPhase == Convert
                                         ? conversionCommand(FAppDir, FSourceFile, FOutputFile)
                                         : probeCommand(FAppDir, FSourceFile);
    ui->ProgressBar->setValue(0);
    if (FProcessInfo && FProcessInfo->isRunning())
        FProcessInfo->terminate();
    if (ui->ConvertButton->isEnabled()) {
        SetControlsEnabled(false);
        QCoreApplication::processEvents();
    }
    auto run = std::make_unique<ConverterProcess>();
    FConverterLastLine.clear();
    if (run->start(command)) {
        FProcessInfo = std::move(run);
        FOutRead = FProcessInfo->output();
        if (!Timer->isActive())
            Timer->start();
        return;
    }
    // FProcessInfo keeps the run before: after a failed conversion-run start the monitor's
    // next tick sees the ended probe run and finishes the job.
    fail(QStringLiteral("Can't start to decode video."));
}

void TOzmiraForm::ReadConverterOutput(QIODevice* Pipe, QString& Text)
{
    Text = Pipe && FProcessInfo ? readWaitingOutput(*Pipe, FReadChunkSize, FProcessInfo->decoder())
                                : QString();
}

void TOzmiraForm::TimerTimer(QObject*)
{
    if (FPhase == NoJob || FInTimer)
        return;
    FInTimer = true;
    const auto leaveTick = qScopeGuard([this] { FInTimer = false; });
    QCoreApplication::processEvents();

    QString Text;
    ReadConverterOutput(FOutRead, Text);

    if (Text.isEmpty() && FProcessInfo && !FProcessInfo->isRunning()) {
        qCInfo(lcConverter).noquote()
            << "the run ended:" << FProcessInfo->endText() << "- last line:" << FConverterLastLine
            << "-" << FProcessInfo->report();
        FProcessInfo->terminate();
        FProcessInfo->close();
        if (FPhase == Probe) {
            FPhase = Convert;
            StartConverter();
            return;
        }
        // The field goes with the file: closing must not delete what comes to stand there later.
        removeTempVideo();
        Timer->stop();
        if (!ui->ConvertButton->isEnabled())
            finishJob();
        return;
    }
    if (Text.isEmpty())
        return;
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]"));
    if (const QStringList lines = Text.split(lineBreak, Qt::SkipEmptyParts); !lines.isEmpty())
        FConverterLastLine = lines.last();

    if (ui->ConvertButton->isEnabled()) {
        SetControlsEnabled(false);
        QCoreApplication::processEvents();
    }
    if (FDuration == 0 && FPhase == Probe)
        FDuration = collectProbeText(FProbeLines, Text, FSeparators);
    if (FPhase == Convert && FDuration != 0) {
        if (const std::int64_t seconds = progressSecondsFrom(Text, FSeparators); seconds > 0) {
            QProgressBar& bar = *ui->ProgressBar;
            const std::int64_t percent =
                std::min<std::int64_t>(percentOf(seconds, FDuration), bar.maximum());
            if (percent >= bar.minimum()) {
                bar.setValue(static_cast<int>(percent));
                QCoreApplication::processEvents();
            }
        }
    }
}

void TOzmiraForm::closeAbandoningTheJob()
{
    FAbandoning = true;
    close();
}

void TOzmiraForm::releaseOutputReservation()
{
    if (FOutputReservation)
        releaseReservation(*FOutputReservation);
    FOutputReservation.reset();
}

// The conversion run has ended while the window is busy: judge the output and tell the user.
void TOzmiraForm::finishJob()
{
    // The run has ended: what it wrote is the job's result, its own to keep or not.
    FOutputReservation.reset();
    if (FOutputFile.isEmpty()) {
        SetControlsEnabled(true);
        return;
    }
    const auto backToIdle = qScopeGuard([this] {
        FOutputFile.clear();
        SetControlsEnabled(true);
    });
    if (isExistingFile(FOutputFile) && FileSizeOf(FOutputFile) == 0)
        QFile::remove(FOutputFile);
    if (!isExistingFile(FOutputFile)) {
        qCInfo(lcJob).noquote() << "no MP3 from" << FSourceFile;
        showMessage(MessageKind::Error, "Can't decode \"" + FSourceFile + "\".",
                    JobNews::ConversionFailed);
    } else {
        qCInfo(lcJob).noquote() << "converted" << FSourceFile << "to" << FOutputFile;
        ui->ProgressBar->setValue(ui->ProgressBar->maximum());
        showMessage(MessageKind::Information, "Convert to \"" + FOutputFile + "\" successfuly.",
                    JobNews::Converted);
    }
    ui->ProgressBar->setValue(0);
    QCoreApplication::processEvents();
}
