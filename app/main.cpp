/*
 * Starts the Qt application, names it, gives every window a 16 and 32 pixel icon from resources,
 * then shows the window with Qt dialogs until the event loop ends, whose code becomes the exit
 * code.
 */
#include "Dialogs.h"
#include "OzmiraForm.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ozmira"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QGuiApplication::setDesktopFileName(QStringLiteral("ozmira"));
    QIcon icon;
    icon.addFile(QStringLiteral(":/ozmira/icon-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/ozmira/icon-16.png"), QSize(16, 16));
    QApplication::setWindowIcon(icon);

    // Declared before the form, so it is destroyed after the form.
    QtDialogs dialogs;
    TOzmiraForm OzmiraForm(dialogs);
    OzmiraForm.show();
    return application.exec();
}
