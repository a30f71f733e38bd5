#pragma once

// The log categories of the host link: the link itself and the host's action server.

#include <QLoggingCategory>

namespace station {

Q_DECLARE_LOGGING_CATEGORY(lcHostLink)
Q_DECLARE_LOGGING_CATEGORY(lcHostServer)

} // namespace station
