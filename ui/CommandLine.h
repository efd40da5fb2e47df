#pragma once

#include "ui/DropChoice.h"
#include "ui/Settings.h"

#include <QString>
#include <QStringList>

// What the program's command line asks for: "ozmira [SOURCE]", "--help", "--help-all" (Qt's
// options too), "--version".
struct StartRequest
{
    enum Kind {
        OpenWindow, // with `source` put in, as a drop would put it (none: the source stays empty)
        Print,      // `text` on standard output, exit code 0, no window
        Refuse      // `text` on standard error, exit code 2, no window
    } kind = OpenWindow;
    DropChoice source;
    QString text;
};

// `arguments` as the program got them, its own name first. A local video file and a
// watch-page address become the source by the same rule as a drop; a name that leads to no
// readable file leaves the source empty, for the window's own message at Convert; anything
// else (a folder, another site, a second argument, an unknown option) is refused. Qt's own
// options ("-platform offscreen", "-style fusion") are accepted and left for QApplication.
// `listQtsOptions` puts Qt's options into the help, as --help-all asks.
StartRequest parseCommandLine(const QStringList& arguments, const Settings& settings,
                              bool listQtsOptions = false);

// True for the name of one of Qt's own options that takes a value ("platform", "style").
bool isQtsValueOption(const QString& name);
