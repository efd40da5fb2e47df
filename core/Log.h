#pragma once

#include <QLoggingCategory>

// The program's log, on standard error: warnings only, unless QT_LOGGING_RULES switches a
// category on ("ozmira.*.info=true" for all of it).
Q_DECLARE_LOGGING_CATEGORY(lcHttp)      // ozmira.http: requests that failed, and why
Q_DECLARE_LOGGING_CATEGORY(lcConverter) // ozmira.converter: each run's command, end and last line
Q_DECLARE_LOGGING_CATEGORY(lcJob)       // ozmira.job: each job's verdict
