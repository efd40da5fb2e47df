#pragma once

#include <QObject>
#include <QSize>

class QWidget;

// Keeps a window of fixed size out of the maximized and the full-screen states (on openbox a
// full-screen request leaves the window undecorated in a black screen's corner). Under Wayland the
// frame Qt draws offers maximize whatever the window's size, and the compositor's answer binds: a
// maximized window whose geometry is not the one configured is a protocol error, which ends the
// program. Asked to maximize, the window lets go of its size for as long as the compositor holds it
// maximized, asks to be normal again as soon as it has shown one frame at that size, and takes
// its fixed size back when the compositor has made it normal.
class FixedSizeGuard : public QObject
{
public:
    // Watches `window`, whose present size is the fixed one; a child of it.
    explicit FixedSizeGuard(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stateChanged(Qt::WindowStates states);
    void settle();

    QWidget* const window_;
    const QSize fixed_;
    bool released_ = false; // the size is free while the window is maximized
    bool obeyed_ = false;   // a frame at the compositor's size is to come
    bool answered_ = false; // the window system has said the window is normal again
};
