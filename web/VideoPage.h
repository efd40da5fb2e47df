#pragma once

#include <QString>
#include <QStringView>

// Reading a watch page: its text as lines, and the video's identifier and access token found
// in them by the page's fixed text markers.

// The lines of a page, as views into its one text: a line ends at CR LF, a lone CR or a lone
// LF, and a NUL character ends the whole text. The breaks are not part of the lines; a break at
// the very end starts no further line. Nothing is held per line, so a page of millions of
// short lines costs no more than its text.
class PageLines
{
public:
    explicit PageLines(QStringView text);

    class Iterator
    {
    public:
        QStringView operator*() const { return line_; }
        Iterator& operator++();
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        friend class PageLines;
        Iterator(QStringView text, qsizetype at);
        QStringView text_;
        qsizetype at_;   // where the current line starts; the text's size at the end
        qsizetype next_; // where the line after it starts, behind its break
        QStringView line_;
    };

    Iterator begin() const { return {text_, 0}; }
    Iterator end() const { return {text_, text_.size()}; }

private:
    QStringView text_; // up to its first NUL
};

struct VideoFields
{
    QString id;
    QString token;
};

// The two passes of field searches over the lines; `siteRoot` is the video site's root
// address ("http://" and its host). A field not found is empty.
VideoFields findVideoFields(const PageLines& lines, const QString& siteRoot);

// True when the identifier may become part of a file name: none of the characters a file
// name cannot hold on Windows, no control character, and no "/" either.
bool isUsableVideoId(const QString& id);
