#include "ui/CommandLine.h"

#include "core/FileChecks.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

namespace {

StartRequest refused(const QString& why)
{
    return {StartRequest::Refuse, {}, QStringLiteral("ozmira: ") + why + QLatin1Char('\n')};
}

StartRequest sourceFrom(const QString& argument, const Settings& settings)
{
    if (passesSiteRootTest(argument, settings))
        return {StartRequest::OpenWindow, {DropChoice::PageAddress, argument}, {}};
    QString path = argument;
    if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        path = QUrl(argument).toLocalFile();
    else if (argument.contains(QLatin1String("://")))
        return refused("\"" + argument + "\" is no watch-page address of " +
                       settings.VideoSiteRoot + ".");
    const QFileInfo file(path);
    if (path.isEmpty() || !isExistingEntry(path) || (isRegularFile(path) && !file.isReadable()))
        return {};
    if (!isRegularFile(path))
        return refused("\"" + argument + "\" is " +
                       (file.isDir() ? QStringLiteral("a folder") : QStringLiteral("no file")) +
                       ", not a video file.");
    return {StartRequest::OpenWindow, {DropChoice::LocalFile, file.absoluteFilePath()}, {}};
}

// The options that QApplication takes from the command line itself (qt6options(7)): accepted
// here and left in the arguments for it, so that "-platform offscreen" or "-style fusion" work
// as in every Qt program.
void acceptQtsOwnOptions(QCommandLineParser& parser)
{
    const auto add = [&parser](const char* name, const char* valueName) {
        QCommandLineOption option(QString::fromLatin1(name), QString(),
                                  QString::fromLatin1(valueName));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    };
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin",
                             "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "display",
                             "geometry", "style", "stylesheet", "qmljsdebugger"})
        add(name, "value");
    for (const char* name : {"reverse", "widgetcount"})
        add(name, "");
}

} // namespace

StartRequest parseCommandLine(const QStringList& arguments, const Settings& settings)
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
    acceptQtsOwnOptions(parser);
    if (!parser.parse(arguments))
        return {
            StartRequest::Refuse, {}, "ozmira: " + parser.errorText() + "\n\n" + parser.helpText()};
    if (parser.isSet(help))
        return {StartRequest::Print, {}, parser.helpText()};
    if (parser.isSet(version))
        return {StartRequest::Print,
                {},
                QCoreApplication::applicationName() + QLatin1Char(' ') +
                    QCoreApplication::applicationVersion() + QLatin1Char('\n')};
    const QStringList sources = parser.positionalArguments();
    if (sources.size() > 1)
        return {StartRequest::Refuse,
                {},
                QStringLiteral("ozmira: one source at most.\n\n") + parser.helpText()};
    return sources.isEmpty() ? StartRequest{} : sourceFrom(sources.first(), settings);
}
