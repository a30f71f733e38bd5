/*
 * Defines lcFiscal, whose messages logging rules address as VavAreFiscal.
 */
#include "station/fiscal/FiscalLogging.h"

namespace station {

Q_LOGGING_CATEGORY(lcFiscal, "VavAreFiscal")

} // namespace station
