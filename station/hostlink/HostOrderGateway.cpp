#include "station/hostlink/HostOrderGateway.h"

#include "station/core/ClockProviders.h"
#include "station/core/ClockTimer.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/LiveTickets.h"
#include "station/core/Sqlite.h"
#include "station/core/StationPrefs.h"
#include "station/hostlink/HostLinkReconnector.h"
#include "station/hostlink/HostService.h"
#include "station/hostlink/TableOrderStore.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <algorithm>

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
        // older orders over it (a kitchen mark travels without a change of its own).
        if (m_server)
            m_server->tellUntoldChanges();
        co_return service->listOpenOrders(userId);
    }

private:
    QPointer<HostActionServer> m_server;
    std::weak_ptr<HostActionService> m_service;
};

Q_LOGGING_CATEGORY(lcHostLink, "VavAreHostLink")

// The client database's mirror of the open orders: one store for as long as the database is the
// same, so that the highest id it handed out is read from the tables once and not for every push.
const Provider<std::shared_ptr<TableOrderStore>>
    mirrorStoreProvider("mirrorStoreProvider", [](Ref &ref) {
        return std::make_shared<TableOrderStore>(ref.watch(posRepositoryProvider),
                                                 ref.watch(clockSourceProvider));
    });

// The host station's mirror of its own orders is made again from the host database after every
// hello (the listing), so its writes need not reach the disk one by one: while this lives, a
// commit of the client database is not synced (UnsyncedCommits), and the host database's commit
// is an action's only durable one. Any other station's mirror is as durable as the rest of its
// database.
class MirrorWrites
{
public:
    MirrorWrites(ProviderContainer &container, Database &db)
    {
        if (readHostService(container).server())
            m_unsynced.emplace(db);
    }

private:
    std::optional<UnsyncedCommits> m_unsynced;
};

// Brings the client database's mirror of open orders to the host's listing: each listed order is
// written as listed, and every table the host no longer holds is cleared.
void mirrorHostListing(ProviderContainer &container, const TicketMap &tickets, std::int64_t userId)
{
    TableOrderStore &store = *container.read(mirrorStoreProvider);
    Database &db = repositoryDb(*store.repository());
    MirrorWrites writes(container, db);
    Transaction::run(db, [&] {
        for (const auto &[tableId, order] : store.listOpenTableOrders(userId)) {
            if (tickets.count(tableId) == 0)
                store.clearTableOrder(tableId, userId);
        }
        for (const auto &[tableId, order] : tickets)
            store.mirrorOpenTableOrder(0, order, userId);
    });
}

void applyToLiveTickets(LiveTickets &tickets, const HostPushEvent &event)
{
    if (event.order)
        tickets.setTicket(*event.order);
    else if (event.clearedTableId)
        tickets.removeTicket(*event.clearedTableId);
}

// Whether a write would go through now: while another connection holds the database's write
// lock, taking it fails at once.
bool takesWrites(Database &db)
{
    try {
        Transaction probe(db, Transaction::Mode::immediate);
        return true;
    } catch (const SqliteError &) {
        return false;
    }
}

QString pushedTable(const HostPushEvent &event)
{
    if (event.order)
        return QStringLiteral("the push of table ") + event.order->tableId;
    return QStringLiteral("the push clearing table ") + event.clearedTableId.value_or(QString());
}

QString pushedTables(std::span<const HostPushEvent> events)
{
    QStringList tables;
    for (const HostPushEvent &event : events)
        tables << pushedTable(event);
    return tables.join(QStringLiteral(", "));
}

} // namespace

class HostPushListener
{
public:
    explicit HostPushListener(ProviderContainer &container) : m_container(container)
    {
        m_redo.setSingleShot(true);
    }
    ~HostPushListener() { cancel(); }

    void listen(const std::shared_ptr<HostLinkClient> &client)
    {
        m_client = client;
        m_subscriptions.push_back(
            client->hostPushEvents([this](const HostPushEvent &event) { pushed(event); }));
        m_subscriptions.push_back(client->onLinkEstablished([this] { refreshAfterHello(); }));
    }

