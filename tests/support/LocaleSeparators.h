#pragma once

#include "shared/RegionalFormat.h"

#include <QByteArray>
#include <QtGlobal>

// The separators a process started with LC_ALL=locale reads.
inline RegionalSeparators separatorsFor(const QByteArray& locale)
{
    const QByteArray saved = qgetenv("LC_ALL");
    qputenv("LC_ALL", locale);
    const RegionalSeparators separators = userRegionalSeparators();
    qputenv("LC_ALL", saved);
    return separators;
}
