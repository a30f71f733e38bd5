#include "station/hostlink/HostOrderMirror.h"

#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/LiveTickets.h"
#include "station/core/Sqlite.h"
#include "station/hostlink/HostService.h"
#include "station/hostlink/TableOrderStore.h"

#include <optional>

namespace station {

namespace {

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

// Why a write would not go through now, none when it would: while another connection holds the
// database's write lock, taking it fails at once.
std::optional<std::string> writeRefusal(Database &db)
{
    try {
        Transaction probe(db, Transaction::Mode::immediate);
        return std::nullopt;
    } catch (const SqliteError &e) {
        return errorText(e);
    }
}

void mirrorPush(TableOrderStore &store, const HostPushEvent &event)
{
    if (event.order) {
        store.mirrorOpenTableOrder(event.cashierUid, *event.order, event.userId);
    } else if (event.clearedTableId && store.isTableOpen(*event.clearedTableId, event.userId)) {
        store.clearTableOrder(*event.clearedTableId, event.userId);
    }
}

} // namespace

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
        tickets.removeTicket(*event.clearedTableId,
                             event.voided ? TicketEnd::voided : TicketEnd::settled);
}

std::optional<std::string> mirrorWriteRefusal(ProviderContainer &container)
{
    return writeRefusal(repositoryDb(*container.read(mirrorStoreProvider)->repository()));
}

void applyHostPush(ProviderContainer &container, const HostPushEvent &event)
{
    if (!event.order && !event.clearedTableId)
        return;
    applyHostPushes(container, std::span<const HostPushEvent>(&event, 1));
}

void mirrorHostPushes(ProviderContainer &container, std::span<const HostPushEvent> events)
{
    if (events.empty())
        return;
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
}

void applyHostPushes(ProviderContainer &container, std::span<const HostPushEvent> events)
{
    mirrorHostPushes(container, events);
    LiveTickets &live = container.notifier(liveTicketsProvider);
    for (const HostPushEvent &event : events)
        applyToLiveTickets(live, event);
}

} // namespace station