    // The station that runs the host: its open orders are read from the host's store once the
    // event loop runs, and every change is taken as the host commits it. Both happen on this
    // thread in the order the host wrote them, so a change told before the read is in it and
    // one told after it is newer.
    void follow(HostActionServer &server, std::weak_ptr<HostActionService> service,
                const std::shared_ptr<HostLinkClient> &client)
    {
        m_server = &server;
        m_service = service;
        m_subscriptions.push_back(
            server.onCommittedChanges([this](const std::vector<HostPushEvent> &events) {
                pushed(std::span<const HostPushEvent>(events));
            }));
        // Its actions still go over its link; once that has greeted (the merchant known), the
        // floor is read again from the host's store, and the link's banner goes.
        if (client) {
            m_client = client;
            m_subscriptions.push_back(client->onLinkEstablished([this, service] {
                readFromHost(service.lock());
                m_container.notifier(hostLinkDownProvider).floorListed();
            }));
        }
        std::weak_ptr<int> alive = m_alive;
        QTimer::singleShot(0, [this, alive, service] {
            if (!alive.expired())
                readFromHost(service.lock());
        });
    }

    void cancel()
    {
        m_subscriptions.clear();
        m_alive.reset();
        m_redo.stop();
    }

private:
    // A push that did not read leaves its table unknown here: the floor is listed again. One
    // that could not be mirrored is shown all the same, and the database's copy is written again
    // from a listing (mirrorFailed). One that comes while a listing is on its way is laid over
    // the listing when it is newer, and so tried once more.
    void pushed(const HostPushEvent &event)
    {
        if (event.unread) {
            runRefresh(this, m_alive);
            return;
        }
        pushed(std::span<const HostPushEvent>(&event, 1));
    }

    // The host's own changes come together: they are mirrored in one transaction.
    void pushed(std::span<const HostPushEvent> events)
    {
        if (m_refreshes > 0)
            m_pushedDuringRefresh.insert(m_pushedDuringRefresh.end(), events.begin(), events.end());
        try {
            applyHostPushes(m_container, events);
        } catch (const std::exception &e) {
            LiveTickets &live = m_container.notifier(liveTicketsProvider);
            for (const HostPushEvent &event : events)
                applyToLiveTickets(live, event);
            mirrorFailed(pushedTables(events), e);
        }
    }

    // The client database's copy of the open orders missed a write: what a restart with the host
    // away would show is not what the host holds. Until a listing has been written the station
    // says so (hostMirrorBehindProvider), and once the database takes writes again the open
    // orders are listed and written anew.
    void mirrorFailed(const QString &what, const std::exception &e)
    {
        m_container.notifier(hostMirrorBehindProvider).set(true);
        planRedo();
        qCWarning(lcHostLink).noquote()
            << what + " not written to this station's database: " +
                   QString::fromStdString(errorText(e)) +
                   "; the open orders are listed and written again once it takes writes";
    }

    // A listing is in the database: the copy is the host's.
    void mirrored()
    {
        m_redo.stop();
        m_redoes = 0;
        m_container.notifier(hostMirrorBehindProvider).set(false);
    }

    // After the link's first pause, then twice as long each time up to its longest, on the
    // station's clock.
    void planRedo()
    {
        if (m_redo.isActive())
            return;
        startOnClock(m_redo, nullptr, m_container.read(clockSourceProvider),
                     reconnectPauseAfter(m_container.read(hostLinkOptionsProvider), m_redoes++),
                     [this] { redo(); });
    }

    void redo()
    {
        if (!m_container.read(hostMirrorBehindProvider))
            return;
        try {
            if (!takesWrites(repositoryDb(*m_container.read(mirrorStoreProvider)->repository()))) {
                planRedo();
                return;
            }
        } catch (const std::exception &) {
            planRedo();
            return;
        }
        if (std::shared_ptr<HostActionService> service = m_service.lock())
            readFromHost(service);
        else
            runRefresh(this, m_alive);
    }

    // Pushes sent while the link was down are gone for good: after every hello the station asks
    // for the open orders again, on the connection that has just greeted. The host writes that
    // connection in order, so of the pushes that arrive while the listing is on its way only
    // those after its reply are newer than it and laid over it; one before the reply is already
    // in it, and laying it over would roll back what travels without a push (a kitchen mark).
    void refreshAfterHello() { runRefresh(this, m_alive); }

    void readFromHost(const std::shared_ptr<HostActionService> &service)
    {
        const std::int64_t userId = m_container.read(hostLinkUserIdProvider);
        if (userId == 0 || !service)
            return;
        // As OwnHostOrderGateway reads it.
        if (m_server)
            m_server->tellUntoldChanges();
        try {
            takeListing(service->listOpenOrders(userId), userId);
        } catch (const std::exception &e) {
            qCWarning(lcHostLink).noquote()
                << "open orders not read from the host: " + QString::fromStdString(errorText(e));
        }
    }

