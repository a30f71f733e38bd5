// The checkout after a year of service. The settle road, from confirm to the written ticket,
// stands beside a bare host round trip (the same settle action) plus one transaction that writes
// the same ticket rows (goal: ratio at most 1.5, at 0, 10,000 and 100,000 stored tickets: the
// argument). The ticket book's load stands beside the same two queries it runs, with the same
// joins and columns read, and nothing built from them (goal: ratio at most 2, at 10,000 and
// 100,000 stored tickets). A sale put in front of the ticket book costs the same at every
// length of the book.

#include "station/account/CurrentCashierUidNotifier.h"
#include "station/account/SessionNotifier.h"
#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Formatting.h"
#include "station/core/LiveTickets.h"
#include "station/core/SaleTicketReader.h"
#include "station/core/Sqlite.h"
#include "station/front/OrderSubmission.h"
#include "station/front/SettleRoad.h"
#include "station/front/TicketBook.h"
#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostBaseUrlNotifier.h"
#include "station/hostlink/HostLinkKeyNotifier.h"
#include "station/hostlink/HostLinkStoreIdNotifier.h"
#include "station/hostlink/HostOrderGateway.h"
#include "station/platform/AppPaths.h"
#include "station/platform/PreferencesStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>

#include <time.h>

using namespace station;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kUser = 7;
constexpr int kLines = 6;
constexpr int kSeededLines = 4;

// Runs the task to its end on this thread's event loop (a benchmark has no other caller).
// The process's CPU time: the host answers on the same thread, so this is both ends' work, and
// what the wall time has beyond it is waiting (the disk's flushes, the loopback).
std::chrono::nanoseconds cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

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

constexpr const char *kTicketInsert =
    "INSERT INTO ticket (uId, ticketNo, userId, deliveryId, sn, tabletNO, datetime, totalAmount, "
    "totalProfit, discount, rounding, payMethod, reversed, locked, refund, cashierId, "
    "customerPoint, customerMoney, customerNumber, customer, takeMoney, changeMoney, taxFee, "
    "serviceFee, alreadyCalculatePointToMoney, sentState, reveredSentState, printState, remark, "
    "webOrderNO, peoples, isHangOrder, tableUId, shippingFee, tags, saleGuiderList, orderSource, "
    "depositRefund, DiscountAmountWithRounding) VALUES (?, ?, ?, 0, ?, 'dev', ?, ?, 0, 1, 0, "
    "'Card', 0, 0, 0, 12, 0, 0, NULL, NULL, ?, 0, ?, 0, 0, 0, 0, 0, NULL, NULL, 2, 0, ?, 0, ?, "
    "NULL, 'catering', 0, 0)";
constexpr const char *kItemInsert =
    "INSERT INTO ticketItem (uId, userId, name, barcode, buyPrice, sellPrice, realPrice, "
    "customerPrice, quantity, discount, datetime, customerDiscount, isCustomerDiscount, "
    "totalAmount, totalProfit, ticketUId, productUId, saleGuiderList, guiderUId, guiderUidList, "
    "promotionRuleUId, remark, isRefund, groupUId, productAttribute, customerPassProductCost, "
    "passProductUseTime, discountTypes, sellPriceWithoutTax, taxFee) VALUES (?, ?, ?, '', 0, ?, "
    "?, ?, ?, 1, ?, 1, 0, ?, 0, ?, ?, NULL, NULL, NULL, 0, NULL, 0, 0, NULL, 0, 0, NULL, ?, ?)";
constexpr const char *kPaymentInsert =
    "INSERT INTO ticketPayment (uid, ticketUId, payMethod, payMethodCode, amount, "
    "paymentDiscountAmount, localOrderNo, externalOrderNo, PaymentId, couponFee, paymentContent, "
    "paySellingPrice, additionalRateDiscountAmount) VALUES (?, ?, 'Card', 3, ?, 0, NULL, NULL, "
    "NULL, 0, NULL, ?, 0)";

// The rows of one ticket as the writer makes them, with nothing derived: no number, key or rate
// is looked up.
void insertTicketRows(Database &db, std::int64_t uid, std::int64_t number, const QString &datetime,
                      int lines)
{
    const double total = 4.5 * lines;
    db.prepare(kTicketInsert)
        .bindAll(uid, QString::number(number), kUser,
                 QStringLiteral("KAV-202503-Nº %1").arg(number, 7, 10, QLatin1Char('0')), datetime,
                 total, total, 0.41 * lines, std::int64_t(1000 + number % 300),
                 QStringLiteral("{\"tableName\":\"A1\",\"settleKey\":\"%1@1740826800\"}").arg(uid))
        .run();
    Statement item = db.prepare(kItemInsert);
    for (int i = 1; i <= lines; ++i) {
        item.reset();
        item.bindAll(uid * 1000 + i, kUser, QStringLiteral("菜品%1").arg(i), 4.5, 4.5, 4.5, 1.0,
                     datetime, 4.5, uid, std::int64_t(10 + i), 4.09, 0.41)
            .run();
    }
    db.prepare(kPaymentInsert).bindAll(uid, uid, total, total).run();
}

