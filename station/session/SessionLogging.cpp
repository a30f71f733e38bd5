/*
 * Defines the logging category that the session store writes its warnings to.
 */
#include "station/session/SessionLogging.h"

namespace station {

Q_LOGGING_CATEGORY(lcSession, "VavAreSession")

} // namespace station
