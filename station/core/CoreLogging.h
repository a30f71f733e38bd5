#pragma once

// The log categories of the station's core: the database, errors, HTTP, providers and the store's
// stored data (read here, written by the store download).

#include <QLoggingCategory>

namespace station {

Q_DECLARE_LOGGING_CATEGORY(lcDatabase)
Q_DECLARE_LOGGING_CATEGORY(lcErrors)
Q_DECLARE_LOGGING_CATEGORY(lcHttp)
Q_DECLARE_LOGGING_CATEGORY(lcProviders)
Q_DECLARE_LOGGING_CATEGORY(lcStore)

} // namespace station
