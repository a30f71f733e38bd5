#pragma once

// The open orders a station shows when its session comes up: the host's when it answers in a
// short while, else the copy in this station's database.

#include "station/core/Providers.h"

#include <chrono>
#include <cstdint>
#include <memory>

#include <QCoro/QCoroTask>

namespace station {

// Asks the host for its open orders and waits for them at most `wait`, on a timer of its own:
// true when they came by then. An answer after it still replaces the tickets when it comes,
// unless `disposed` is set by then; a fetch that fails is logged and gives false. The container
// outlives the fetch.
QCoro::Task<bool> hostTicketsWithin(ProviderContainer &container, std::chrono::milliseconds wait,
                                    std::shared_ptr<bool> disposed);

// The merchant's open orders in this station's database become the tickets.
void showLocalTickets(ProviderContainer &container, std::int64_t userId);

} // namespace station
