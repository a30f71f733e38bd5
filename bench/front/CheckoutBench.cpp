// The checkout under load. The settle road, from confirm to the written ticket, stands beside a
// bare host round trip (the same settle action) plus one transaction that writes the same ticket
// rows (goal: ratio at most 1.5). The ticket book's load from 10,000 stored tickets stands beside
// one query that reads the same rows (goal: ratio at most 2).

#include "station/account/SessionNotifier.h"
#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/LiveTickets.h"
#include "station/core/SaleTicketReader.h"
#include "station/core/Sqlite.h"
#include "station/front/OrderSubmission.h"
#include "station/front/SettleRoad.h"
#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostOrderGateway.h"
#include "station/platform/AppPaths.h"
#include "station/platform/PreferencesStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>

using namespace station;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kUser = 7;

// Runs the task to its end on this thread's event loop (a benchmark has no other caller).
template <class T> void drive(QCoro::Task<T> task)
{
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", errorText(e).c_str());
        }
        done = true;
    };
    QCoro::Task<void> running = runner();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct Store
{
    Store()
    {
        AppPaths::overrideDirs(dir.filePath("host/support"), dir.filePath("host/config"));
        hostDb = openDatabases(VavAreDatabaseRole::host);
        AppPaths::overrideDirs(dir.filePath("station/support"), dir.filePath("station/config"));
        clientDb = openDatabases(VavAreDatabaseRole::client);
        AppPaths::clearOverride();
        service = std::make_shared<HostActionService>(std::make_shared<PosRepository>(hostDb));
        HostServerOptions options;
        options.bindHost = QHostAddress::LocalHost;
        options.preferredPort = 0;
        options.portAttempts = 1;
        server = std::make_unique<HostActionServer>(
            [](OrderPlacedEvent) -> QCoro::Task<void> { co_return; }, QStringLiteral("7"),
            QStringLiteral("店"), service, kUser, QByteArray(kStoreKeyBytes, 'b'), options);
        server->bindHostServer();
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            posDatabaseProvider.overrideWithValue(clientDb),
            sharedPreferencesProvider.overrideWithValue(std::make_shared<MemoryPreferencesStore>()),
        });
        container->notifier(currentUserIdProvider).set(kUser);
        container->notifier(currentCashierUidProvider).set(12);
        container->notifier(hostLinkStoreIdProvider).set(QStringLiteral("7"));
        container->notifier(hostLinkKeyProvider).set(QByteArray(kStoreKeyBytes, 'b'));
        container->notifier(hostBaseUrlProvider)
            .set(QStringLiteral("http://127.0.0.1:%1").arg(server->boundPort()));
    }
    ~Store()
    {
        container.reset();
        server.reset();
        closePosDatabase(*clientDb);
        closePosDatabase(*hostDb);
    }
    void openTable(const QString &tableId)
    {
        std::vector<OrderLine> lines;
        for (int i = 0; i < 6; ++i)
            lines.push_back(
                {QString::number(10 + i), QStringLiteral("菜品%1").arg(i), 450 + i, 1 + i % 2});
        drive(
            submitCartOrder(*container, container->notifier(liveTicketsProvider), lines, tableId));
    }

    QTemporaryDir dir;
    PosDatabasePtr hostDb;
    PosDatabasePtr clientDb;
    std::shared_ptr<HostActionService> service;
    std::unique_ptr<HostActionServer> server;
    std::unique_ptr<ProviderContainer> container;
};

// The same three kinds of row the writer makes, in one transaction, with nothing derived.
void bareTicketWrite(Database &db, std::int64_t uid, int lines)
{
    Transaction tx(db);
    db.prepare(
          "INSERT INTO ticket (uId, ticketNo, userId, totalAmount, tags) VALUES (?, ?, ?, ?, ?)")
        .bindAll(uid, QString::number(uid), kUser, 18.5, QStringLiteral("{\"tableName\":\"x\"}"))
        .run();
    Statement item =
        db.prepare("INSERT INTO ticketItem (uId, ticketUId, productUId, name, sellPrice, quantity, "
                   "taxFee) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (int i = 1; i <= lines; ++i) {
        item.reset();
        item.bindAll(uid * 1000 + i, uid, std::int64_t(10 + i), QStringLiteral("菜品"), 4.5, 1.0,
                     0.41)
            .run();
    }
    db.prepare(
          "INSERT INTO ticketPayment (uid, ticketUId, payMethod, amount) VALUES (?, ?, 'Card', ?)")
        .bindAll(uid, uid, 18.5)
        .run();
    tx.commit();
}

