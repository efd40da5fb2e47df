#pragma once

#include "ui/OzmiraForm.h"

#include <QGroupBox>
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
    std::int64_t contentLength() const { return form.FContentLength; }
    const QStringList& probeLines() const { return form.FProbeLines; }
    std::int32_t sourceEditWidth() const { return form.FSourceEditWidth; }
    bool inTimer() const { return form.FInTimer; }
    bool timerActive() const { return form.Timer->isActive(); }
    qint64 processId() const { return form.FProcessInfo ? form.FProcessInfo->processId() : 0; }
    const QString& videoId() const { return form.FVideoId; }
    const QString& videoToken() const { return form.FVideoToken; }
    const QString& videoUrl() const { return form.FVideoUrl; }
    bool videoFieldsEmpty() const
    {
        return form.FVideoId.isEmpty() && form.FVideoToken.isEmpty() && form.FVideoUrl.isEmpty();
    }

    // Names a downloaded video without downloading one.
    static void setTempVideoFile(TOzmiraForm& form, const QString& path)
    {
        form.FTempVideoFile = path;
    }
    // Calls `seen` with the status line each time the HTTP client's feedback has set it.
    static void watchTransferFeedback(TOzmiraForm& form, std::function<void(const QString&)> seen)
    {
        HttpEvents& events = form.IdHTTP->events;
        const auto title = [&form] {
            return form.findChild<QGroupBox*>(QStringLiteral("ProgressGroupBox"))->title();
        };
        events.status = [seen, title, status = events.status](const QString& text) {
            status(text);
            seen(title());
        };
        events.work = [seen, title, work = events.work](std::int64_t count) {
            work(count);
            seen(title());
        };
    }
    // A GET into the file through the window's own client, its handlers attached.
    static void download(TOzmiraForm& form, const QString& url, int fileDescriptor)
    {
        form.IdHTTP->get(url, fileDescriptor);
    }
    // Calls `tick` after each monitor tick, with the bytes the tick left unread.
    static void afterEachTick(TOzmiraForm& form, QObject* context,
                              std::function<void(qint64 unread)> tick)
    {
        QObject::connect(form.Timer, &QTimer::timeout, context, [&form, tick] {
            tick(form.FOutRead ? form.FOutRead->bytesAvailable() : 0);
        });
    }
    static void setControlsEnabled(TOzmiraForm& form, bool enabled)
    {
        form.SetControlsEnabled(enabled);
    }
};
