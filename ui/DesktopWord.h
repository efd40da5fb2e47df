#pragma once

#include "ui/Dialogs.h"

#include <QDBusConnection>
#include <QString>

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

    // The same text as the message box, under the program's name and icon.
    void notify(MessageKind kind, const QString& text);

    // A job began: its progress shows from 0.
    void jobStarted();
    // Its progress, 0 to 1: published only where it passes what was shown, so that the entry's
    // bar never goes back within a job (a page job's conversion starts the window's bar anew).
    void jobProgress(double fraction);
    // The job ended: the entry shows no progress.
    void jobEnded();

private:
    void publish(double progress, bool visible);
    void noted(const QString& failure);

    QDBusConnection bus_;
    const QString desktopId_;
    double shown_ = 0;
    bool inJob_ = false;
    bool failureLogged_ = false;
};