    // The live tickets and the database's mirror made the listing's.
    void takeListing(const TicketMap &tickets, std::int64_t userId)
    {
        m_container.notifier(liveTicketsProvider).replaceAllTickets(tickets);
        // The database's mirror missed the same pushes: a station started while the host was
        // away shows from it what the host has long settled or voided.
        try {
            mirrorHostListing(m_container, tickets, userId);
        } catch (const std::exception &e) {
            mirrorFailed(QStringLiteral("the listing of the open orders"), e);
            return;
        }
        mirrored();
    }

    static QCoro::Task<void> runRefresh(HostPushListener *self, std::weak_ptr<int> alive)
    {
        ProviderContainer &container = self->m_container;
        const std::int64_t userId = container.read(hostLinkUserIdProvider);
        std::shared_ptr<HostLinkClient> client = self->m_client.lock();
        if (!client)
            co_return;
        if (userId == 0) {
            // No merchant, no orders: nothing on the floor waits for the host.
            container.notifier(hostLinkDownProvider).floorListed();
            co_return;
        }
        ++self->m_refreshes;
        std::optional<OpenOrdersListing> listing;
        std::exception_ptr failure;
        std::optional<QString> refused;
        try {
            listing = co_await client->listOpenOrders(userId);
        } catch (const HostActionException &e) {
            // The host's own words (a floor too large to list): told once, on screen. The link
            // stays, and the listing is asked for again only after the next hello.
            refused = QString::fromStdString(e.message());
        } catch (...) {
            failure = std::current_exception();
        }
        if (alive.expired())
            co_return;
        --self->m_refreshes;
        if (failure) {
            // The floor is not what the host holds: the link goes down (a reply that did not come
            // has taken it down already) and comes back with another listing.
            qCWarning(lcHostLink).noquote()
                << "open orders not listed: " + QString::fromStdString(errorText(failure));
            client->takeLinkDown(QStringLiteral("the open orders were not listed"));
        }
        if (refused) {
            // The link is up and stays: the words say why the floor is not listed, in place of
            // the banner of a link that is down.
            qCWarning(lcHostLink).noquote() << "open orders not listed by the host: " + *refused;
            container.notifier(hostLinkNoticeProvider).tell(*refused);
            if (client->isConnected())
                container.notifier(hostLinkDownProvider).floorListed();
        }
        if (listing) {
            LiveTickets &live = container.notifier(liveTicketsProvider);
            self->takeListing(listing->tickets, userId);
            if (client->isConnected())
                container.notifier(hostLinkDownProvider).floorListed();
            for (const HostPushEvent &event : self->m_pushedDuringRefresh) {
                if (event.arrival <= listing->arrival)
                    continue;
                try {
                    applyHostPush(container, event);
                } catch (const std::exception &e) {
                    applyToLiveTickets(live, event);
                    self->mirrorFailed(pushedTable(event), e);
                }
            }
        }
        if (self->m_refreshes == 0)
            self->m_pushedDuringRefresh.clear();
    }

    ProviderContainer &m_container;
    QPointer<HostActionServer> m_server;
    std::weak_ptr<HostLinkClient> m_client;
    // Set on the station that runs the host: its floor is read from the host's store.
    std::weak_ptr<HostActionService> m_service;
    // Writes the database's copy anew after a write of it failed.
    QTimer m_redo;
    // Redoes planned since the copy was last the host's.
    int m_redoes = 0;
    std::vector<Subscription> m_subscriptions;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    int m_refreshes = 0;
    std::vector<HostPushEvent> m_pushedDuringRefresh;
};

std::shared_ptr<HostOrderGateway>
makeLinkedHostOrderGateway(std::function<std::shared_ptr<HostLinkClient>()> resolve)
{
    return std::make_shared<LinkedHostOrderGateway>(std::move(resolve));
}

const NotifierProvider<HostBaseUrlNotifier> hostBaseUrlProvider("hostBaseUrlProvider", [](Ref &) {
    return std::make_shared<HostBaseUrlNotifier>();
});

const NotifierProvider<HostLinkStoreIdNotifier>
    hostLinkStoreIdProvider("hostLinkStoreIdProvider",
                            [](Ref &) { return std::make_shared<HostLinkStoreIdNotifier>(); });

const NotifierProvider<HostLinkKeyNotifier> hostLinkKeyProvider("hostLinkKeyProvider", [](Ref &) {
    return std::make_shared<HostLinkKeyNotifier>();
});

const Provider<HostLinkOptions> hostLinkOptionsProvider("hostLinkOptionsProvider",
                                                        [](Ref &) { return HostLinkOptions{}; });

namespace {

HostLinkOptions withStation(HostLinkOptions options, std::optional<QString> storeId, QByteArray key,
                            const StationPrefs &prefs)
{
    options.expectedStoreId = std::move(storeId);
    options.storeKey = std::move(key);
    options.deviceNumber = loadOrCreateDeviceNumber(prefs);
    return options;
}

} // namespace

