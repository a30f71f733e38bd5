/*
 * Defines the categories by the names under which Qt's logging rules can switch each area on or
 * off.
 */
#include "station/front/FrontLogging.h"

namespace station {

Q_LOGGING_CATEGORY(lcCheckout, "VavAreCheckout")
Q_LOGGING_CATEGORY(lcJournal, "VavAreJournal")
Q_LOGGING_CATEGORY(lcOffline, "VavAreOffline")
Q_LOGGING_CATEGORY(lcSales, "VavAreSales")
Q_LOGGING_CATEGORY(lcTable, "VavAreTable")
Q_LOGGING_CATEGORY(lcVoid, "VavAreVoid")

} // namespace station
