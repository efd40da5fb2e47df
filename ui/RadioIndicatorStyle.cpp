/*
 * Replaces how the base style lays out and draws radio buttons: a 12 px indicator at the button's
 * left edge, centred vertically, with the caption 2 px to its right. The metrics and
 * sizeFromContents make room for that layout. subElementRect returns the same indicator and
 * caption rectangles that drawControl paints into, so hit area, focus frame and drawing agree.
 * drawControl paints the indicator through drawPrimitive and leaves the label and focus frame to
 * the base style. drawPrimitive takes its ring colour from ringColourOn, measured against the
 * window's background behind the button.
 */
#include "ui/RadioIndicatorStyle.h"

#include "ui/Logo.h"

#include <QPainter>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>

namespace {

constexpr int IndicatorSize = 12;
constexpr int CaptionSpacing = 2; // the captions fit their design widths beside the indicator
// A pixel on the ring's edge is partly the window's colour; the ring itself aims higher.
constexpr double RingContrast = 3.3;

// What lies behind the indicator: the window's background, as it is drawn now.
QColor windowColour(const QStyleOption& option, const QWidget* widget)
{
    // Without a widget only the option's palette is known. With one, the top-level window's
    // palette, in its current active or inactive group, and its background role give the colour
    // actually painted behind.
    if (!widget)
        return option.palette.color(QPalette::Window);
    const QWidget* window = widget->window();
    return window->palette().color(window->isActiveWindow() ? QPalette::Active : QPalette::Inactive,
                                   window->backgroundRole());
}

QRect indicatorRect(const QRect& button)
{
    // Example: a button 20 px tall at top 0 puts the indicator at y 4, 12 px square; with odd
    // slack, say height 21, the division rounds down to 4 as well.
    return QRect(button.left(), button.top() + (button.height() - IndicatorSize) / 2, IndicatorSize,
                 IndicatorSize);
}

QRect captionRect(const QRect& button)
{
    // Everything right of the indicator and its gap: for a button starting at x 0, the caption
    // starts at x 14.
    return button.adjusted(IndicatorSize + CaptionSpacing, 0, 0, 0);
}

} // namespace

QColor ringColourOn(const QColor& background, const QColor& ink)
{
    // Tries 64 evenly spaced mixes, from 1/64 of the way toward ink up to ink itself, and returns
    // the first that reaches RingContrast, so the ring is the faintest that passes; if none does,
    // whichever of black or white stands out more.
    constexpr int Steps = 64;
    for (int step = 1; step <= Steps; ++step) {
        const QColor colour = mixed(background, ink, double(step) / Steps);
        if (contrastRatio(colour, background) >= RingContrast)
            return colour;
    }
    return contrastRatio(Qt::black, background) > contrastRatio(Qt::white, background)
               ? QColor(Qt::black)
               : QColor(Qt::white);
}

RadioIndicatorStyle::RadioIndicatorStyle(QStyle* base) : QProxyStyle(base) {}

int RadioIndicatorStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                     const QWidget* widget) const
{
    switch (metric) {
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        return IndicatorSize;
    case PM_RadioButtonLabelSpacing:
        return CaptionSpacing;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QSize RadioIndicatorStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                            const QSize& contents, const QWidget* widget) const
{
    if (type != CT_RadioButton)
        return QProxyStyle::sizeFromContents(type, option, contents, widget);
    // The height is at least the indicator's, so a small font never clips it.
    return QSize(IndicatorSize + CaptionSpacing + contents.width(),
                 std::max(IndicatorSize, contents.height()));
}

QRect RadioIndicatorStyle::subElementRect(SubElement element, const QStyleOption* option,
                                          const QWidget* widget) const
{
    switch (element) {
    case SE_RadioButtonIndicator:
        return indicatorRect(option->rect);
    case SE_RadioButtonContents:
        return captionRect(option->rect);
    case SE_RadioButtonClickRect:
        // The whole control takes a click, right of the caption and above or below it too.
        return option->rect;
    // The focus frame hugs the caption's text, widened by 1 px on each side and clipped to the
    // button; without button data it falls back to the whole caption area.
    case SE_RadioButtonFocusRect: {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        QRect caption = captionRect(option->rect);
        if (button)
            caption = itemTextRect(option->fontMetrics, caption,
                                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                                   option->state & State_Enabled, button->text)
                          .adjusted(-1, 0, 1, 0)
                          .intersected(option->rect);
        return caption;
    }
    default:
        return QProxyStyle::subElementRect(element, option, widget);
    }
}

void RadioIndicatorStyle::drawControl(ControlElement element, const QStyleOption* option,
                                      QPainter* painter, const QWidget* widget) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_RadioButton || !button)
        return QProxyStyle::drawControl(element, option, painter, widget);
    // A copy keeps the button's state, text and palette while each part gets its own rect.
    QStyleOptionButton part = *button;
    part.rect = indicatorRect(button->rect);
    drawPrimitive(PE_IndicatorRadioButton, &part, painter, widget);
    part.rect = captionRect(button->rect);
    QProxyStyle::drawControl(CE_RadioButtonLabel, &part, painter, widget);
    if (button->state & State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Only the base QStyleOption part is copied, which carries the state, palette and font the
        // frame needs.
        focus.QStyleOption::operator=(*button);
        focus.rect = subElementRect(SE_RadioButtonFocusRect, button, widget);
        QProxyStyle::drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
}

void RadioIndicatorStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                        QPainter* painter, const QWidget* widget) const
{
    if (element != PE_IndicatorRadioButton)
        return QProxyStyle::drawPrimitive(element, option, painter, widget);
    const QColor behind = windowColour(*option, widget);
    const QPalette& palette = option->palette;
    // The ink always comes from the Active group; the window's current background decides how
    // strong the ring must be.
    QColor ring = ringColourOn(behind, palette.color(QPalette::Active, QPalette::WindowText));
    QColor fill = palette.color(QPalette::Active, QPalette::Base);
    QColor dot = palette.color(QPalette::Active, QPalette::Text);
    if (!(option->state & State_Enabled)) {
        // Dimmed as the caption is, yet still there to be seen.
        ring = mixed(ring, behind, 0.5);
        dot = mixed(dot, fill, 0.5);
    } else if (option->state & State_Sunken) {
        fill = mixed(fill, ring, 0.25);
    }

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    // Anchored at the top-left, since drawControl already passes the indicator rect: the ring is a
    // 12 px disc, the fill a 10 px disc over it, and the dot, when checked, a 5 px disc at the
    // centre.
    const QRectF box = QRect(option->rect.topLeft(), QSize(IndicatorSize, IndicatorSize));
    painter->setBrush(ring);
    painter->drawEllipse(box);
    painter->setBrush(fill);
    painter->drawEllipse(box.adjusted(1, 1, -1, -1));
    if (option->state & State_On) {
        painter->setBrush(dot);
        painter->drawEllipse(box.adjusted(3.5, 3.5, -3.5, -3.5));
    }
    painter->restore();
}
