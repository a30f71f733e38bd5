#pragma once

#include "station/core/Providers.h"

#include <qcoro/qcorotask.h>

namespace station {

// Replaces the live tickets with the host's open orders (no retry); nothing for user id 0. A
// failure of the host call reaches the caller and leaves the tickets as they were.
QCoro::Task<void> refreshHostTickets(ProviderContainer &container);
QCoro::Task<void> refreshHostTickets(Ref &ref);

} // namespace station
