/*
 * Defines the three categories; each shows only warnings and above by default.
 */
#include "core/Log.h"

Q_LOGGING_CATEGORY(lcHttp, "ozmira.http", QtWarningMsg)
Q_LOGGING_CATEGORY(lcConverter, "ozmira.converter", QtWarningMsg)
Q_LOGGING_CATEGORY(lcJob, "ozmira.job", QtWarningMsg)
