#pragma once

// The log category of the fiscal records and their sending.

#include <QLoggingCategory>

namespace station {

Q_DECLARE_LOGGING_CATEGORY(lcFiscal)

} // namespace station
