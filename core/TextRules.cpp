/*
 * Implements the program's own trimming, case and extension rules with plain character comparisons
 * rather than Qt's Unicode-aware ones.
 */
#include "core/TextRules.h"

#include <algorithm>

QString trimControl(QStringView text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= 32)
        ++first;
    while (last > first && text.at(last - 1).unicode() <= 32)
        --last;
    return text.mid(first, last - first).toString();
}

QString lowerAsciiLetters(const QString& text)
{
    QString lowered = text;
    for (QChar& c : lowered) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return lowered;
}

QString extensionOf(const QString& path)
{
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // For "/x/a.tar.gz" this gives ".gz". For "/a.b/c" the last dot lies before the name part, so
    // the result is empty.
    return dot >= nameStart ? path.mid(dot) : QString();
}

int PosFrom(QStringView SubText, QStringView Text, int StartIndex)
{
    if (SubText.isEmpty() || StartIndex > Text.size())
        return 0;
    const qsizetype found = Text.mid(std::max(StartIndex, 1) - 1).indexOf(SubText);
    // For SubText "b", Text "abcb" and StartIndex 3: mid(2) is "cb", found is 1, and the result is
    // 1+1+3-1 = 4.
    return found < 0 ? 0 : static_cast<int>(found) + 1 + StartIndex - 1;
}
