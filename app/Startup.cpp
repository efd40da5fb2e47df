#include "app/Startup.h"

#include "app/EndingSignals.h"
#include "app/StartingMessages.h"
#include "ui/CommandLine.h"
#include "ui/Dialogs.h"
#include "ui/OzmiraForm.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <vector>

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

// The platform that the command line or QT_QPA_PLATFORM asks for; empty when neither does.
QString askedPlatform(int argc, char* argv[])
{
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray option(argv[i]);
        if (option == "-platform" || option == "--platform")
            return QString::fromLocal8Bit(argv[i + 1]);
    }
    return qEnvironmentVariable("QT_QPA_PLATFORM");
}

// Qt's platforms that show windows on a display server; the others (offscreen, minimal, vnc,
// eglfs, linuxfb) need none.
bool needsADisplay(const QString& platform)
{
    if (platform.isEmpty())
        return true;
    for (const QString& choice : platform.split(QLatin1Char(';'))) {
        if (choice.startsWith(QLatin1String("xcb")) || choice.startsWith(QLatin1String("wayland")))
            return true;
    }
    return false;
}

// The window until it is closed; the exit code. `endingSignal` is set to the signal that
// ended it, if one did.
int showTheWindow(int& argc, char* argv[], const DropChoice& source,
                  const std::function<void(TOzmiraForm&)>& shown, int& endingSignal)
{
    std::optional<StartingMessages> starting(std::in_place);
    QApplication application(argc, argv);
    starting.reset();
    nameTheProgram();
    QGuiApplication::setDesktopFileName(QStringLiteral("ozmira"));
    QApplication::setWindowIcon(programIcon());

    QtDialogs dialogs;
    TOzmiraForm OzmiraForm(dialogs);
    // A logout, Ctrl+C or a closed terminal ends a job under way as a failure: the converter
    // ended, the temporary video deleted, no partial MP3.
    const EndingSignals ending(OzmiraForm);
    OzmiraForm.show();
    OzmiraForm.takeSource(source);
    if (shown)
        QTimer::singleShot(0, &OzmiraForm, [&] { shown(OzmiraForm); });
    const int code = application.exec();
    endingSignal = ending.received();
    return code;
}

} // namespace

namespace {

// The arguments as QApplication reads them: Qt takes "-platform NAME" but not "-platform=NAME",
// which the command line takes as well. Bytes, as they came: a file's name need not be text.
QList<QByteArray> withQtsValuesApart(int argc, char* argv[])
{
    QList<QByteArray> apart;
    for (int i = 0; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        const qsizetype equals = argument.indexOf('=');
        QByteArray name = argument.left(equals);
        while (name.startsWith('-'))
            name.remove(0, 1);
        if (i > 0 && equals > 0 && argument.startsWith('-') &&
            isQtsValueOption(QString::fromLatin1(name)))
            apart << argument.left(equals) << argument.mid(equals + 1);
        else
            apart << argument;
    }
    return apart;
}

} // namespace

int runOzmira(int givenCount, char* given[], const std::function<void(TOzmiraForm&)>& shown)
{
    QList<QByteArray> words = withQtsValuesApart(givenCount, given);
    std::vector<char*> arguments;
    for (QByteArray& word : words)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    int argc = int(words.size());
    char** const argv = arguments.data();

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

    if (needsADisplay(askedPlatform(argc, argv)) && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fputs("ozmira: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are "
                   "unset)\n",
                   stderr);
        return 1;
    }
    int endingSignal = 0;
    const int code = showTheWindow(argc, argv, request.source, shown, endingSignal);
    if (endingSignal != 0)
        dieOf(endingSignal);
    return code;
}
