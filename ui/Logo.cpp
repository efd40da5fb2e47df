#include "ui/Logo.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

const QColor Deep(0x1d, 0x4e, 0x89);
const QColor Bright(0x3a, 0xa8, 0xe0);
const QColor Pale(0xd6, 0xe8, 0xfb);
const QColor Accent(0xf5, 0xa6, 0x23);
constexpr double LegibleContrast = 4.5;

double luminance(const QColor& colour)
{
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
           0.0722 * channel(rgb.blueF());
}

bool isDark(const QColor& background)
{
    return luminance(background) < 0.18; // where black and white contrast alike
}

double leastContrast(const QColor& colour, const QList<QColor>& backgrounds)
{
    double least = 21;
    for (const QColor& background : backgrounds)
        least = std::min(least, contrastRatio(colour, background));
    return least;
}

// The colour nearest `preferred` on its way to black or to white (whichever reads better on
// the backgrounds) that can be read on all of them; where none can, the one that comes closest.
QColor legibleOn(const QColor& preferred, const QList<QColor>& backgrounds)
{
    const QColor towards =
        leastContrast(Qt::black, backgrounds) >= leastContrast(Qt::white, backgrounds)
            ? QColor(Qt::black)
            : QColor(Qt::white);
    QColor best = preferred;
    constexpr int Steps = 64;
    for (int step = 0; step <= Steps; ++step) {
        const QColor colour = mixed(preferred, towards, double(step) / Steps);
        if (leastContrast(colour, backgrounds) >= LegibleContrast)
            return colour;
        if (leastContrast(colour, backgrounds) > leastContrast(best, backgrounds))
            best = colour;
    }
    return best;
}

} // namespace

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

QColor mixed(const QColor& from, const QColor& to, double share)
{
    const auto channel = [share](int a, int b) { return int(std::lround(a + (b - a) * share)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                  channel(from.blue(), to.blue()));
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPixmap logoPixmap(const QList<QColor>& backgrounds, qreal ratio)
{
    const bool dark = !backgrounds.isEmpty() && isDark(backgrounds.first());
    const QSize size(327, 63);
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawBadge(painter, QRectF(4, 4, 55, 55));

    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(38);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(legibleOn(dark ? Pale : Deep, backgrounds));
    painter.drawText(QRectF(70, 2, 250, 44), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Ozmira"));
    QFont tagline(QStringLiteral("DejaVu Sans"));
    tagline.setPixelSize(13);
    painter.setFont(tagline);
    painter.setPen(legibleOn(dark ? Accent : Accent.darker(130), backgrounds));
    painter.drawText(QRectF(72, 42, 250, 18), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Flash video to MP3"));
    return pixmap;
}
