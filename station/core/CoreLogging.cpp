/*
 * Defines the categories the header declares; logging filter rules match the quoted names, as in
 * VavAreHttp.debug=false.
 */
#include "station/core/CoreLogging.h"

namespace station {

Q_LOGGING_CATEGORY(lcDatabase, "VavAreDatabase")
Q_LOGGING_CATEGORY(lcErrors, "VavAreErrors")
Q_LOGGING_CATEGORY(lcHttp, "VavAreHttp")
Q_LOGGING_CATEGORY(lcProviders, "VavAreProviders")
Q_LOGGING_CATEGORY(lcStore, "VavAreStore")

} // namespace station
