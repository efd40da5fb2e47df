#pragma once

#include "ui/Dialogs.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <stdexcept>

struct ShownMessage
{
    MessageKind kind;
    QString text;
    bool operator==(const ShownMessage&) const = default;
};

// The user at the program's dialogs: answers as scripted and remembers what was shown.
class ScriptedDialogs final : public Dialogs
{
public:
    QList<ShownMessage> messages;
    QStringList questions;
    QList<bool> answers;               // one per question; none left means No
    std::optional<QString> openAnswer; // nothing: the user cancels
    std::optional<QString> saveAnswer;
    QList<FileDialogOptions> openDialogs;
    QList<FileDialogOptions> saveDialogs;
    QStringList openedAddresses;
    QString failOpenWith; // not empty: the open dialog fails with this error
    std::function<void(const ShownMessage&)> onMessage;

    void message(QWidget*, MessageKind kind, const QString& text) override
    {
        messages.append({kind, text});
        if (onMessage)
            onMessage(messages.last());
    }
    bool confirm(QWidget*, const QString& question) override
    {
        questions.append(question);
        return !answers.isEmpty() && answers.takeFirst();
    }
    std::optional<QString> openFileName(QWidget*, const FileDialogOptions& options) override
    {
        openDialogs.append(options);
        if (!failOpenWith.isEmpty())
            throw std::runtime_error(failOpenWith.toStdString());
        return openAnswer;
    }
    std::optional<QString> saveFileName(QWidget*, const FileDialogOptions& options) override
    {
        saveDialogs.append(options);
        return saveAnswer;
    }
    void openWebAddress(const QString& address) override { openedAddresses.append(address); }
};
