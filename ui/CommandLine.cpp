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
