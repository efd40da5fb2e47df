#include "app/Startup.h"

#include "ui/CommandLine.h"
#include "ui/Dialogs.h"
#include "ui/OzmiraForm.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>

namespace {

void nameTheProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("Ozmira"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OZMIRA_VERSION));
}

QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/ozmira/icons/%1.png").arg(size), QSize(size, size));
    return QIcon::fromTheme(QStringLiteral("ozmira"), icon);
}

} // namespace

int runOzmira(int argc, char* argv[], const std::function<void(TOzmiraForm&)>& shown)
{
    // Read before any window: --help and --version need no display.
    StartRequest request;
    {
        QCoreApplication core(argc, argv);
        nameTheProgram();
        request = parseCommandLine(QCoreApplication::arguments(), shippedSettings());
    }
    if (request.kind != StartRequest::OpenWindow) {
        std::FILE* stream = request.kind == StartRequest::Print ? stdout : stderr;
        std::fputs(request.text.toLocal8Bit().constData(), stream);
        std::fflush(stream);
        return request.kind == StartRequest::Print ? 0 : 2;
    }

    QApplication application(argc, argv);
    nameTheProgram();
    QGuiApplication::setDesktopFileName(QStringLiteral("ozmira"));
    QApplication::setWindowIcon(programIcon());

    QtDialogs dialogs;
    TOzmiraForm OzmiraForm(dialogs);
    OzmiraForm.show();
    OzmiraForm.takeSource(request.source);
    if (shown)
        QTimer::singleShot(0, &OzmiraForm, [&] { shown(OzmiraForm); });
    return application.exec();
}
