/*
 * Decides what a drop offers as the source. Several URLs are refused; a single local URL must name
 * an existing file; a single remote URL must pass the site-root test; with no URLs, the dropped
 * text must be one line that passes it. localPathOf turns a file URL into a local path, accepting
 * only no host or "localhost".
 */
#include "ui/DropChoice.h"

#include "core/FileChecks.h"

DropChoice chooseDroppedSource(const QList<QUrl>& urls, const QString& text,
                               const Settings& settings)
{
    if (urls.size() > 1)
        return {};
    if (urls.size() == 1) {
        const QUrl& url = urls.first();
        if (url.isLocalFile()) {
            const QString path = localPathOf(url);
            return isExistingFile(path) ? DropChoice{DropChoice::LocalFile, path} : DropChoice{};
        }
        // The address is tested in its fully encoded form, as a browser would hand it over.
        const QString address = url.toString(QUrl::FullyEncoded);
        return passesSiteRootTest(address, settings) ? DropChoice{DropChoice::PageAddress, address}
                                                     : DropChoice{};
    }
    // Text dragged from a browser's address bar: one line, the site's address.
    const QString line = text.trimmed();
    // trimmed() drops surrounding whitespace and a trailing newline; a newline still inside means
    // several lines, which are refused.
    if (line.contains(QLatin1Char('\n')) || !passesSiteRootTest(line, settings))
        return {};
    return {DropChoice::PageAddress, line};
}

QString localPathOf(const QUrl& url)
{
    QUrl local = url;
    // The host comparison ignores case, so "LOCALHOST" counts as the local machine too.
    if (local.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        local.setHost(QString());
    // Any other host yields an empty path, which is not a local file.
    return local.host().isEmpty() ? local.toLocalFile() : QString();
}
