#include "app/StartingMessages.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// The display that a platform plugin said it could not reach, in its own words; empty when it
// said nothing of the kind.
QString unreachedDisplay(const QString& said)
{
    static const QLatin1String x11("could not connect to display ");
    if (said.startsWith(x11))
        return QStringLiteral("the X display ") + said.mid(x11.size()).trimmed();
    if (said.startsWith(QLatin1String("Failed to create wl_display"))) {
        const QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
        return QStringLiteral("the Wayland display ") +
               (name.isEmpty() ? QStringLiteral("wayland-0") : name);
    }
    return {};
}

struct Held
{
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::mutex lock;
QList<Held> held;
QtMessageHandler previous = nullptr;
bool passedOn = false;

// The plugins say why they failed in warnings; Qt's own "could not load the platform plugin"
// that follows is only information, and reads as a broken installation.
[[noreturn]] void cannotStart(const QString& fatal)
{
    QStringList unreached;
    QString why;
    for (const Held& message : std::as_const(held)) {
        if (const QString display = unreachedDisplay(message.text.trimmed());
            !display.isEmpty() && !unreached.contains(display))
            unreached.append(display);
        else if (message.type != QtDebugMsg && message.type != QtInfoMsg)
            why = message.text.trimmed();
    }
    if (unreached.size() == 1)
        why = unreached.first() + QStringLiteral(" cannot be reached");
    else if (!unreached.isEmpty())
        why = QStringLiteral("neither %1 can be reached")
                  .arg(unreached.join(QStringLiteral(" nor ")));
    else if (why.isEmpty())
        why = fatal.section(QLatin1Char('.'), 0, 0).trimmed();
    const auto named = [](const char* variable) {
        return QString::fromLatin1(variable) +
               (qEnvironmentVariableIsEmpty(variable)
                    ? QStringLiteral(" unset")
                    : QLatin1Char('=') + qEnvironmentVariable(variable));
    };
    const QString line =
        QStringLiteral("ozmira: can't show the window (%1, %2): %3\n")
            .arg(named("DISPLAY"), named("WAYLAND_DISPLAY"), why.section(QLatin1Char('\n'), 0, 0));
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::_Exit(1);
}

void hold(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    std::unique_lock guard(lock);
    // Said as the held lines are passed on, or later: after them.
    if (passedOn) {
        guard.unlock();
        return qt_message_output(type, context, text);
    }
    if (type == QtFatalMsg)
        cannotStart(text);
    held.append({type, QByteArray(context.category), text});
}

} // namespace

StartingMessages::StartingMessages()
{
    passedOn = false;
    previous = qInstallMessageHandler(hold);
}

StartingMessages::~StartingMessages()
{
    qInstallMessageHandler(previous);
    const std::lock_guard guard(lock);
    for (const Held& message : std::as_const(held)) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
    held.clear();
    passedOn = true;
}
