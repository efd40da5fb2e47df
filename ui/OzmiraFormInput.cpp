// Choosing the source and the output, and the Convert request.

#include "core/FileChecks.h"
#include "core/TextRules.h"
#include "ui/OzmiraForm.h"
#include "ui_OzmiraForm.h"

#include <QFile>
#include <QScopeGuard>

namespace {

// "All Files" is "*" here: "*.*" would hide every file without a dot.
const FileDialogOptions OpenDialog{QStringLiteral("Flash Video Files (*.flv);;All Files (*)"),
                                   QStringLiteral("flv")};
const FileDialogOptions SaveDialog{QStringLiteral("MP3 Files (*.mp3);;All Files (*)"),
                                   QStringLiteral("mp3")};

} // namespace

void TOzmiraForm::SourceEditChange(QObject*)
{
    if (passesSiteRootTest(ui->SourceEdit->text(), FSetup.settings) &&
        ui->FlashRadioButton->isChecked())
        ui->YoutubeRadioButton->setChecked(true);
}

void TOzmiraForm::YoutubeRadioButtonClick(QObject*)
{
    const bool pageMode = ui->YoutubeRadioButton->isChecked();
    if (pageMode == ui->OpenButton->isHidden())
        return;
    ui->OpenButton->setVisible(!pageMode);
    QLineEdit& source = *ui->SourceEdit;
    if (!pageMode) {
        source.setText(QString());
        source.resize(FSourceEditWidth, source.height());
    } else {
        if (!passesSiteRootTest(source.text(), FSetup.settings))
            source.setText(pagePrefix(FSetup.settings));
        source.resize(ui->ProgressBar->width(), source.height());
    }
}

void TOzmiraForm::OpenButtonClick(QObject*)
{
    if (const auto path = FDialogs.openFileName(this, OpenDialog))
        ui->SourceEdit->setText(*path);
}

void TOzmiraForm::SaveButtonClick(QObject*)
{
    if (const auto path = FDialogs.saveFileName(this, SaveDialog))
        ui->OutputEdit->setText(*path);
}

void TOzmiraForm::WWWLabelClick(QObject*)
{
    FDialogs.openWebAddress(FSetup.settings.MakerWebAddress);
}

void TOzmiraForm::ConvertButtonClick(QObject*)
{
    if (FInConvertClick)
        return;
    FInConvertClick = true;
    const auto handled = qScopeGuard([this] { FInConvertClick = false; });
    const auto information = [this](const QString& text) {
        showMessage(MessageKind::Information, text);
    };
    const auto error = [this](const QString& text) { showMessage(MessageKind::Error, text); };

    ui->SourceEdit->setText(trimControl(ui->SourceEdit->text()));
    ui->OutputEdit->setText(trimControl(ui->OutputEdit->text()));
    const QString source = ui->SourceEdit->text();
    const QString output = ui->OutputEdit->text();

    if (source.isEmpty())
        return information(QStringLiteral("Please input a source Flash video."));
    if (passesSiteRootTest(source, FSetup.settings) && ui->FlashRadioButton->isChecked())
        ui->YoutubeRadioButton->setChecked(true);
    const bool fileMode = ui->FlashRadioButton->isChecked();
    // Only a regular file: the converter would wait for ever on a FIFO or a terminal.
    if (fileMode && !isRegularFile(source))
        return information(QStringLiteral("The source file not exists."));
    if (!fileMode &&
        (source == pagePrefix(FSetup.settings) || !passesSiteRootTest(source, FSetup.settings)))
        return information(QStringLiteral("Please input a YouTube webpage URL."));
    if (output.isEmpty())
        return information(QStringLiteral("Please input a MP3 file name."));
    // Another spelling of the source (relative, a link) must not pass as a different file:
    // the next step would offer to delete the user's video.
    if (source == output || namesSameFile(source, output))
        return error(
            QStringLiteral("The output MP3 file can't be same with the source video file."));
    // The extension and the converter are checked before the overwrite question: a request
    // that would be refused must not cost the user the file it replaces.
    if (lowerAsciiLetters(extensionOf(output)) != QLatin1String(".mp3"))
        return information(QStringLiteral("The output file name should be one \".mp3\" file."));
    if (!ConverterReady())
        return error(QStringLiteral("\"Ozmira.dll\" error."));
    if (isExistingFile(output)) {
        if (!FDialogs.confirm(this, "The output file \"" + output +
                                        "\" exists, do you want to overwrite it?"))
            return;
        QFile::remove(output);
    }
    if (isExistingFile(output))
        return error("Can't write the output file \"" + output + "\".");
    // Where no file can be made (a missing folder), the converter's run says so as before.
    FOutputReservation = reserveNewFile(output);

    FSourceFile.clear();
    FOutputFile.clear();
    FTempVideoFile.clear();
    FPhase = Probe;
    FDuration = 0;
    FProbeLines.clear();

    if (fileMode) {
        FSourceFile = source;
        FOutputFile = output;
        setStatusLine("Convert to \"" + FOutputFile + "\" ...");
        StartConverter();
    } else {
        FSourceFile = source;
        ProcessVideoPage();
    }
}
