// One placement of 8 lines for 3 network printers, from the host's order-placed hook to the last
// byte received by the fake printers (planning, rendering, three TCP sends, the marking of the
// lines), against bare socket writes of the same bytes to the same printers: connect, write,
// close, one ticket after another. The goal is the road within twice the bare writes plus one
// loopback round trip.
//
// Beside it, the same placement with one of the three printers never accepting a connection:
// the bar's ticket, which the dead printer has nothing to do with, is to reach its last byte
// within twice the time it takes with every printer alive. Both report; neither fails on a slow
// result.

#include "bench/support/EventLoopSupport.h"
#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/StationPrefs.h"
#include "station/hostlink/KitchenPrintHook.h"
#include "station/platform/AppPaths.h"
#include "station/printing/KitchenPrintConfigNotifier.h"
#include "station/printing/KitchenTicketLayout.h"
#include "station/printing/PrintDataReader.h"
#include "station/printing/StationKitchenPrintService.h"
#include "tests/support/FakeEscPosPrinter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace station;
using station::bench::spinUntil;
using station::test::FakeEscPosPrinter;

namespace {

using Steady = std::chrono::steady_clock;

double seconds(Steady::duration d)
{
    return std::chrono::duration<double>(d).count();
}

const char16_t *const kNames[] = {u"宫保鸡丁",          u"鱼香肉丝配米饭", u"Paella valenciana",
                                  u"Café con leche",    u"酸辣汤",         u"水煮牛肉",
                                  u"Tortilla española", u"小笼包"};
const char *const kPrinters[] = {"热菜", "凉菜", "吧台"};

struct Road
{
    QTemporaryDir dir;
    PosDatabasePtr client;
    PosDatabasePtr host;
    std::array<std::unique_ptr<FakeEscPosPrinter>, 3> printers;
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<HostActionService> actions;
    OrderPlacedEvent event;
    std::vector<QByteArray> tickets; // in sending order
    std::vector<int> ticketPorts;

    explicit Road(std::optional<PrintTransportOptions> transportOptions = std::nullopt)
    {
        AppPaths::overrideDirs(dir.filePath("support"), dir.filePath("config"));
        client = openDatabases(VavAreDatabaseRole::client);
        host = openDatabases(VavAreDatabaseRole::host);
        Statement product = posDbHandle(*client).prepare(
            "INSERT INTO product (uId, name, printer, nameKitchenPrint) VALUES (?, ?, ?, 1)");
        std::vector<OrderLine> lines;
        for (int i = 0; i < 8; ++i) {
            const QString name = QString::fromUtf16(kNames[i]);
            product.bindAll(std::int64_t(100 + i), name, QString::fromUtf8(kPrinters[i % 3]));
            product.run();
            product.reset();
            OrderLine line;
            line.productId = QString::number(100 + i);
            line.name = name;
            line.unitPriceCents = 1000;
            line.quantity = 1 + i % 3;
            lines.push_back(line);
        }
        std::vector<ProviderOverride> overrides{
            sharedPreferencesProvider.overrideWithValue(std::make_shared<MemoryPreferencesStore>()),
            posDatabaseProvider.overrideWithValue(client),
            kitchenPrintServiceOverride(),
        };
        if (transportOptions)
            overrides.push_back(printTransportOptionsProvider.overrideWithValue(*transportOptions));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        for (int p = 0; p < 3; ++p) {
            printers[p] = std::make_unique<FakeEscPosPrinter>();
            setTarget(p, printers[p]->port());
        }
        actions = std::make_shared<HostActionService>(std::make_shared<PosRepository>(host));
        event.userId = 7;
        event.tableId = QStringLiteral("5");
        event.placed =
            actions->openAndAddLines(31, 2, lines, std::nullopt, event.tableId, event.userId);

        const KitchenOrderPlan plan = planPlacedLines(PrintDataReader(client), event.placed.lines);
        const QString label = kitchenTableLabel(PosRepository(client), event.tableId);
        const DateTime now = container->read(clockSourceProvider)->now();
        for (const KitchenTicketJob &ticket : plan.tickets) {
            tickets.push_back(
                buildKitchenTicket(ticket, 48, PrintEncoding::gbk, plan.options, now, label));
            for (int p = 0; p < 3; ++p)
                if (ticket.printerName == QString::fromUtf8(kPrinters[p]))
                    ticketPorts.push_back(printers[p]->port());
        }
    }
    ~Road()
    {
        container.reset();
        actions.reset();
        closePosDatabase(*host);
        closePosDatabase(*client);
        AppPaths::clearOverride();
    }

    void setTarget(int printer, int port)
    {
        KitchenPrintTarget target;
        target.kind = KitchenTransportKind::network;
        target.host = QStringLiteral("127.0.0.1");
        target.port = port;
        // Saved to the in-memory store at once; nothing to wait for.
        QCoro::Task<> saved =
            container->notifier(kitchenPrintConfigProvider)
                .putKitchenPrintTarget(QString::fromUtf8(kPrinters[printer]), target);
    }

