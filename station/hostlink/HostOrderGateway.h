#pragma once

// The order operations every station, the host included, sends to the host; the providers of
// the host address, the current link client and the gateway; and the mirroring of the host's
// pushes into the client database and the live tickets.

#include "station/core/FloorOverlay.h"
#include "station/core/MerchantUserId.h"
#include "station/core/Providers.h"
#include "station/hostlink/HostLinkClient.h"
#include "station/hostlink/HostLinkErrors.h"
#include "station/hostlink/LinkMessages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include <QString>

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

// The session's host base URL; the session notifier sets it on restore and on every change.
class HostBaseUrlNotifier : public Notifier<std::optional<QString>>
{
public:
    HostBaseUrlNotifier() : Notifier<std::optional<QString>>(std::nullopt) {}
    void set(std::optional<QString> url) { setState(std::move(url)); }
};

// The store id of the station's session (none while unknown), set by the session notifier
// beside the host base URL and the merchant user id (hostLinkUserIdProvider, in core). The link
// client refuses a host of another store.
class HostLinkStoreIdNotifier : public Notifier<std::optional<QString>>
{
public:
    HostLinkStoreIdNotifier() : Notifier<std::optional<QString>>(std::nullopt) {}
    void set(std::optional<QString> storeId) { setState(std::move(storeId)); }
};

// The store key of the signed-in merchant (empty while none), set by the session notifier beside
// the store id; the link clients prove it to the host.
class HostLinkKeyNotifier : public Notifier<QByteArray>
{
public:
    HostLinkKeyNotifier() : Notifier<QByteArray>(QByteArray()) {}
    void set(QByteArray key) { setState(std::move(key)); }
};

extern const NotifierProvider<HostBaseUrlNotifier> hostBaseUrlProvider;
extern const NotifierProvider<HostLinkKeyNotifier> hostLinkKeyProvider;
extern const NotifierProvider<HostLinkStoreIdNotifier> hostLinkStoreIdProvider;
// Time-outs of the link clients the providers make; tests shorten them.
extern const Provider<HostLinkOptions> hostLinkOptionsProvider;
// hostLinkOptionsProvider with the station's store id, store key and device number.
HostLinkOptions stationLinkOptions(ProviderContainer &container);
// The station's link client, none without a host base URL; disconnected when replaced.
extern const Provider<std::shared_ptr<HostLinkClient>> hostLinkProvider;
extern const Provider<std::shared_ptr<HostOrderGateway>> hostGatewayProvider;

// What a station is told of its host link on whatever screen it is: the host's words when the
// open orders could not be listed after a hello (a floor too large to list, say). Each notice
// has a number of its own, so that the same words told again are shown again. The shell shows
// it; nothing here knows of screens.
struct HostLinkNotice
{
    std::uint64_t serial = 0;
    QString text;
    bool operator==(const HostLinkNotice &) const = default;
};

class HostLinkNoticeNotifier : public Notifier<std::optional<HostLinkNotice>>
{
public:
    HostLinkNoticeNotifier() : Notifier<std::optional<HostLinkNotice>>(std::nullopt) {}
    void tell(QString text);
};

extern const NotifierProvider<HostLinkNoticeNotifier> hostLinkNoticeProvider;

// Whether the client database's copy of the open orders is behind what the station was told: a
// write of it failed (another program held the database locked, say) and no listing has been
// written since. The floor on screen is the host's; what a restart with the host away would
// show is not. The push listener writes a listing again once the database takes writes.
class HostMirrorBehindNotifier : public Notifier<bool>
{
public:
    HostMirrorBehindNotifier() : Notifier<bool>(false) {}
    void set(bool behind) { setState(behind); }
};

extern const NotifierProvider<HostMirrorBehindNotifier> hostMirrorBehindProvider;

// A running listener: mirrors every push, after every hello fetches the open orders again, and
// keeps the link up (HostLinkReconnector). On the station that runs the host, it follows the
// host in this process instead: the open orders read from the host's store when it starts, and
// every change as the host commits it (HostActionServer::onCommittedChanges), whatever the size
// of the floor; its gateway lists the open orders the same way.
class HostPushListener;
extern const Provider<std::shared_ptr<HostPushListener>> hostPushListenerProvider;

// The client of hostLinkProvider, else one made for this call from the base URL, else the state
// failure "主机未就绪".
std::shared_ptr<HostLinkClient> resolveHostLinkClient(ProviderContainer &container);

// Runs the operation, and once more at once when it failed with a link failure.
template <class F> auto retryOnceOnHostFailure(F operation) -> decltype(operation())
{
    std::exception_ptr first;
    try {
        co_return co_await operation();
    } catch (...) {
        first = std::current_exception();
    }
    if (!isHostLinkFailure(first))
        std::rethrow_exception(first);
    co_return co_await operation();
}

// Mirrors one push into the client database and the live tickets.
void applyHostPush(ProviderContainer &container, const HostPushEvent &event);
// Mirrors pushes in their order, in one transaction of the client database.
void applyHostPushes(ProviderContainer &container, std::span<const HostPushEvent> events);

// Replaces the live tickets with the host's open orders (no retry); nothing for user id 0. A
// failure of the host call reaches the caller and leaves the tickets as they were.
QCoro::Task<void> refreshHostTickets(ProviderContainer &container);
QCoro::Task<void> refreshHostTickets(Ref &ref);

} // namespace station
