#pragma once

// The log category of kitchen printing.

#include <QLoggingCategory>

namespace station {

Q_DECLARE_LOGGING_CATEGORY(lcKitchen)

} // namespace station
