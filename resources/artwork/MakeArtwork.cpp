// Draws the logo (327 x 63, transparent around the artwork) for light and for dark windows, the
// program icon in every size of the icon theme and as SVG, all from the window's one badge,
// and a screenshot of the window.

#include "ui/Dialogs.h"
#include "ui/Logo.h"
#include "ui/OzmiraForm.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QSvgGenerator>

#include <cstdio>

namespace {

// The window's own background in Qt's light and in a dark theme.
const QColor LightWindow(0xef, 0xef, 0xef);
const QColor DarkWindow(0x2d, 0x2d, 0x2d);

QPalette darkPalette()
{
    QPalette palette(DarkWindow);
    palette.setColor(QPalette::Window, DarkWindow);
    palette.setColor(QPalette::Button, DarkWindow);
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    return palette;
}

QImage icon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawBadge(painter, QRectF(0.5, 0.5, size - 1, size - 1));
    return image;
}

bool saveScalableIcon(const QString& path)
{
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(QSize(32, 32));
    svg.setViewBox(QRect(0, 0, 32, 32));
    svg.setTitle(QStringLiteral("Ozmira"));
    QPainter painter;
    if (!painter.begin(&svg))
        return false;
    painter.setRenderHint(QPainter::Antialiasing);
    drawBadge(painter, QRectF(0.5, 0.5, 31, 31));
    return painter.end();
}

// The window as a user first fills it in, for the software centre.
QImage screenshot(const QPalette& palette = QApplication::palette())
{
    QApplication::setPalette(palette);
    QtDialogs dialogs;
    TOzmiraForm window(dialogs);
    window.findChild<QLineEdit*>(QStringLiteral("SourceEdit"))
        ->setText(QStringLiteral("/home/user/Videos/concert.flv"));
    window.findChild<QLineEdit*>(QStringLiteral("OutputEdit"))
        ->setText(QStringLiteral("/home/user/Music/concert.mp3"));
    window.show();
    return window.grab().toImage();
}

} // namespace

// make_artwork RESOURCE_FOLDER draws the committed pictures; make_artwork --dark FILE, with
// QT_SCALE_FACTOR=2, the window in a dark theme at 2x, a picture kept out of git.
int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--dark")
        return screenshot(darkPalette()).save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_artwork RESOURCE_FOLDER | --dark FILE\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    bool saved = logoPixmap({LightWindow}, 1).save(folder + QStringLiteral("logo.png")) &&
                 logoPixmap({DarkWindow}, 1).save(folder + QStringLiteral("logo-dark.png")) &&
                 saveScalableIcon(folder + QStringLiteral("icons/ozmira.svg")) &&
                 screenshot().save(folder + QStringLiteral("screenshot.png"));
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        saved = saved && icon(size).save(folder + QStringLiteral("icons/%1.png").arg(size));
    return saved ? 0 : 1;
}