// A year of sales written before the run, in one transaction, a minute apart.
void seedTickets(Database &db, std::int64_t count)
{
    Transaction tx(db);
    const DateTime start = DateTime::local(2024, 1, 1);
    for (std::int64_t n = 1; n <= count; ++n)
        insertTicketRows(db, n, 1000 + n, fromStd(formatLocalTimestamp(start.addSeconds(n * 60))),
                         kSeededLines);
    tx.commit();
}

struct Store
{
    explicit Store(std::int64_t storedTickets)
    {
        AppPaths::overrideDirs(dir.filePath("host/support"), dir.filePath("host/config"));
        hostDb = openDatabases(VavAreDatabaseRole::host);
        AppPaths::overrideDirs(dir.filePath("station/support"), dir.filePath("station/config"));
        clientDb = openDatabases(VavAreDatabaseRole::client);
        AppPaths::clearOverride();
        seedTickets(posDbHandle(*clientDb), storedTickets);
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
        for (int i = 0; i < kLines; ++i)
            lines.push_back(
                {QString::number(10 + i), QStringLiteral("菜品%1").arg(i), 450 + i, 1 + i % 2});
        drive(
            submitCartOrder(*container, container->notifier(liveTicketsProvider), lines, tableId));
    }
    void settle(const QString &tableId)
    {
        const std::int64_t payable = container->read(tableTicketProvider(tableId))->subtotalCents();
        drive(settleTable(*container, QStringLiteral("card"), payable, payable, std::nullopt,
                          tableId));
    }

    QTemporaryDir dir;
    PosDatabasePtr hostDb;
    PosDatabasePtr clientDb;
    std::shared_ptr<HostActionService> service;
    std::unique_ptr<HostActionServer> server;
    std::unique_ptr<ProviderContainer> container;
};

// The bare reference: the host's settle of the same order, then the same three kinds of row in
// one transaction.
void bareSettleAndWrite(Store &store, const QString &tableId, std::int64_t uid, std::int64_t number)
{
    const OpenTableOrder order = *store.container->read(tableTicketProvider(tableId));
    SettleOrderRequest request;
    request.cashierUid = 12;
    request.deviceId = QStringLiteral("dev");
    request.openedAt = fromStd(order.openedAt.toIsoText());
    request.tableId = tableId;
    request.userId = kUser;
    request.payMethod = SalePayMethod::card;
    request.payableCents = order.subtotalCents();
    request.receivedCents = order.subtotalCents();
    request.requestId = QStringLiteral("bare-%1").arg(uid);
    drive(store.container->read(hostGatewayProvider)->settleOrder(request));
    Database &db = posDbHandle(*store.clientDb);
    Transaction tx(db);
    insertTicketRows(db, uid, number, QStringLiteral("2025-03-01T12:00:00"), kLines);
    tx.commit();
}

