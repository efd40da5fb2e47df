#include "ui/Dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>
#include <QWindow>

namespace {

// Holds back the user's input to a window, as a modal box over it does.
class HeldInput final : public QObject
{
public:
    explicit HeldInput(QWidget& window) : window_(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~HeldInput() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != &window_)
            return false;
        switch (event->type()) {
        case QEvent::Close:
            // The title bar's close box; the program's own closing goes on.
            if (!event->spontaneous())
                return false;
            event->ignore();
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }

private:
    QWidget& window_;
};

// The box for a window in the background, where the user works in another program: a box
// shown now would take their keyboard (no window system lets a modal box show without it,
// and Wayland has no showing without activation at all), and their next Return would dismiss
// it unseen. The desktop's notification and the window's request for attention tell the
// user; the window holds its input back meanwhile, as under a modal box, and the box shows
// when they come back to the window. False when they never do: the program is ending.
bool awaitTheUser(QWidget& window)
{
    const HeldInput held(window);
    QEventLoop loop;
    bool cameBack = false;
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &loop, [&](QWindow* focused) {
        if (focused && focused == window.windowHandle()) {
            cameBack = true;
            loop.quit();
        }
    });
    loop.exec(QEventLoop::DialogExec);
    return cameBack;
}

std::optional<QString> runFileDialog(QWidget* owner, const FileDialogOptions& options,
                                     QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(owner);
    dialog.setAcceptMode(mode);
    // A source that does not exist is refused later, with the program's own message.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilter(options.filter);
    dialog.setDefaultSuffix(options.defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace

void QtDialogs::message(QWidget* owner, MessageKind kind, const QString& text)
{
    const bool information = kind == MessageKind::Information;
    QMessageBox box(information ? QMessageBox::Information : QMessageBox::Critical,
                    information ? QStringLiteral("INFORMATION") : QStringLiteral("ERROR"), text,
                    QMessageBox::Ok, owner);
    // Paths are shown as written: a "<" in a file name is no markup.
    box.setTextFormat(Qt::PlainText);
    QWidget* const window = owner ? owner->window() : nullptr;
    if (window && !window->isActiveWindow() && !awaitTheUser(*window))
        return;
    box.exec();
}

bool QtDialogs::confirm(QWidget* owner, const QString& question)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), question,
                    QMessageBox::Yes | QMessageBox::No, owner);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::openFileName(QWidget* owner, const FileDialogOptions& options)
{
    return runFileDialog(owner, options, QFileDialog::AcceptOpen);
}

std::optional<QString> QtDialogs::saveFileName(QWidget* owner, const FileDialogOptions& options)
{
    return runFileDialog(owner, options, QFileDialog::AcceptSave);
}

void QtDialogs::openWebAddress(const QString& address)
{
    QDesktopServices::openUrl(QUrl(address));
}
