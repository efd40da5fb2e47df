#pragma once

#include <QString>

// The program's own text rules, which differ from Qt's: trimming removes every character whose
// code is 32 or less, and only the letters A to Z change case.

QString trimControl(QStringView text);

// 1-based position of the first SubText at or after StartIndex in Text, 0 when there is none.
int PosFrom(QStringView SubText, QStringView Text, int StartIndex);
QString lowerAsciiLetters(const QString& text);

// From the last dot of the file-name part, the dot included; empty when that part has no dot.
QString extensionOf(const QString& path);
