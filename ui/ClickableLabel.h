#pragma once

#include <QLabel>

// A web address shown as a label: a link that a click of the left mouse button, or Return
// when it has the keyboard's focus, follows; assistive technology sees a link by its address.
class ClickableLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ClickableLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
