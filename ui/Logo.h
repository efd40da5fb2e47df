#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>

class QPainter;

// The program's badge, a disc with an eighth note: the icon's, and the logo's left end.
void drawBadge(QPainter& painter, const QRectF& box);

// The contrast of two colours as WCAG 2 reckons it, 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);

// The wordmark's colour on a background of this colour: the navy on a light one, a pale blue
// on a dark one, or black or white where neither has a contrast of 4.5:1 there.
QColor wordmarkColourOn(const QColor& background);

// The logo (327 x 63 device-independent pixels, transparent around the artwork) for a
// background of this colour, drawn at `ratio` device pixels to one, so that it is as sharp at
// 1.5 or 2 as at 1.
QPixmap logoPixmap(const QColor& background, qreal ratio);
