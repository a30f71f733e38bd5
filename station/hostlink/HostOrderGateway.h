#pragma once

// The order operations every station, the host included, sends to the host, and the provider of
// the station's gateway.

#include "station/core/FloorOverlay.h"
#include "station/core/Providers.h"
#include "station/hostlink/HostLinkClient.h"
#include "station/hostlink/LinkMessages.h"

#include <cstdint>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace station {

class HostOrderGateway
{
public:
    virtual ~HostOrderGateway() = default;
    virtual QCoro::Task<OpenTableOrder> submitOrder(SubmitOrderRequest request) = 0;
    virtual QCoro::Task<TicketMap> fetchOpenOrders(std::int64_t userId) = 0;
    virtual QCoro::Task<void> voidOrder(VoidOrderRequest request) = 0;
    virtual QCoro::Task<void> settleOrder(SettleOrderRequest request) = 0;
};

// The gateway over whatever link client resolve() gives at the start of each operation.
std::shared_ptr<HostOrderGateway>
makeLinkedHostOrderGateway(std::function<std::shared_ptr<HostLinkClient>()> resolve);

extern const Provider<std::shared_ptr<HostOrderGateway>> hostGatewayProvider;

} // namespace station
