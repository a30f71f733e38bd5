#pragma once

#include "station/core/IdleService.h"

namespace station {

// Pulls the back office's push log; kept alive by the root component from the first frame.
extern const NotifierProvider<IdleService> pushLogPollerProvider;

} // namespace station
