#pragma once

#include "station/core/IdleService.h"

namespace station {

// Resends fiscal records the agency has not answered finally; kept alive by the root component.
extern const NotifierProvider<IdleService> fiscalRetryWorkerProvider;

} // namespace station
