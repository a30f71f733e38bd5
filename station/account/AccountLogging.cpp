/*
 * Gives the two log categories the names that logging rules match.
 */
#include "station/account/AccountLogging.h"

namespace station {

Q_LOGGING_CATEGORY(lcCloud, "VavAreCloud")
Q_LOGGING_CATEGORY(lcPushLog, "VavArePushLog")

} // namespace station
