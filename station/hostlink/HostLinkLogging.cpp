/*
 * Defines the log categories under the names that filter rules match.
 */
#include "station/hostlink/HostLinkLogging.h"

namespace station {

Q_LOGGING_CATEGORY(lcHostLink, "VavAreHostLink")
Q_LOGGING_CATEGORY(lcHostServer, "VavAreHostServer")

} // namespace station