    std::size_t received() const
    {
        std::size_t n = 0;
        for (const auto &p : printers)
            n += p->closedCount();
        return n;
    }
};

// The bare writes: one connection per ticket, written and closed, one after another. Blocking
// is fine here: loopback connects complete in the kernel, and a close needs nothing of the peer.
void bareWrites(const Road &road)
{
    for (std::size_t i = 0; i < road.tickets.size(); ++i) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"),
                             static_cast<quint16>(road.ticketPorts[i]));
        socket.waitForConnected(5000);
        socket.write(road.tickets[i]);
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(5000);
    }
}

void BM_PlacementToLastByte(benchmark::State &state)
{
    Road road;
    auto service = road.container->read(kitchenPrintServiceProvider);
    double roadSeconds = 0;
    double bareSeconds = 0;
    double roundTripSeconds = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        std::size_t before = road.received();
        Steady::time_point start = Steady::now();
        QCoro::Task<void> job = runKitchenPrintJob(service, road.event, road.actions);
        if (!spinUntil([&] { return road.received() >= before + road.tickets.size(); })) {
            state.SkipWithError("the printers did not receive every ticket");
            break;
        }
        const double took = seconds(Steady::now() - start);
        state.SetIterationTime(took);
        roadSeconds += took;

        before = road.received();
        start = Steady::now();
        bareWrites(road);
        if (!spinUntil([&] { return road.received() >= before + road.tickets.size(); })) {
            state.SkipWithError("the bare writes did not arrive");
            break;
        }
        bareSeconds += seconds(Steady::now() - start);

        // One loopback round trip: a connect's SYN and SYN-ACK.
        start = Steady::now();
        {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"),
                                static_cast<quint16>(road.ticketPorts[0]));
            spinUntil([&] { return probe.state() == QAbstractSocket::ConnectedState; });
            roundTripSeconds += seconds(Steady::now() - start);
            probe.abort();
        }
        ++rounds;
    }
    if (rounds == 0)
        return;
    const double roadMean = roadSeconds / static_cast<double>(rounds);
    const double bareMean = bareSeconds / static_cast<double>(rounds);
    const double rttMean = roundTripSeconds / static_cast<double>(rounds);
    state.counters["tickets"] = static_cast<double>(road.tickets.size());
    state.counters["road_us"] = roadMean * 1e6;
    state.counters["bare_us"] = bareMean * 1e6;
    state.counters["rtt_us"] = rttMean * 1e6;
    state.counters["ratio"] = roadMean / bareMean;
    // At most 1: the road is within twice the bare writes plus one round trip.
    state.counters["of_goal"] = roadMean / (2 * bareMean + rttMean);
}

// The bar's ticket of one placement, from the hook to its last byte: with every printer alive,
// then with the kitchen's printer never accepting. Each round waits for the whole job to end, so
// that no dead ticket is still queued when the next round starts; the connect bound is shortened
// to keep the rounds short, and the bar's time does not depend on it.
void BM_TicketBesideADeadPrinter(benchmark::State &state)
{
    PrintTransportOptions options;
    options.networkTimeout = std::chrono::milliseconds(1000);
    Road road(options);
    FakeEscPosPrinter dead(FakeEscPosPrinter::Mode::neverAccept);
    const int kitchen = 0;
    const int bar = 2;
    auto service = road.container->read(kitchenPrintServiceProvider);

    // Until the bar's ticket is in; then until the job has ended.
    auto barTicket = [&]() -> std::optional<double> {
        const std::size_t before = road.printers[bar]->closedCount();
        const Steady::time_point start = Steady::now();
        QCoro::Task<void> job = runKitchenPrintJob(service, road.event, road.actions);
        if (!spinUntil([&] { return road.printers[bar]->closedCount() > before; }))
            return std::nullopt;
        const double took = seconds(Steady::now() - start);
        if (!spinUntil([&] { return job.isReady(); }))
            return std::nullopt;
        return took;
    };

    double aliveSeconds = 0;
    double deadSeconds = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        road.setTarget(kitchen, road.printers[kitchen]->port());
        const std::optional<double> alive = barTicket();
        road.setTarget(kitchen, dead.port());
        const std::optional<double> beside = barTicket();
        if (!alive || !beside) {
            state.SkipWithError("the bar's ticket or the job did not end");
            break;
        }
        state.SetIterationTime(*beside);
        aliveSeconds += *alive;
        deadSeconds += *beside;
        ++rounds;
    }
    if (rounds == 0)
        return;
    const double aliveMean = aliveSeconds / static_cast<double>(rounds);
    const double deadMean = deadSeconds / static_cast<double>(rounds);
    state.counters["alive_us"] = aliveMean * 1e6;
    state.counters["beside_dead_us"] = deadMean * 1e6;
    state.counters["ratio"] = deadMean / aliveMean;
    // At most 1: beside the dead printer within twice the time with every printer alive.
    state.counters["of_goal"] = deadMean / (2 * aliveMean);
}

} // namespace

BENCHMARK(BM_TicketBesideADeadPrinter)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10);
BENCHMARK(BM_PlacementToLastByte)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