HostLinkOptions stationLinkOptions(ProviderContainer &container)
{
    return withStation(container.read(hostLinkOptionsProvider),
                       container.read(hostLinkStoreIdProvider), container.read(hostLinkKeyProvider),
                       *container.read(stationPrefsProvider));
}

const Provider<std::shared_ptr<HostLinkClient>>
    hostLinkProvider("hostLinkProvider", [](Ref &ref) -> std::shared_ptr<HostLinkClient> {
        ref.watch(hostServiceProvider);
        const std::optional<QString> url = ref.watch(hostBaseUrlProvider);
        if (!url || url->isEmpty())
            return nullptr;
        const HostLinkOptions options =
            withStation(ref.watch(hostLinkOptionsProvider), ref.watch(hostLinkStoreIdProvider),
                        ref.watch(hostLinkKeyProvider), *ref.read(stationPrefsProvider));
        std::shared_ptr<HostLinkClient> client = createHostLinkClient(*url, options);
        ref.onDispose([client] { client->disconnectHostLink(); });
        return client;
    });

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

const NotifierProvider<HostMirrorBehindNotifier>
    hostMirrorBehindProvider("hostMirrorBehindProvider",
                             [](Ref &) { return std::make_shared<HostMirrorBehindNotifier>(); });

const NotifierProvider<HostLinkNoticeNotifier>
    hostLinkNoticeProvider("hostLinkNoticeProvider",
                           [](Ref &) { return std::make_shared<HostLinkNoticeNotifier>(); });

void HostLinkNoticeNotifier::tell(QString text)
{
    const std::uint64_t serial = state() ? state()->serial + 1 : 1;
    setState(HostLinkNotice{serial, std::move(text)});
}

const Provider<std::shared_ptr<HostPushListener>> hostPushListenerProvider(
    "hostPushListenerProvider", [](Ref &ref) -> std::shared_ptr<HostPushListener> {
        ref.watch(hostServiceProvider);
        std::shared_ptr<HostLinkClient> client = ref.watch(hostLinkProvider);
        auto listener = std::make_shared<HostPushListener>(ref.container());
        const HostService &host = readHostService(ref.container());
        if (host.server() && host.actionService())
            listener->follow(*host.server(), host.actionService(), client);
        else if (client)
            listener->listen(client);
        if (!client)
            return listener;
        // Connects now, and again on its own whenever the link goes down.
        auto reconnector = std::make_shared<HostLinkReconnector>(client);
        ref.onDispose([listener, reconnector] {
            listener->cancel();
            reconnector->stop();
        });
        reconnector->start();
        return listener;
    });

std::shared_ptr<HostLinkClient> resolveHostLinkClient(ProviderContainer &container)
{
    if (std::shared_ptr<HostLinkClient> client = container.read(hostLinkProvider))
        return client;
    const std::optional<QString> url = container.read(hostBaseUrlProvider);
    if (url && !url->isEmpty())
        return createHostLinkClient(*url, stationLinkOptions(container));
    throw StateError("主机未就绪");
}

namespace {

void mirrorPush(TableOrderStore &store, const HostPushEvent &event)
{
    if (event.order) {
        store.mirrorOpenTableOrder(event.cashierUid, *event.order, event.userId);
    } else if (event.clearedTableId && store.isTableOpen(*event.clearedTableId, event.userId)) {
        store.clearTableOrder(*event.clearedTableId, event.userId);
    }
}

} // namespace

void applyHostPush(ProviderContainer &container, const HostPushEvent &event)
{
    if (!event.order && !event.clearedTableId)
        return;
    applyHostPushes(container, std::span<const HostPushEvent>(&event, 1));
}

void applyHostPushes(ProviderContainer &container, std::span<const HostPushEvent> events)
{
    TableOrderStore &store = *container.read(mirrorStoreProvider);
    Database &db = repositoryDb(*store.repository());
    MirrorWrites writes(container, db);
    if (events.size() == 1) {
        mirrorPush(store, events.front());
    } else {
        Transaction::run(db, [&] {
            for (const HostPushEvent &event : events)
                mirrorPush(store, event);
        });
    }
    LiveTickets &live = container.notifier(liveTicketsProvider);
    for (const HostPushEvent &event : events)
        applyToLiveTickets(live, event);
}

QCoro::Task<void> refreshHostTickets(ProviderContainer &container)
{
    const std::int64_t userId = container.read(hostLinkUserIdProvider);
    if (userId == 0)
        co_return;
    std::shared_ptr<HostOrderGateway> gateway = container.read(hostGatewayProvider);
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
