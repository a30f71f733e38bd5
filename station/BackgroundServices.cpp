/*
 * Defines two providers that each build an IdleService, a notifier whose bool state starts as
 * false and which adds no work of its own.
 */
#include "station/BackgroundServices.h"

namespace station {

const NotifierProvider<IdleService> pushLogPollerProvider("pushLogPollerProvider",
                                                          [](Ref &) { return std::make_shared<IdleService>(); });
const NotifierProvider<IdleService> fiscalRetryWorkerProvider("fiscalRetryWorkerProvider",
                                                              [](Ref &) { return std::make_shared<IdleService>(); });

} // namespace station
