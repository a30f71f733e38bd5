#pragma once

// The log categories of the back office: its HTTP calls and the push log.

#include <QLoggingCategory>

namespace station {

Q_DECLARE_LOGGING_CATEGORY(lcCloud)
Q_DECLARE_LOGGING_CATEGORY(lcPushLog)

} // namespace station
