/*
 * Draws the program's badge and logo and picks text colours that stay legible on the given
 * backgrounds. Colours are compared by relative luminance and the WCAG 2 contrast ratio. legibleOn
 * walks a preferred colour towards black or white in 64 even steps until a contrast measure
 * reaches 4.5, keeping the best step if none does. For the tagline, the measure is taken from text
 * actually rendered into an image, with each pixel composited over each background, because
 * antialiased glyphs stay paler than their ink. logoPixmap then paints that same image, so the
 * measured pixels are the shown ones.
 */
#include "ui/Logo.h"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

const QColor Deep(0x1d, 0x4e, 0x89);
const QColor Bright(0x3a, 0xa8, 0xe0);
const QColor Pale(0xd6, 0xe8, 0xfb);
const QColor Accent(0xf5, 0xa6, 0x23);
// The single threshold used both by the plain ink test and by the measure of the rendered tagline.
constexpr double LegibleContrast = 4.5;

double luminance(const QColor& colour)
{
    const auto channel = [](double value) {
        // Linearises one 0–1 sRGB channel; for example, 0.5 becomes ((0.555) / 1.055)^2.4 ≈ 0.214.
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
           0.0722 * channel(rgb.blueF());
}

bool isDark(const QColor& background)
{
    // At 0.18, black reaches (0.18 + 0.05) / 0.05 = 4.6 and white reaches 1.05 / 0.23 ≈ 4.57.
    return luminance(background) < 0.18; // where black and white contrast alike
}

double leastContrast(const QColor& colour, const QList<QColor>& backgrounds)
{
    // 21 is the largest ratio possible (1.05 / 0.05), so every background can only lower it; an
    // empty list returns 21.
    double least = 21;
    for (const QColor& background : backgrounds)
        least = std::min(least, contrastRatio(colour, background));
    return least;
}

// The colour nearest `preferred` on its way to black or to white (whichever reads better on
// the backgrounds) whose `contrast` on all of them is legible; where none is, the one that
// comes closest.
QColor legibleOn(const QColor& preferred, const QList<QColor>& backgrounds,
                 const std::function<double(const QColor&)>& contrast)
{
    // The direction whose worst background reads better is chosen; a tie goes to black.
    const QColor towards =
        leastContrast(Qt::black, backgrounds) >= leastContrast(Qt::white, backgrounds)
            ? QColor(Qt::black)
            : QColor(Qt::white);
    QColor best = preferred;
    double bestContrast = contrast(best);
    constexpr int Steps = 64;
    // Step 0 is the preferred colour itself and step 64 is pure black or white; returning the
    // first legible step keeps the result as near the preferred colour as possible.
    for (int step = 0; step <= Steps; ++step) {
        const QColor colour = mixed(preferred, towards, double(step) / Steps);
        const double reached = contrast(colour);
        if (reached >= LegibleContrast)
            return colour;
        // Strictly greater, so among equal contrasts the earliest and least altered step is kept.
        if (reached > bestContrast) {
            best = colour;
            bestContrast = reached;
        }
    }
    return best;
}

QColor legibleOn(const QColor& preferred, const QList<QColor>& backgrounds)
{
    return legibleOn(preferred, backgrounds,
                     [&](const QColor& colour) { return leastContrast(colour, backgrounds); });
}

// A text drawn in `colour` on a transparent image, as it is measured and shown.
QImage drawnText(const QSize& size, qreal ratio, const QFont& font, const QColor& colour,
                 const QRectF& box, const QString& text)
{
    // Device pixels are the logical size times the ratio, so 327 × 63 at ratio 2 is 654 × 126;
    // setting the pixel ratio keeps the text box in logical units.
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
    return image;
}

// How far the darkest pixels of a drawn text stand out from each background, the least of
// them: thin glyphs never reach the colour they are drawn in.
double drawnContrast(const QImage& text, const QList<QColor>& backgrounds)
{
    double least = 21;
    for (const QColor& background : backgrounds) {
        // 1 is a colour's ratio with itself, so a fully transparent image scores 1.
        double best = 1;
        for (int y = 0; y < text.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(text.constScanLine(y));
            for (int x = 0; x < text.width(); ++x) {
                const int alpha = qAlpha(line[x]);
                if (alpha == 0)
                    continue;
                // Premultiplied: the ink's share plus the background's.
                const auto over = [&](int ink, int behind) {
                    // A premultiplied channel already holds ink times coverage, and the background
                    // fills the rest, rounded. At alpha 128 over 255, this gives (255 · 127 + 127)
                    // / 255 = 127.
                    return ink + (behind * (255 - alpha) + 127) / 255;
                };
                const QColor shown(over(qRed(line[x]), background.red()),
                                   over(qGreen(line[x]), background.green()),
                                   over(qBlue(line[x]), background.blue()));
                best = std::max(best, contrastRatio(shown, background));
            }
        }
        least = std::min(least, best);
    }
    return least;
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

    // The box's width sets one unit of a 32-unit grid for both axes; a 55-pixel box gives u ≈
    // 1.72.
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
    // Each channel is rounded to a whole 0–255 value; halfway from 0 to 255 gives lround(127.5) =
    // 128.
    const auto channel = [share](int a, int b) { return int(std::lround(a + (b - a) * share)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                  channel(from.blue(), to.blue()));
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Black against white gives (1 + 0.05) / (0 + 0.05) = 21, and any colour against itself gives
    // 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPixmap logoPixmap(const QList<QColor>& backgrounds, qreal ratio)
{
    // Only the first background decides the theme; an empty list counts as light and takes the
    // navy.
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
    const QRectF taglineBox(72, 42, 250, 18);
    const QString taglineText = QStringLiteral("Flash video to MP3");
    const QColor taglineColour =
        legibleOn(dark ? Accent : Accent.darker(130), backgrounds, [&](const QColor& colour) {
            // No pixel stands out more than the ink itself: a colour that does not is not drawn
            // to be measured, and counts as the least legible.
            if (leastContrast(colour, backgrounds) < LegibleContrast)
                return 1.0;
            // Each candidate that passes the ink test is rendered at the full logo size and
            // scanned pixel by pixel, which can happen for up to 65 steps.
            return drawnContrast(drawnText(size, ratio, tagline, colour, taglineBox, taglineText),
                                 backgrounds);
        });
    // The measured image is painted rather than the text being drawn again, so the shown pixels
    // are exactly those that were judged legible.
    painter.drawImage(QPointF(0, 0),
                      drawnText(size, ratio, tagline, taglineColour, taglineBox, taglineText));
    return pixmap;
}
