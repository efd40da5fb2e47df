// Draws the logo (327 x 63, transparent around the artwork), the program icon in every size of
// the icon theme and as SVG, all from the one badge below, and a screenshot of the window.

#include "ui/Dialogs.h"
#include "ui/OzmiraForm.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>

#include <cstdio>

namespace {

const QColor Deep(0x1d, 0x4e, 0x89);
const QColor Bright(0x3a, 0xa8, 0xe0);
const QColor Accent(0xf5, 0xa6, 0x23);

// A disc with an eighth note: the badge of both pictures.
void drawBadge(QPainter& painter, const QRectF& box)
{
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, Bright);
    fill.setColorAt(1, Deep);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(box);

    const double u = box.width() / 32.0;
    const QPointF o = box.topLeft();
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(o.x() + 8 * u, o.y() + 18 * u, 8 * u, 6 * u));
    painter.drawRect(QRectF(o.x() + 14 * u, o.y() + 7 * u, 2 * u, 14 * u));
    QPainterPath flag;
    flag.moveTo(o.x() + 16 * u, o.y() + 7 * u);
    flag.cubicTo(o.x() + 19 * u, o.y() + 9 * u, o.x() + 23 * u, o.y() + 10 * u, o.x() + 22 * u,
                 o.y() + 15 * u);
    flag.cubicTo(o.x() + 21 * u, o.y() + 12 * u, o.x() + 18 * u, o.y() + 11 * u, o.x() + 16 * u,
                 o.y() + 11 * u);
    painter.drawPath(flag);
}

QImage logo()
{
    QImage image(327, 63, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawBadge(painter, QRectF(4, 4, 55, 55));

    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(38);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(Deep);
    painter.drawText(QRectF(70, 2, 250, 44), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Ozmira"));
    QFont tagline(QStringLiteral("DejaVu Sans"));
    tagline.setPixelSize(13);
    painter.setFont(tagline);
    painter.setPen(Accent.darker(130));
    painter.drawText(QRectF(72, 42, 250, 18), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Flash video to MP3"));
    return image;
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
QImage screenshot()
{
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

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_artwork RESOURCE_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    bool saved = logo().save(folder + QStringLiteral("logo.png")) &&
                 saveScalableIcon(folder + QStringLiteral("icons/ozmira.svg")) &&
                 screenshot().save(folder + QStringLiteral("screenshot.png"));
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        saved = saved && icon(size).save(folder + QStringLiteral("icons/%1.png").arg(size));
    return saved ? 0 : 1;
}
