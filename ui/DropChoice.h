#pragma once

#include "ui/Settings.h"

#include <QList>
#include <QString>
#include <QUrl>

// What a drop on the window offers as the source: one local file, or one address of the
// video site; anything else (several items, a folder, another site, plain other text) is
// refused.
struct DropChoice
{
    enum Kind { Refused, LocalFile, PageAddress } kind = Refused;
    QString text; // the file's local path, or the address as it would be typed
};

// `urls` and `text` are what the drop carries; a local path must name an existing file (a
// folder does not count).
DropChoice chooseDroppedSource(const QList<QUrl>& urls, const QString& text,
                               const Settings& settings);

// The local path a file address names; "file://localhost/PATH" names PATH, as "file:///PATH"
// does (RFC 8089). Empty for another host's file.
QString localPathOf(const QUrl& url);
