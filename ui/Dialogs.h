#pragma once

#include <QString>

#include <optional>

class QWidget;

enum class MessageKind { Information, Error };

struct FileDialogOptions
{
    QString filter;        // Qt form: "Name (*.ext);;All Files (*.*)", first entry selected
    QString defaultSuffix; // added to a name typed without an extension
};

// Every modal dialog of the program and the browser, behind one seam that tests script.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // "INFORMATION" or "ERROR" with its icon and one OK button, modal. Over a window in the
    // background it waits, the window's input held, until the user comes back to the window.
    virtual void message(QWidget* owner, MessageKind kind, const QString& text) = 0;
    // "Confirm" with Yes and No, Yes the default; true only for Yes.
    virtual bool confirm(QWidget* owner, const QString& question) = 0;
    // The full path of the chosen file, which need not exist; nothing when cancelled.
    virtual std::optional<QString> openFileName(QWidget* owner,
                                                const FileDialogOptions& options) = 0;
    // Never asks about an existing file: the caller does.
    virtual std::optional<QString> saveFileName(QWidget* owner,
                                                const FileDialogOptions& options) = 0;
    // The user's default browser; failures are not reported.
    virtual void openWebAddress(const QString& address) = 0;
};

class QtDialogs final : public Dialogs
{
public:
    void message(QWidget* owner, MessageKind kind, const QString& text) override;
    bool confirm(QWidget* owner, const QString& question) override;
    std::optional<QString> openFileName(QWidget* owner, const FileDialogOptions& options) override;
    std::optional<QString> saveFileName(QWidget* owner, const FileDialogOptions& options) override;
    void openWebAddress(const QString& address) override;
};
