// window_bench SOURCE OUTPUT [PORT]: one conversion through the real window (offscreen), timed
// from the Convert click to the message at its end. Prints the seconds. With PORT, the video
// site is the loopback server on that port (http_bench site), reached as video.example, and
// SOURCE a watch-page address of it.

#include "tests/support/ScriptedDialogs.h"
#include "ui/OzmiraForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: window_bench SOURCE OUTPUT [PORT]\n");
        return 2;
    }
    ScriptedDialogs dialogs;
    dialogs.answers = {true}; // replace an output left by an earlier run
    FormSetup setup;
    if (argc == 4) {
        setup.settings.VideoSiteRoot = QStringLiteral("http://video.example");
        setup.http.connectTo = {QStringLiteral("video.example:80:127.0.0.1:") +
                                QString::fromLocal8Bit(argv[3])};
    }
    TOzmiraForm form(dialogs, setup);
    form.show();
    form.findChild<QLineEdit*>(QStringLiteral("SourceEdit"))
        ->setText(QString::fromLocal8Bit(argv[1]));
    form.findChild<QLineEdit*>(QStringLiteral("OutputEdit"))
        ->setText(QString::fromLocal8Bit(argv[2]));

    QElapsedTimer clock;
    qint64 elapsed = 0;
    dialogs.onMessage = [&](const ShownMessage&) {
        elapsed = clock.elapsed();
        QCoreApplication::quit();
    };
    QTimer::singleShot(0, [&] {
        clock.start();
        form.findChild<QPushButton*>(QStringLiteral("ConvertButton"))->click();
    });
    application.exec();
    if (dialogs.messages.isEmpty() || dialogs.messages[0].kind != MessageKind::Information) {
        std::fprintf(stderr, "window_bench: %s\n",
                     dialogs.messages.isEmpty() ? "no result"
                                                : qPrintable(dialogs.messages[0].text));
        return 1;
    }
    std::printf("%.3f\n", elapsed / 1000.0);
    return 0;
}
