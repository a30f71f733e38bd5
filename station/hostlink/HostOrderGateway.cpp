#include "station/hostlink/HostOrderGateway.h"

#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/HostActionService.h"
#include "station/hostlink/HostLinkProvider.h"
#include "station/hostlink/HostService.h"

#include <QPointer>

namespace station {

namespace {

class LinkedHostOrderGateway : public HostOrderGateway
{
public:
    explicit LinkedHostOrderGateway(std::function<std::shared_ptr<HostLinkClient>()> resolve)
        : m_resolve(std::move(resolve))
    {
    }

    // Each operation holds its client until it ends, even when the provider has replaced it.
    QCoro::Task<OpenTableOrder> submitOrder(SubmitOrderRequest request) override
    {
        std::shared_ptr<HostLinkClient> client = m_resolve();
        co_return co_await client->hostSubmitOrderAction(std::move(request));
    }
    QCoro::Task<TicketMap> fetchOpenOrders(std::int64_t userId) override
    {
        std::shared_ptr<HostLinkClient> client = m_resolve();
        co_return co_await client->hostListPendingTickets(userId);
    }
    QCoro::Task<void> voidOrder(VoidOrderRequest request) override
    {
        std::shared_ptr<HostLinkClient> client = m_resolve();
        co_await client->hostVoidAction(std::move(request));
    }
    QCoro::Task<void> settleOrder(SettleOrderRequest request) override
    {
        std::shared_ptr<HostLinkClient> client = m_resolve();
        co_await client->hostSettleAction(std::move(request));
    }

private:
    std::function<std::shared_ptr<HostLinkClient>()> m_resolve;
};

// The gateway of the station that runs the host: the open orders are read from the host's store
// in this process, as the listing would carry them, not sent to itself over the link; every
// action still goes to the host as every station's does.
class OwnHostOrderGateway : public LinkedHostOrderGateway
{
public:
    OwnHostOrderGateway(std::function<std::shared_ptr<HostLinkClient>()> resolve,
                        HostActionServer &server, std::weak_ptr<HostActionService> service)
        : LinkedHostOrderGateway(std::move(resolve)), m_server(&server),
          m_service(std::move(service))
    {
    }

    QCoro::Task<TicketMap> fetchOpenOrders(std::int64_t userId) override
    {
        std::shared_ptr<HostActionService> service = m_service.lock();
        if (!service)
            co_return co_await LinkedHostOrderGateway::fetchOpenOrders(userId);
        // The changes the store holds are told first: told after the read, they would lay
        // older orders over it.
        if (m_server)
            m_server->tellUntoldChanges();
        co_return service->listOpenOrders(userId);
    }

private:
    QPointer<HostActionServer> m_server;
    std::weak_ptr<HostActionService> m_service;
};

} // namespace

std::shared_ptr<HostOrderGateway>
makeLinkedHostOrderGateway(std::function<std::shared_ptr<HostLinkClient>()> resolve)
{
    return std::make_shared<LinkedHostOrderGateway>(std::move(resolve));
}

const Provider<std::shared_ptr<HostOrderGateway>>
    hostGatewayProvider("hostGatewayProvider", [](Ref &ref) -> std::shared_ptr<HostOrderGateway> {
        ref.watch(hostServiceProvider);
        ProviderContainer *container = &ref.container();
        auto resolve = [container] { return resolveHostLinkClient(*container); };
        const HostService &host = readHostService(*container);
        if (host.server() && host.actionService())
            return std::make_shared<OwnHostOrderGateway>(std::move(resolve), *host.server(),
                                                         host.actionService());
        return makeLinkedHostOrderGateway(std::move(resolve));
    });

} // namespace station
