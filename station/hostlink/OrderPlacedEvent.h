#pragma once

// What the host hands to kitchen printing after an action placed lines.

#include "station/hostlink/HostActionService.h"

#include <cstdint>
#include <functional>

#include <QString>

#include <qcoro/qcorotask.h>

namespace station {

struct OrderPlacedEvent
{
    std::int64_t userId = 0;
    QString tableId;
    PlacedLines placed;
    bool print = true;
};

// Installed on the host server; the server starts it and does not wait for it.
using OrderPlacedHook = std::function<QCoro::Task<void>(OrderPlacedEvent event)>;

} // namespace station
