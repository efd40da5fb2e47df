#include "ui/FixedSizeGuard.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// The states in which a window system sizes the window itself.
constexpr Qt::WindowStates Sized = Qt::WindowMaximized | Qt::WindowFullScreen;

} // namespace

FixedSizeGuard::FixedSizeGuard(QWidget* window)
    : QObject(window), window_(window), fixed_(window->size())
{
    window->installEventFilter(this);
}

bool FixedSizeGuard::eventFilter(QObject* watched, QEvent* event)
{
    QWindow* handle = window_->windowHandle();
    if (watched != window_ || !handle)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        // The frame's button asks the window itself, before the compositor answers: the size
        // must be free by the time the answer comes.
        connect(handle, &QWindow::windowStateChanged, this, &FixedSizeGuard::stateChanged,
                Qt::UniqueConnection);
        break;
    case QEvent::Resize:
        obeyed_ = released_ && window_->size() != fixed_ && (handle->windowStates() & Sized);
        settle();
        break;
    case QEvent::Paint:
        // The compositor takes the window out of a state only once a frame in it has come:
        // ask back after this one.
        if (obeyed_) {
            obeyed_ = false;
            QTimer::singleShot(0, this, [this] {
                if (QWindow* window = window_->windowHandle())
                    window->setWindowStates(window->windowStates() & ~Sized);
            });
        }
        break;
    case QEvent::WindowStateChange:
        // The window system's word that the window is normal again.
        if (event->spontaneous() && !(window_->windowState() & Sized))
            answered_ = true;
        settle();
        break;
    default:
        break;
    }
    return false;
}

void FixedSizeGuard::stateChanged(Qt::WindowStates states)
{
    if (!released_ && (states & Sized)) {
        released_ = true;
        answered_ = false;
        window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    settle();
}

void FixedSizeGuard::settle()
{
    if (!released_ || (window_->windowHandle()->windowStates() & Sized))
        return;
    if (answered_ || window_->size() == fixed_) {
        released_ = false;
        window_->setFixedSize(fixed_);
    }
}
