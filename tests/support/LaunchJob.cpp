// Runs the window as the program does, the ending signals included, on one watch-page job of a
// loopback site: LAUNCH_JOB APPDIR SITE_ROOT CONNECT_TO PAGE OUTPUT, with the converter of
// APPDIR, real or scripted. It prints "converter PID" for each converter run the job starts,
// and each message the window shows. A test sends it a signal, or ends its display, to see
// what the job leaves behind.

#include "app/EndingSignals.h"
#include "tests/support/JobStateView.h"
#include "tests/support/ScriptedDialogs.h"
#include "ui/OzmiraForm.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    int endingSignal = 0;
    {
        QApplication application(argc, argv);
        const QStringList arguments = QCoreApplication::arguments();
        if (arguments.size() != 6) {
            std::fprintf(stderr, "usage: launch_job APPDIR SITE_ROOT CONNECT_TO PAGE OUTPUT\n");
            return 2;
        }
        ScriptedDialogs dialogs;
        dialogs.onMessage = [](const ShownMessage& shown) {
            std::printf("message %s\n", shown.text.toLocal8Bit().constData());
            std::fflush(stdout);
        };
        FormSetup setup;
        setup.appDir = arguments[1];
        // The scripted converter too.
        setup.converterFingerprint =
            readFingerprint(arguments[1] + QLatin1String(ConverterFileName))
                .value_or(Fingerprint{});
        setup.settings.VideoSiteRoot = arguments[2];
        setup.http.connectTo = {arguments[3]};
        TOzmiraForm window(dialogs, setup);
        const EndingSignals ending(window);
        window.show();
        qint64 shownRun = 0;
        QTimer runs;
        QObject::connect(&runs, &QTimer::timeout, [&] {
            if (const qint64 run = JobStateView{window}.processId(); run != shownRun) {
                shownRun = run;
                std::printf("converter %lld\n", static_cast<long long>(run));
                std::fflush(stdout);
            }
        });
        runs.start(10);
        QTimer::singleShot(0, &window, [&] {
            window.findChild<QLineEdit*>(QStringLiteral("SourceEdit"))->setText(arguments[4]);
            window.findChild<QLineEdit*>(QStringLiteral("OutputEdit"))->setText(arguments[5]);
            window.findChild<QPushButton*>(QStringLiteral("ConvertButton"))->click();
        });
        application.exec();
        endingSignal = ending.received();
    }
    if (endingSignal != 0)
        dieOf(endingSignal);
    return 0;
}
