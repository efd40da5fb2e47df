/*
 * Reads the program's arguments into a StartRequest. parseCommandLine sets up a QCommandLineParser
 * with help, version, one optional SOURCE and Qt's own options, hidden unless listed, then returns
 * Print for help or version, Refuse for a parse error or extra argument, and otherwise hands the
 * single source to sourceFrom. sourceFrom applies the site-root test first, then the file checks.
 * The QtsOptions table feeds both the parser and isQtsValueOption.
 */
#include "ui/CommandLine.h"

#include "core/FileChecks.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <iterator>

namespace {

StartRequest refused(const QString& why)
{
    // Refusals carry the program's name in front and a final newline, ready for standard error.
    return {StartRequest::Refuse, {}, QStringLiteral("ozmira: ") + why + QLatin1Char('\n')};
}

StartRequest sourceFrom(const QString& argument, const Settings& settings)
{
    if (passesSiteRootTest(argument, settings))
        return {StartRequest::OpenWindow, {DropChoice::PageAddress, argument}, {}};
    QString path = argument;
    if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        path = localPathOf(QUrl(argument));
    else if (argument.contains(QLatin1String("://")))
        return refused("\"" + argument + "\" is no watch-page address of " +
                       settings.VideoSiteRoot + ".");
    const QFileInfo file(path);
    // A missing entry, an unreadable regular file, or a file address of another host (empty path)
    // gives the default request: a window with an empty source.
    if (path.isEmpty() || !isExistingEntry(path) || (isRegularFile(path) && !file.isReadable()))
        return {};
    // Here the entry exists; anything not a regular file is refused, naming a folder as such.
    if (!isRegularFile(path))
        return refused("\"" + argument + "\" is " +
                       (file.isDir() ? QStringLiteral("a folder") : QStringLiteral("no file")) +
                       ", not a video file.");
    return {StartRequest::OpenWindow, {DropChoice::LocalFile, file.absoluteFilePath()}, {}};
}

// One of Qt's own options; a null valueName makes it a switch, which isQtsValueOption skips.
struct QtOption
{
    const char* name;
    const char* valueName; // none: a switch
    const char* description;
};

// The options that QApplication takes from the command line itself.
constexpr QtOption QtsOptions[] = {
    {"platform", "name", "The platform plugin: xcb, wayland, offscreen, ..."},
    {"platformpluginpath", "path", "A folder to look for platform plugins in."},
    {"platformtheme", "name", "The platform theme."},
    {"plugin", "name", "A further plugin to load, such as an input device's."},
    {"qwindowgeometry", "geometry", "The window's geometry, as WIDTHxHEIGHT+X+Y."},
    {"qwindowicon", "file", "The window's icon."},
    {"qwindowtitle", "title", "The window's title."},
    {"session", "id", "The session to restore."},
    {"display", "name", "The X display to show the window on (xcb)."},
    {"geometry", "geometry", "The window's geometry (xcb)."},
    {"style", "name", "The widget style: fusion, windows, ..."},
    {"stylesheet", "file", "A style sheet for the widgets."},
    {"qmljsdebugger", "value", "Settings of the QML debugger."},
    {"reverse", nullptr, "Lays the window out from right to left."},
    {"widgetcount", nullptr, "Prints at exit how many widgets were left."},
};

// Qt's options are accepted here and left in the arguments for QApplication, so that
// "-platform offscreen" or "-style fusion" work as in every Qt program. Only --help-all lists
// them.
void acceptQtsOwnOptions(QCommandLineParser& parser, bool listed)
{
    // Every table entry is added, so the parser accepts it instead of failing with an unknown
    // option.
    for (const QtOption& qt : QtsOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.name), QString::fromLatin1(qt.description),
                                  qt.valueName ? QString::fromLatin1(qt.valueName) : QString());
        if (!listed)
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

} // namespace

StartRequest parseCommandLine(const QStringList& arguments, const Settings& settings,
                              bool listQtsOptions)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Turns a Flash video, or the video of a watch page, into an MP3."));
    parser.addPositionalArgument(
        QStringLiteral("SOURCE"),
        QStringLiteral("A video file, or the address of a watch page on %1.")
            .arg(settings.VideoSiteRoot),
        QStringLiteral("[SOURCE]"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // Qt's options have one dash and whole words: "-platform" is no row of short options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    acceptQtsOwnOptions(parser, listQtsOptions);
    // parse() rather than process(), so errors and help come back as a request instead of ending
    // the program.
    if (!parser.parse(arguments))
        return {
            StartRequest::Refuse, {}, "ozmira: " + parser.errorText() + "\n\n" + parser.helpText()};
    // --help-all seen while Qt's options are hidden reparses with them listed; the second call has
    // the flag set, so it does not recurse again.
    if (parser.isSet(QStringLiteral("help-all")) && !listQtsOptions)
        return parseCommandLine(arguments, settings, true);
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all")))
        return {StartRequest::Print, {}, parser.helpText()};
    if (parser.isSet(version))
        return {StartRequest::Print,
                {},
                QCoreApplication::applicationName() + QLatin1Char(' ') +
                    QCoreApplication::applicationVersion() + QLatin1Char('\n')};
    const QStringList sources = parser.positionalArguments();
    // Two sources are refused outright, with the help text after the message.
    if (sources.size() > 1)
        return {StartRequest::Refuse,
                {},
                QStringLiteral("ozmira: one source at most.\n\n") + parser.helpText()};
    // No source: the default request opens the window with the source empty.
    return sources.isEmpty() ? StartRequest{} : sourceFrom(sources.first(), settings);
}

bool isQtsValueOption(const QString& name)
{
    // Names are compared without dashes, exactly as in the table: "style" is true, "reverse" is
    // false because it takes no value.
    return std::any_of(std::begin(QtsOptions), std::end(QtsOptions), [&](const QtOption& qt) {
        return qt.valueName && name == QLatin1String(qt.name);
    });
}
