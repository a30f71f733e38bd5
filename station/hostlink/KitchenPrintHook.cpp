/*
 * Passes a placed order to the provided kitchen-printing service, which by default here completes
 * without printing.
 */
#include "station/hostlink/KitchenPrintHook.h"

namespace station {

QCoro::Task<void> NoKitchenPrintService::runJob(OrderPlacedEvent, std::shared_ptr<HostActionService>)
{
    co_return;
}

const Provider<std::shared_ptr<KitchenPrintService>> kitchenPrintServiceProvider(
    "kitchenPrintServiceProvider",
    [](Ref &) -> std::shared_ptr<KitchenPrintService> { return std::make_shared<NoKitchenPrintService>(); });

QCoro::Task<void> runKitchenPrintJob(std::shared_ptr<KitchenPrintService> service, OrderPlacedEvent event,
                                     std::shared_ptr<HostActionService> actions)
{
    // A null service is accepted and means there is nothing to do, so the order-placed hook still
    // completes normally.
    if (service)
        co_await service->runJob(std::move(event), std::move(actions));
}

} // namespace station
