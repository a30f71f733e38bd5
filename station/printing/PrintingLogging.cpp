/*
 * Defines the Qt log category that kitchen printing messages go to.
 */
#include "station/printing/PrintingLogging.h"

namespace station {

Q_LOGGING_CATEGORY(lcKitchen, "VavAreKitchen")

} // namespace station
