#include "station/hostlink/HostPushListener.h"

#include "station/core/ClockProviders.h"
#include "station/core/ClockTimer.h"
#include "station/core/Errors.h"
#include "station/core/LiveTickets.h"
#include "station/core/MerchantUserId.h"
#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/HostActionService.h"
#include "station/hostlink/HostLinkLogging.h"
#include "station/hostlink/HostLinkNotice.h"
#include "station/hostlink/HostLinkOptionsProvider.h"
#include "station/hostlink/HostLinkProvider.h"
#include "station/hostlink/HostLinkDownNotifier.h"
#include "station/hostlink/HostLinkReconnector.h"
#include "station/hostlink/HostMirrorBehindNotifier.h"
#include "station/hostlink/HostOrderMirror.h"
#include "station/hostlink/HostService.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace station {

namespace {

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
        m_writeCommitted.setSingleShot(true);
    }
    ~HostPushListener() { stop(); }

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
        m_subscriptions.push_back(server.onCommittedChanges(
            [this](const std::vector<HostPushEvent> &events) { committed(events); }));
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

    // What it kept to write is written first.
    void cancel()
    {
        writeCommitted();
        stop();
    }

private:
    void stop()
    {
        m_subscriptions.clear();
        m_alive.reset();
        m_redo.stop();
        m_writeCommitted.stop();
    }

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

    // The host's changes, as it commits them on this station: on screen at once. The client
    // database's copy of them is a cache here, made again from the host's store after every
    // hello, so it is written off the actions' path: every table as it last was, all in one
    // transaction, the host service's mirrorWritePause after the first change not yet written,
    // and when the listener ends. A table cleared and opened again in that time is written
    // cleared first, so that its copy is the new order and not the old one's.
    void committed(std::span<const HostPushEvent> events)
    {
        if (m_refreshes > 0)
            m_pushedDuringRefresh.insert(m_pushedDuringRefresh.end(), events.begin(), events.end());
        LiveTickets &live = m_container.notifier(liveTicketsProvider);
        for (const HostPushEvent &event : events) {
            applyToLiveTickets(live, event);
            if (!event.order && !event.clearedTableId)
                continue;
            const QString &table = event.order ? event.order->tableId : *event.clearedTableId;
            std::vector<HostPushEvent> &unwritten = m_unwritten[{event.userId, table}];
            if (event.order && !unwritten.empty() && unwritten.back().order)
                unwritten.pop_back();
            else if (!event.order)
                unwritten.clear();
            unwritten.push_back(event);
        }
        if (!m_unwritten.empty() && !m_writeCommitted.isActive())
            startOnClock(m_writeCommitted, nullptr, m_container.read(clockSourceProvider),
                         readHostService(m_container).mirrorWritePause,
                         [this] { writeCommitted(); });
    }

    void writeCommitted()
    {
        m_writeCommitted.stop();
        if (m_unwritten.empty())
            return;
        std::vector<HostPushEvent> events;
        for (auto &[table, unwritten] : std::exchange(m_unwritten, {}))
            std::move(unwritten.begin(), unwritten.end(), std::back_inserter(events));
        try {
            mirrorHostPushes(m_container, events);
        } catch (const std::exception &e) {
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
        const std::chrono::milliseconds wait = planRedo();
        qCWarning(lcHostLink).noquote()
            << what + " not written to this station's database: " +
                   QString::fromStdString(errorText(e)) +
                   QStringLiteral("; the open orders are listed and written again in %1 ms")
                       .arg(wait.count());
    }

    // A listing is in the database: the copy is the host's.
    void mirrored()
    {
        m_redo.stop();
        m_redoes = 0;
        m_container.notifier(hostMirrorBehindProvider).set(false);
    }

    // After the link's first pause, then twice as long each time up to its longest, on the
    // station's clock. The wait until the redo, planned now or before.
    std::chrono::milliseconds planRedo()
    {
        const std::shared_ptr<Clock> clock = m_container.read(clockSourceProvider);
        if (!m_redo.isActive()) {
            const std::chrono::milliseconds pause =
                reconnectPauseAfter(m_container.read(hostLinkOptionsProvider), m_redoes++);
            m_redoDue = clock->now().addMicroseconds(pause.count() * 1000);
            startOnClock(m_redo, nullptr, clock, pause, [this] { redo(); });
        }
        const std::int64_t left =
            m_redoDue.microsecondsSinceEpoch() - clock->now().microsecondsSinceEpoch();
        return std::chrono::milliseconds(std::max<std::int64_t>(0, left / 1000));
    }

    void redo()
    {
        if (!m_container.read(hostMirrorBehindProvider))
            return;
        std::optional<std::string> refusal;
        try {
            refusal = mirrorWriteRefusal(m_container);
        } catch (const std::exception &e) {
            refusal = errorText(e);
        }
        if (refusal) {
            const std::chrono::milliseconds wait = planRedo();
            qCWarning(lcHostLink).noquote()
                << QStringLiteral(
                       "the open orders still not written to this station's database: ") +
                       QString::fromStdString(*refusal) +
                       QStringLiteral("; listed and written again in %1 ms").arg(wait.count());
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
    // in it, and laying it over would roll back what came after it.
    void refreshAfterHello() { runRefresh(this, m_alive); }

    void readFromHost(const std::shared_ptr<HostActionService> &service)
    {
        const std::int64_t userId = m_container.read(hostLinkUserIdProvider);
        if (userId == 0 || !service)
            return;
        // As OwnHostOrderGateway (HostOrderGateway.cpp) reads it.
        if (m_server)
            m_server->tellUntoldChanges();
        try {
            TicketMap tickets = service->listOpenOrders(userId);
            // Read after every change was told: nothing kept to be written is newer.
            m_unwritten.clear();
            m_writeCommitted.stop();
            takeListing(tickets, userId);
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
    // When the redo planned is due, on the station's clock.
    DateTime m_redoDue;
    // The host's changes on this station not yet in the database's copy, by merchant and table.
    std::map<std::pair<std::int64_t, QString>, std::vector<HostPushEvent>> m_unwritten;
    QTimer m_writeCommitted;
    // Redoes planned since the copy was last the host's.
    int m_redoes = 0;
    std::vector<Subscription> m_subscriptions;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    int m_refreshes = 0;
    std::vector<HostPushEvent> m_pushedDuringRefresh;
};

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
        if (!client) {
            ref.onDispose([listener] { listener->cancel(); });
            return listener;
        }
        // Connects now, and again on its own whenever the link goes down.
        auto reconnector = std::make_shared<HostLinkReconnector>(client);
        ref.onDispose([listener, reconnector] {
            listener->cancel();
            reconnector->stop();
        });
        reconnector->start();
        return listener;
    });

} // namespace station
