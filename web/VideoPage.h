#pragma once

#include <QString>
#include <QStringList>

// Reading a watch page: its text as lines, and the video's identifier and access token found
// in them by the page's fixed text markers.

// The lines of a page: a line ends at CR LF, a lone CR or a lone LF, and a NUL character ends
// the whole text. The breaks are not part of the lines; a break at the very end starts no
// further line.
QStringList splitPageLines(const QString& text);

struct VideoFields
{
    QString id;
    QString token;
};

// The two passes of field searches over the lines; `siteRoot` is the video site's root
// address ("http://" and its host). A field not found is empty.
VideoFields findVideoFields(const QStringList& lines, const QString& siteRoot);

// True when the identifier may become part of a file name: none of the characters a file
// name cannot hold on Windows, no control character, and no "/" either.
bool isUsableVideoId(const QString& id);
