#pragma once

#include "OzmiraForm.h"

#include <QLineEdit>
#include <QTimer>

// The job state of a window, as the tests read it.
struct JobStateView
{
    const TOzmiraForm& form;

    const QString& appDir() const { return form.FAppDir; }
    const QString& sourceFile() const { return form.FSourceFile; }
    const QString& outputFile() const { return form.FOutputFile; }
    const QString& tempVideoFile() const { return form.FTempVideoFile; }
    std::int32_t phase() const { return form.FPhase; }
    std::uint32_t duration() const { return form.FDuration; }
    std::uint32_t readChunkSize() const { return form.FReadChunkSize; }
    std::uint32_t contentLength() const { return form.FContentLength; }
    const QStringList& probeLines() const { return form.FProbeLines; }
    std::int32_t sourceEditWidth() const { return form.FSourceEditWidth; }
    bool inTimer() const { return form.FInTimer; }
    bool timerActive() const { return form.Timer->isActive(); }
    qint64 processId() const { return form.FProcessInfo ? form.FProcessInfo->processId() : 0; }
    bool videoFieldsEmpty() const
    {
        return form.FVideoId.isEmpty() && form.FVideoToken.isEmpty() && form.FVideoUrl.isEmpty();
    }

    // What only a page job does, until it is built: name a downloaded video.
    static void setTempVideoFile(TOzmiraForm& form, const QString& path)
    {
        form.FTempVideoFile = path;
    }
    static void setControlsEnabled(TOzmiraForm& form, bool enabled)
    {
        form.SetControlsEnabled(enabled);
    }
};
