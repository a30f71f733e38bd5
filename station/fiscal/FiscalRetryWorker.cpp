#include "station/fiscal/FiscalRetryWorker.h"

namespace station {

const NotifierProvider<IdleService> fiscalRetryWorkerProvider("fiscalRetryWorkerProvider",
                                                              [](Ref &) { return std::make_shared<IdleService>(); });

} // namespace station
