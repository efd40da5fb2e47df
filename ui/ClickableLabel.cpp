/*
 * Turns a QLabel into a link that emits clicked() on a left-button release inside it, on Return or
 * Enter while it has focus, or on an assistive tool's press action. A factory installed on first
 * construction presents every ClickableLabel to accessibility as a Link named by its text. When
 * the label has focus, the style's focus frame is drawn over the label's own painting.
 */
#include "ui/ClickableLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace {

// Presents the label with the Link role, so assistive tools announce and press it as a link.
class AccessibleLink : public QAccessibleWidget
{
public:
    explicit AccessibleLink(ClickableLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

    // An empty accessible name falls back to the label's shown text, so the link is read out by
    // what it shows.
    QString text(QAccessible::Text kind) const override
    {
        const QString own = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && own.isEmpty())
            return static_cast<const QLabel*>(widget())->text();
        return own;
    }

    QStringList actionNames() const override
    {
        // The press action comes first, ahead of the widget's own actions, as the default action
        // tools invoke.
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action == pressAction())
            emit static_cast<ClickableLabel*>(widget())->clicked();
        else
            QAccessibleWidget::doAction(action);
    }
};

// Qt offers each class name to the factory; any other class gets nullptr, leaving it to other
// factories or the default interface.
QAccessibleInterface* accessibleLink(const QString& className, QObject* object)
{
    if (className == QLatin1String("ClickableLabel"))
        return new AccessibleLink(static_cast<ClickableLabel*>(object));
    return nullptr;
}

} // namespace

ClickableLabel::ClickableLabel(QWidget* parent) : QLabel(parent)
{
    // A function-local static is initialised once, so the factory is installed once however many
    // labels are built; the comma expression only yields a bool to hold.
    static const bool linkKnown = (QAccessible::installFactory(accessibleLink), true);
    Q_UNUSED(linkKnown);
    // Tab reaches it; a click follows it without taking the focus from where the user works.
    setFocusPolicy(Qt::TabFocus);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // A release outside the label cancels the click, as on a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void ClickableLabel::keyPressEvent(QKeyEvent* event)
{
    // Both the main Return key and the keypad's Enter click; any other key goes to QLabel.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        emit clicked();
    else
        QLabel::keyPressEvent(event);
}

void ClickableLabel::paintEvent(QPaintEvent* event)
{
    // The label paints first so the focus frame lies on top of its text.
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    // The style is given the background colour to pick a focus frame that contrasts with it.
    focus.backgroundColor = palette().color(backgroundRole());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
}
