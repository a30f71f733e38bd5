/*
 * Fetches the host's open orders for the linked user and puts them in place of the live tickets.
 */
#include "station/hostlink/RefreshHostTickets.h"

#include "station/core/LiveTickets.h"
#include "station/core/MerchantUserId.h"
#include "station/hostlink/HostOrderGateway.h"

#include <cstdint>
#include <memory>

namespace station {

QCoro::Task<void> refreshHostTickets(ProviderContainer &container)
{
    const std::int64_t userId = container.read(hostLinkUserIdProvider);
    if (userId == 0)
        co_return;
    std::shared_ptr<HostOrderGateway> gateway = container.read(hostGatewayProvider);
    // The container may be destroyed while the fetch is suspended, which would leave the reference
    // dangling; the weak pointer tells this before it is used again.
    const std::weak_ptr<const void> containerAlive = container.lifetime();
    const TicketMap tickets = co_await gateway->fetchOpenOrders(userId);
    if (!containerAlive.expired())
        container.notifier(liveTicketsProvider).replaceAllTickets(tickets);
}

QCoro::Task<void> refreshHostTickets(Ref &ref)
{
    return refreshHostTickets(ref.container());
}

} // namespace station
