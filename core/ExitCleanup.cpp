#include "core/ExitCleanup.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <mutex>

// The live clean-ups, and the hooks that run them: installed once, with the first.
struct ExitCleanups
{
    static std::recursive_mutex& lock()
    {
        static std::recursive_mutex mutex;
        return mutex;
    }
    static QList<ExitCleanup*>& live()
    {
        static QList<ExitCleanup*> list;
        return list;
    }
    static inline QtMessageHandler previous = nullptr;

    static void runAll()
    {
        const std::lock_guard guard(lock());
        for (ExitCleanup* cleanup : std::as_const(live())) {
            if (!cleanup->done_) {
                cleanup->done_ = true;
                cleanup->action_();
            }
        }
    }

    // Qt's words just before it ends the process for a display that has gone.
    static bool displayGone(const QString& text)
    {
        return text.startsWith(QLatin1String("The X11 connection broke")) ||
               text.startsWith(QLatin1String("The Wayland connection broke")) ||
               text.startsWith(QLatin1String("The Wayland connection experienced a fatal error"));
    }

    static void heard(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type == QtWarningMsg && displayGone(text))
            runAll();
        previous(type, context, text);
    }

    static void install()
    {
        static const bool installed = [] {
            // Made before the hook is: they go after it has run.
            lock();
            live();
            std::atexit(runAll);
            previous = qInstallMessageHandler(heard);
            return true;
        }();
        Q_UNUSED(installed);
    }
};

ExitCleanup::ExitCleanup(std::function<void()> action) : action_(std::move(action))
{
    ExitCleanups::install();
    const std::lock_guard guard(ExitCleanups::lock());
    ExitCleanups::live().append(this);
}

ExitCleanup::~ExitCleanup()
{
    const std::lock_guard guard(ExitCleanups::lock());
    ExitCleanups::live().removeOne(this);
}
