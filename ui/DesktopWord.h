#pragma once

#include <QDBusConnection>
#include <QString>

// What a job's notification says happened, in its summary.
enum class JobNews { Converted, ConversionFailed, DownloadFailed };

// Word to the desktop about the program's jobs, over the session bus: a notification when a
// job ends while the window is in the background (org.freedesktop.Notifications), and the
// job's progress on the program's task-bar or dock entry (com.canonical.Unity.LauncherEntry,
// which KDE Plasma, Dash to Dock and Plank read). Where there is no session bus, or nobody
// listens, nothing fails: the first failure is a line of the log (ozmira.job), no more.
class DesktopWord
{
public:
    // `desktopId`: the desktop file's name as installed, "ozmira.desktop".
    explicit DesktopWord(QDBusConnection bus = QDBusConnection::sessionBus(),
                         QString desktopId = QStringLiteral("ozmira.desktop"));

    // What happened as the summary, the message box's text as the body, under the program's
    // icon; at normal urgency, failures too: a daemon keeps a critical one on screen for ever.
    void notify(JobNews news, const QString& text);

    // A job began: its progress shows from 0, the window's bar standing for the whole job.
    void jobStarted();
    // From now on the window's bar stands for the part of the job from `from` to `to` (0 to
    // 1): a page job's download, then its conversion, each fill a part of the entry's bar.
    void jobPart(double from, double to);
    // The window's bar, 0 to 1: published only where the job's progress passes what was
    // shown, so that the entry's bar never goes back within a job.
    void jobProgress(double fraction);
    // The job ended: the entry shows no progress.
    void jobEnded();

private:
    void publish(double progress, bool visible);
    void noted(const QString& failure);

    QDBusConnection bus_;
    const QString desktopId_;
    double shown_ = 0;
    double partFrom_ = 0;
    double partTo_ = 1;
    bool inJob_ = false;
    bool failureLogged_ = false;
};
