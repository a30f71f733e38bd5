#pragma once

// A station's container over a client database in a temporary folder, a manual clock and
// memory preferences, with a scripted gateway in place of the host; and a way to run a
// coroutine to its end that also survives a failing one.

#include "station/account/CurrentCashierUidNotifier.h"
#include "tests/support/TaskSupport.h"
#include "station/account/SessionNotifier.h"
#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/FloorOverlay.h"
#include "station/core/LiveTickets.h"
#include "station/core/PosDatabase.h"
#include "station/core/StationPrefs.h"
#include "station/hostlink/HostOrderGateway.h"
#include "station/platform/AppPaths.h"
#include "station/platform/PreferencesStore.h"
#include "tests/support/TestSupport.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

namespace station::test {

inline constexpr std::int64_t kFrontUser = 7;

// Runs the task to its end; the failure's text form, or "ok".
template <class T> std::string runToEnd(QCoro::Task<T> task)
{
    return failureTextOf(std::move(task)).value_or(std::string("ok"));
}

inline OrderLine cartLine(const char *productId, const char *name, std::int64_t cents, std::int64_t quantity)
{
    OrderLine line;
    line.productId = QString::fromUtf8(productId);
    line.name = QString::fromUtf8(name);
    line.unitPriceCents = cents;
    line.quantity = quantity;
    return line;
}

inline OpenTableOrder ticketOf(const QString &tableId, std::vector<OrderLine> lines, DateTime openedAt,
                               std::int64_t guests = 2)
{
    OpenTableOrder order;
    order.tableId = tableId;
    order.guests = guests;
    order.openedAt = openedAt;
    order.lines = std::move(lines);
    return order;
}

// The host as a script: each call is recorded and answered by the handler (or the defaults:
// the ticket grows by the sent lines; the open orders are `hostTickets`).
class FakeGateway : public HostOrderGateway
{
public:
    std::vector<SubmitOrderRequest> submits;
    int fetches = 0;
    TicketMap hostTickets;
    // Throws to fail the call; return to let the default answer stand.
    std::function<void(const SubmitOrderRequest &)> onSubmit;
    std::function<void()> onFetch;
    DateTime openedAt = DateTime::local(2025, 3, 1, 12, 0);

    QCoro::Task<OpenTableOrder> submitOrder(SubmitOrderRequest request) override
    {
        submits.push_back(request);
        if (onSubmit)
            onSubmit(request);
        OpenTableOrder &ticket = hostTickets[request.tableId];
        if (ticket.tableId.isEmpty()) {
            ticket.tableId = request.tableId;
            ticket.openedAt = openedAt;
            ticket.guests = request.defaultSeats;
        }
        for (const OrderLine &line : request.lines)
            ticket.lines.push_back(line);
        // QCoro moves from an lvalue given to co_return: hand it a copy.
        OpenTableOrder reply = ticket;
        co_return reply;
    }
    QCoro::Task<TicketMap> fetchOpenOrders(std::int64_t) override
    {
        ++fetches;
        if (onFetch)
            onFetch();
        TicketMap reply = hostTickets;
        co_return reply;
    }
    QCoro::Task<void> voidOrder(VoidOrderRequest) override { co_return; }
    QCoro::Task<void> settleOrder(SettleOrderRequest) override { co_return; }
};

// One station: its client database, preferences, clock and (optionally) a fake host.
class StationFixture
{
public:
    explicit StationFixture(std::shared_ptr<HostOrderGateway> gateway = std::make_shared<FakeGateway>(),
                            QString folder = {}, std::vector<ProviderOverride> extra = {})
        : gateway(std::move(gateway))
    {
        root = folder.isEmpty() ? m_dir.path() : folder;
        AppPaths::overrideDirs(root + QStringLiteral("/support"), root + QStringLiteral("/config"));
        database = openDatabases(VavAreDatabaseRole::client);
        AppPaths::clearOverride();
        std::vector<ProviderOverride> overrides{
            posDatabaseProvider.overrideWithValue(database),
            sharedPreferencesProvider.overrideWithValue(prefs),
            clockSourceProvider.overrideWithValue(clock),
        };
        if (this->gateway)
            overrides.push_back(hostGatewayProvider.overrideWithValue(this->gateway));
        for (ProviderOverride &o : extra)
            overrides.push_back(std::move(o));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        container->notifier(currentUserIdProvider).set(kFrontUser);
        container->notifier(currentCashierUidProvider).set(12);
    }
    ~StationFixture()
    {
        container.reset();
        closePosDatabase(*database);
    }

    FakeGateway &fake() { return static_cast<FakeGateway &>(*gateway); }
    LiveTickets &tickets() { return container->notifier(liveTicketsProvider); }
    Database &db() { return posDbHandle(*database); }

    QTemporaryDir m_dir;
    QString root;
    std::shared_ptr<HostOrderGateway> gateway;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(DateTime::local(2025, 3, 1, 12, 30));
    std::shared_ptr<PreferencesStore> prefs = std::make_shared<MemoryPreferencesStore>();
    PosDatabasePtr database;
    std::unique_ptr<ProviderContainer> container;
};

inline FloorSnapshot twoAreaFloor()
{
    FloorSnapshot floor;
    floor.areas = {{QStringLiteral("a1"), QStringLiteral("大厅")}, {QStringLiteral("a2"), QStringLiteral("包间")}};
    floor.tables = {
        {QStringLiteral("t1"), QStringLiteral("a1"), QStringLiteral("A1"), 4},
        {QStringLiteral("t2"), QStringLiteral("a1"), QStringLiteral("A2"), 2},
        {QStringLiteral("t3"), QStringLiteral("a2"), QStringLiteral("V1"), 10},
    };
    return floor;
}

} // namespace station::test
