/*
 * Defines the category under which lcApp messages are logged and filtered.
 */
#include "station/app/AppLogging.h"

namespace station {

Q_LOGGING_CATEGORY(lcApp, "VavAreApp")

} // namespace station
