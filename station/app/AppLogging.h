#pragma once

// The log category of the application: start, shell, updates and termination.

#include <QLoggingCategory>

namespace station {

Q_DECLARE_LOGGING_CATEGORY(lcApp)

} // namespace station