void BM_SettleRoadAgainstRoundTripAndBareWrite(benchmark::State &state)
{
    const std::int64_t stored = state.range(0);
    Store store(stored);
    // A table per settle: an occupancy is named to the second, and a table opened again within
    // the same second would count as the one already settled.
    int next = 0;
    auto nextTable = [&next] { return QString::number(1000 + next++); };
    // The first settle loads the ticket book; the bare uIds stay far below the writer's, which
    // come from the clock.
    const QString first = nextTable();
    store.openTable(first);
    store.settle(first);
    std::int64_t bareUid = stored + 1;
    std::chrono::nanoseconds road{0};
    std::chrono::nanoseconds baseline{0};
    std::chrono::nanoseconds roadCpu{0};
    std::chrono::nanoseconds baselineCpu{0};
    for (auto _ : state) {
        QString table = nextTable();
        store.openTable(table);
        auto t0 = Clock::now();
        auto c0 = cpuNow();
        store.settle(table);
        road += Clock::now() - t0;
        roadCpu += cpuNow() - c0;

        table = nextTable();
        store.openTable(table);
        t0 = Clock::now();
        c0 = cpuNow();
        bareSettleAndWrite(store, table, bareUid, 1000000 + bareUid);
        baseline += Clock::now() - t0;
        baselineCpu += cpuNow() - c0;
        ++bareUid;
        store.container->notifier(liveTicketsProvider).removeTicket(table);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["stored_tickets"] = static_cast<double>(stored);
    state.counters["road_us"] = std::chrono::duration<double, std::micro>(road).count() / n;
    state.counters["baseline_us"] = std::chrono::duration<double, std::micro>(baseline).count() / n;
    state.counters["road_cpu_us"] = std::chrono::duration<double, std::micro>(roadCpu).count() / n;
    state.counters["baseline_cpu_us"] =
        std::chrono::duration<double, std::micro>(baselineCpu).count() / n;
    state.counters["ratio"] =
        static_cast<double>(road.count()) / static_cast<double>(baseline.count());
    state.counters["goal"] = 1.5;
}
BENCHMARK(BM_SettleRoadAgainstRoundTripAndBareWrite)
    ->ArgName("stored_tickets")
    ->Arg(0)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

constexpr const char *kFairTicketQuery =
    "SELECT t.uId, t.ticketNo, t.sn, t.datetime, t.tableUId, t.peoples, t.payMethod, "
    "t.totalAmount, t.takeMoney, t.changeMoney, t.remark, t.tags, t.refund, t.reversed, "
    "c.name AS cashierName, rt.name AS tableName FROM ticket t "
    "LEFT JOIN cashier c ON c.uId = t.cashierId "
    "LEFT JOIN restaurantTable rt ON rt.uId = t.tableUId "
    "WHERE t.userId = ? ORDER BY t.datetime DESC, t.uId DESC LIMIT ?";

// Every column of every row, as the values SQLite holds.
std::int64_t readAll(Statement &q)
{
    std::int64_t rows = 0;
    const int columns = q.columnCount();
    while (q.step()) {
        for (int c = 0; c < columns; ++c)
            benchmark::DoNotOptimize(q.valueAt(c));
        ++rows;
    }
    return rows;
}

// The book's two queries with nothing built from their rows: the tickets, then the items of
// exactly those tickets.
std::int64_t fairBookQueries(Database &db)
{
    Statement tickets = db.prepare(kFairTicketQuery);
    tickets.bindAll(kUser, kRecentTicketLimit);
    std::vector<SqlValue> uids;
    while (tickets.step()) {
        uids.push_back(tickets.valueAt(0));
        for (int c = 1; c < tickets.columnCount(); ++c)
            benchmark::DoNotOptimize(tickets.valueAt(c));
    }
    std::string sql = "SELECT ti.ticketUId, ti.productUId, ti.name, ti.sellPrice, ti.realPrice, "
                      "ti.quantity, ti.taxFee, p.tax AS productTax FROM ticketItem ti "
                      "LEFT JOIN product p ON p.uId = ti.productUId WHERE ti.ticketUId IN (";
    for (std::size_t i = 0; i < uids.size(); ++i)
        sql += i == 0 ? "?" : ", ?";
    sql += ") ORDER BY ti.uId";
    Statement items = db.prepare(sql);
    for (std::size_t i = 0; i < uids.size(); ++i)
        items.bind(static_cast<int>(i + 1), uids[i]);
    return static_cast<std::int64_t>(uids.size()) + readAll(items);
}

void BM_TicketBookLoadAgainstItsQueries(benchmark::State &state)
{
    const std::int64_t stored = state.range(0);
    Store store(stored);
    Database &db = posDbHandle(*store.clientDb);
    PosRepository repo(store.clientDb);
    std::chrono::nanoseconds book{0};
    std::chrono::nanoseconds query{0};
    std::size_t loaded = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const std::vector<SaleTicket> tickets = loadRecentTickets(repo, kUser);
        book += Clock::now() - t0;
        loaded = tickets.size();
        t0 = Clock::now();
        benchmark::DoNotOptimize(fairBookQueries(db));
        query += Clock::now() - t0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["stored_tickets"] = static_cast<double>(stored);
    state.counters["book_tickets"] = static_cast<double>(loaded);
    state.counters["book_us"] = std::chrono::duration<double, std::micro>(book).count() / n;
    state.counters["queries_us"] = std::chrono::duration<double, std::micro>(query).count() / n;
    state.counters["ratio"] =
        static_cast<double>(book.count()) / static_cast<double>(query.count());
    state.counters["goal"] = 2.0;
}
BENCHMARK(BM_TicketBookLoadAgainstItsQueries)
    ->ArgName("stored_tickets")
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

// One sale put in front of a book of the argument's length.
void BM_TicketBookPutFirst(benchmark::State &state)
{
    std::vector<SaleTicket> tickets;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        SaleTicket t;
        t.id = QString::number(i);
        t.number = 1000 + i;
        t.tableLabel = QStringLiteral("A1");
        for (int l = 0; l < kLines; ++l)
            t.lines.push_back({QString::number(10 + l), QStringLiteral("菜品%1").arg(l), 450, 1,
                               Num::integer(10), 41});
        tickets.push_back(std::move(t));
    }
    TicketBook book(std::move(tickets));
    SaleTicket sale = book.state().front();
    std::int64_t next = state.range(0);
    for (auto _ : state) {
        sale.id = QString::number(next++);
        book.putFirst(sale);
    }
    state.counters["book_tickets"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_TicketBookPutFirst)->ArgName("book_tickets")->Arg(500)->Arg(10000)->Iterations(5000);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
