/*
 * Tells the desktop about jobs over D-Bus: notifications through the notification service, and
 * launcher-entry Update signals carrying progress. jobStarted resets the progress state, jobPart
 * sets the sub-range the window's bar maps onto, jobProgress publishes only increases within a
 * job, and jobEnded hides the bar. Notifications first ask the server's capabilities
 * asynchronously, then send the message from the reply handler. Failures that pass through noted
 * are logged once per object, through failureLogged_.
 */
#include "ui/DesktopWord.h"

#include "core/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <algorithm>

DesktopWord::DesktopWord(QDBusConnection bus, QString desktopId)
    : bus_(std::move(bus)), desktopId_(std::move(desktopId))
{
}

void DesktopWord::notify(JobNews news, const QString& text)
{
    // Returns the void result of noted, so a missing bus logs once and sends nothing.
    if (!bus_.isConnected())
        return noted(QStringLiteral("no notification: ") + bus_.lastError().message());
    const auto call = [this](const QString& method) {
        return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                              QStringLiteral("/org/freedesktop/Notifications"),
                                              QStringLiteral("org.freedesktop.Notifications"),
                                              method);
    };
    QDBusMessage notification = call(QStringLiteral("Notify"));
    QVariantMap hints;
    // The hint takes the id without its ".desktop" suffix: "ozmira.desktop" gives "ozmira".
    hints.insert(QStringLiteral("desktop-entry"),
                 QString(desktopId_).remove(QLatin1String(".desktop")));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1))); // normal, as a byte
    // Any news other than Converted or ConversionFailed is summarised as a failed download.
    const QString summary = news == JobNews::Converted ? QStringLiteral("Converted")
                            : news == JobNews::ConversionFailed
                                ? QStringLiteral("Conversion failed")
                                : QStringLiteral("Download failed");
    // Notify's first arguments: application name, replaces-id 0 for a new notification, icon,
    // summary; body, actions, hints and timeout are appended once the capabilities are known.
    notification << QStringLiteral("Ozmira") << uint(0) << QStringLiteral("ozmira") << summary;
    // Asynchronous: the window never waits for the desktop. A server that reads markup in the
    // body is sent the text escaped, so that a name holding "&" or "<" reads as written.
    auto* asked = new QDBusPendingCallWatcher(bus_.asyncCall(call("GetCapabilities")));
    // The handler captures copies of the bus, message, text and hints and uses no member, so it
    // does not rely on this object.
    QObject::connect(
        asked, &QDBusPendingCallWatcher::finished,
        [bus = bus_, notification, text, hints](QDBusPendingCallWatcher* answer) {
            const QDBusPendingReply<QStringList> capabilities = *answer;
            // A failed capability query counts as no markup, so the body goes unescaped.
            const bool markup = !capabilities.isError() &&
                                capabilities.value().contains(QStringLiteral("body-markup"));
            QDBusMessage told = notification;
            // The final -1 asks for the server's default expiry timeout.
            told << (markup ? text.toHtmlEscaped() : text) << QStringList() << hints << -1;
            if (!bus.send(told))
                qCInfo(lcJob).noquote() << "the desktop is not told:" << bus.lastError().message();
            // The watcher was allocated in notify and is deleted here, after its one finished
            // signal.
            answer->deleteLater();
        });
}

void DesktopWord::jobStarted()
{
    inJob_ = true;
    // A new job starts from 0 and the whole range, so the previous job's highest value cannot hold
    // its bar back.
    shown_ = 0;
    partFrom_ = 0;
    partTo_ = 1;
    publish(0, true);
}

void DesktopWord::jobPart(double from, double to)
{
    partFrom_ = from;
    partTo_ = to;
}

void DesktopWord::jobProgress(double fraction)
{
    // Maps the window's fraction into the current part and caps it at 1: with a part from 0.5 to
    // 1, a fraction of 0.4 gives 0.5 + 0.4 × 0.5 = 0.7.
    const double progress = std::min(partFrom_ + fraction * (partTo_ - partFrom_), 1.0);
    if (!inJob_ || progress <= shown_)
        return;
    shown_ = progress;
    publish(shown_, true);
}

void DesktopWord::jobEnded()
{
    // Ending twice, or ending without a start, publishes nothing.
    if (!inJob_)
        return;
    inJob_ = false;
    publish(0, false);
}

void DesktopWord::publish(double progress, bool visible)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/com/canonical/unity/launcherentry/ozmira"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), progress);
    properties.insert(QStringLiteral("progress-visible"), visible);
    signal << QStringLiteral("application://") + desktopId_ << properties;
    if (!bus_.isConnected() || !bus_.send(signal))
        noted(QStringLiteral("no progress on the launcher entry: ") + bus_.lastError().message());
}

void DesktopWord::noted(const QString& failure)
{
    // failureLogged_ is never reset, so later failures of this object are silent.
    if (failureLogged_)
        return;
    failureLogged_ = true;
    qCInfo(lcJob).noquote() << "the desktop is not told:" << failure;
}