void BM_SettleRoadAgainstRoundTripAndBareWrite(benchmark::State &state)
{
    Store store;
    // A table per settle: an occupancy is named to the second, and a table opened again within
    // the same second would count as the one already settled.
    int next = 0;
    std::chrono::nanoseconds road{0};
    std::chrono::nanoseconds baseline{0};
    std::int64_t bareUid = 1;
    for (auto _ : state) {
        QString table = QString::number(1000 + next++);
        store.openTable(table);
        const std::int64_t payable =
            store.container->read(tableTicketProvider(table))->subtotalCents();
        auto t0 = Clock::now();
        drive(settleTable(*store.container, QStringLiteral("card"), payable, payable, std::nullopt,
                          table));
        road += Clock::now() - t0;

        table = QString::number(1000 + next++);
        store.openTable(table);
        SettleOrderRequest request;
        request.tableId = table;
        request.userId = kUser;
        request.payMethod = QStringLiteral("card");
        request.payableCents = payable;
        request.receivedCents = payable;
        request.requestId = QStringLiteral("bare-%1").arg(bareUid);
        t0 = Clock::now();
        drive(store.container->read(hostGatewayProvider)->settleOrder(request));
        bareTicketWrite(posDbHandle(*store.clientDb), bareUid++, 6);
        baseline += Clock::now() - t0;
        store.container->notifier(liveTicketsProvider).removeTicket(table);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["road_us"] = std::chrono::duration<double, std::micro>(road).count() / n;
    state.counters["baseline_us"] = std::chrono::duration<double, std::micro>(baseline).count() / n;
    state.counters["ratio"] =
        static_cast<double>(road.count()) / static_cast<double>(baseline.count());
    state.counters["goal"] = 1.5;
}
BENCHMARK(BM_SettleRoadAgainstRoundTripAndBareWrite)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

void BM_TicketBookLoadAgainstOneQuery(benchmark::State &state)
{
    Store store;
    Database &db = posDbHandle(*store.clientDb);
    {
        Transaction tx(db);
        Statement t = db.prepare(
            "INSERT INTO ticket (uId, ticketNo, userId, sn, datetime, payMethod, totalAmount, "
            "tags, peoples) VALUES (?, ?, ?, ?, ?, 'Card', 18.5, ?, 2)");
        Statement i = db.prepare(
            "INSERT INTO ticketItem (uId, ticketUId, productUId, name, sellPrice, realPrice, "
            "quantity, taxFee) VALUES (?, ?, ?, '菜品', 4.5, 4.5, 2, 0.82)");
        for (std::int64_t n = 1; n <= 10000; ++n) {
            const DateTime when = DateTime::local(2025, 1, 1).addSeconds(n * 60);
            t.reset();
            t.bindAll(n, QString::number(1000 + n), kUser, QStringLiteral("KAV"),
                      fromStd(formatLocalTimestamp(when)), QStringLiteral("{\"tableName\":\"A1\"}"))
                .run();
            for (std::int64_t k = 1; k <= 3; ++k) {
                i.reset();
                i.bindAll(n * 1000 + k, n, 10 + k).run();
            }
        }
        tx.commit();
    }
    PosRepository repo(store.clientDb);
    std::chrono::nanoseconds book{0};
    std::chrono::nanoseconds query{0};
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(loadRecentTickets(repo, kUser));
        book += Clock::now() - t0;
        t0 = Clock::now();
        Statement q = db.prepare("SELECT t.uId, t.ticketNo, t.sn, t.datetime, t.tableUId, "
                                 "t.peoples, t.payMethod, t.totalAmount, "
                                 "t.tags, t.refund, t.reversed, ti.productUId, ti.name, "
                                 "ti.sellPrice, ti.realPrice, ti.quantity, "
                                 "ti.taxFee FROM (SELECT * FROM ticket WHERE userId = ? ORDER BY "
                                 "datetime DESC, uId DESC LIMIT 500) t "
                                 "LEFT JOIN ticketItem ti ON ti.ticketUId = t.uId ORDER BY "
                                 "t.datetime DESC, t.uId DESC, ti.uId");
        q.bindAll(kUser);
        std::int64_t rows = 0;
        while (q.step()) {
            benchmark::DoNotOptimize(q.textAt(12));
            ++rows;
        }
        benchmark::DoNotOptimize(rows);
        query += Clock::now() - t0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["book_us"] = std::chrono::duration<double, std::micro>(book).count() / n;
    state.counters["one_query_us"] = std::chrono::duration<double, std::micro>(query).count() / n;
    state.counters["ratio"] =
        static_cast<double>(book.count()) / static_cast<double>(query.count());
    state.counters["goal"] = 2.0;
}
BENCHMARK(BM_TicketBookLoadAgainstOneQuery)->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
