#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QRectF>

class QPainter;

// The program's badge, a disc with an eighth note: the icon's, and the logo's left end.
void drawBadge(QPainter& painter, const QRectF& box);

// The contrast of two colours as WCAG 2 reckons it, 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);

// `share` (0 to 1) of the way from one colour to the other, in whole 8-bit steps, so that the
// painted pixels are the very colour that was measured.
QColor mixed(const QColor& from, const QColor& to, double share);

// The logo (327 x 63 device-independent pixels, transparent around the artwork), drawn at
// `ratio` device pixels to one, so that it is as sharp at 1.5 or 2 as at 1. It is shown on each
// of `backgrounds` (the window active and inactive), the first one most: the wordmark is the
// navy on a light first background, a pale blue on a dark one, and the tagline amber; each is
// taken towards black or white as far as it needs to reach 4.5:1 on every background.
QPixmap logoPixmap(const QList<QColor>& backgrounds, qreal ratio);
