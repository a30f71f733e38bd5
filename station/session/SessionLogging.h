#pragma once

// The log category of the device session, written from the session's store and the sign-in roads.

#include <QLoggingCategory>

namespace station {

Q_DECLARE_LOGGING_CATEGORY(lcSession)

} // namespace station
