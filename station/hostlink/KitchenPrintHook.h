#pragma once

// The kitchen-printing side of the host's order-placed hook. Kitchen printing provides the real
// service; until then the station's service prints nothing.

#include "station/core/Providers.h"
#include "station/hostlink/OrderPlacedEvent.h"

#include <memory>

#include <qcoro/qcorotask.h>

namespace station {

class KitchenPrintService
{
public:
    virtual ~KitchenPrintService() = default;
    // Plans and prints the placed lines and marks them printed through actions, which tells every
    // station.
    virtual QCoro::Task<void> runJob(OrderPlacedEvent event, std::shared_ptr<HostActionService> actions) = 0;
};

// Prints nothing.
class NoKitchenPrintService : public KitchenPrintService
{
public:
    QCoro::Task<void> runJob(OrderPlacedEvent event, std::shared_ptr<HostActionService> actions) override;
};

extern const Provider<std::shared_ptr<KitchenPrintService>> kitchenPrintServiceProvider;

QCoro::Task<void> runKitchenPrintJob(std::shared_ptr<KitchenPrintService> service, OrderPlacedEvent event,
                                     std::shared_ptr<HostActionService> actions);

} // namespace station
