#pragma once

#include <QColor>
#include <QProxyStyle>

// The radio buttons' look in any style: the style's caption and focus frame beside an indicator
// of the window's own, 12 px, whose ring stands out 3:1 against the window. Styles draw it
// anywhere from a 6 px dot to a ring of 1.4:1.
class RadioIndicatorStyle : public QProxyStyle
{
public:
    // `base` is the style everything else comes from; it becomes this style's own.
    explicit RadioIndicatorStyle(QStyle* base);

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

// The colour between `background` and `ink` nearest the background that stands out 3:1 from
// it (with room for the blending of a drawn edge); black or white where even `ink` does not.
QColor ringColourOn(const QColor& background, const QColor& ink);
