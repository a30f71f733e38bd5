// One push on a station at three floor sizes, every table open: the new order of one table goes
// into the live tickets the way a push from the host lands, while the floor screen and the top
// bar's store and area figures are shown, and the events it leaves (the repaint of what changed)
// are run. The pushed table is either on screen, in the area shown, or in another area whose tab
// is in view. The closing table
// prints each case's median CPU per push and the 2,000 and 200 table floors over the 20 table
// one (goal: 2,000 over 20 within 1.3).

#include "bench/support/MedianReporter.h"
#include "bench/support/StationDatabase.h"
#include "station/core/FloorOverlay.h"
#include "station/core/LiveTickets.h"
#include "station/front/ui/FloorScreen.h"
#include "station/front/ui/FloorStatsHeader.h"
#include "station/front/ui/FloorTableView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace station;

namespace {

constexpr int kLines = 8;

struct FloorSize
{
    int tables;
    int areas;
};

// 20 tables in 2 areas of 10, 200 in 4 of 50, 2,000 in 20 of 100.
constexpr FloorSize kSizes[] = {{20, 2}, {200, 4}, {2000, 20}};

QString tableId(int table)
{
    return QString::number(10000 + table);
}

FloorSnapshot benchFloor(FloorSize size)
{
    const int perArea = size.tables / size.areas;
    FloorSnapshot floor;
    for (int a = 0; a < size.areas; ++a)
        floor.areas.push_back({QString::number(a + 1), QStringLiteral("区域%1").arg(a + 1)});
    for (int i = 0; i < size.tables; ++i)
        floor.tables.push_back(
            {tableId(i), QString::number(i / perArea + 1), QStringLiteral("T%1").arg(i + 1), 4});
    return floor;
}

OpenTableOrder benchTicket(int table, int variant)
{
    OpenTableOrder order;
    order.tableId = tableId(table);
    order.guests = 2 + table % 3;
    order.openedAt = DateTime::local(2025, 3, 1, 12, 0);
    for (int l = 0; l < kLines; ++l)
        order.lines.push_back(
            {QString::number(l), QStringLiteral("菜品%1").arg(l), 100 + l + variant, 1 + l % 3});
    return order;
}

// The station as a cashier has it: the floor screen under the top bar's figures, 1366×768.
struct ShownStation
{
    explicit ShownStation(FloorSize size)
        : container(std::make_unique<ProviderContainer>(stationDb.overrides()))
    {
        container->notifier(floorOverlayProvider).setFloorSnapshot(benchFloor(size));
        TicketMap tickets;
        for (int i = 0; i < size.tables; ++i)
            tickets[tableId(i)] = benchTicket(i, 0);
        container->notifier(liveTicketsProvider).replaceAllTickets(tickets);
        window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(window.get());
        column->addWidget(new FloorStatsHeader(*container, window.get()));
        screen = new FloorScreen(*container, FrontNavigation{}, window.get());
        column->addWidget(screen, 1);
        window->resize(1366, 768);
        window->show();
        QApplication::processEvents();
    }

    ~ShownStation()
    {
        window.reset();
        container.reset();
    }

    bench::StationDatabase stationDb;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> window;
    FloorScreen *screen = nullptr;
};

// The tables of the area on screen whose tile meets the viewport, by their number.
std::vector<int> visibleTables(FloorScreen &screen)
{
    FloorTableView &view = *screen.tableView();
    std::vector<int> out;
    for (std::size_t i = 0; i < view.tables().size(); ++i) {
        if (view.viewport()->rect().intersects(view.tileRect(i)))
            out.push_back(view.tables()[i].id.toInt() - 10000);
    }
    return out;
}

// Arguments: tables, areas, and 1 when the pushed tables are those of the area on screen (the
// first) whose tiles are in view, 0 when they are the first ten of the second area, whose tab is
// in view.
void BM_PushOneTable(benchmark::State &state)
{
    const FloorSize size{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
    const bool onScreen = state.range(2) != 0;
    const int perArea = size.tables / size.areas;
    ShownStation station(size);
    std::vector<int> pushed;
    if (onScreen) {
        pushed = visibleTables(*station.screen);
    } else {
        for (int i = 0; i < std::min(perArea, 10); ++i)
            pushed.push_back(perArea + i);
    }
    if (pushed.empty()) {
        state.SkipWithError("no table to push");
        return;
    }
    LiveTickets &tickets = station.container->notifier(liveTicketsProvider);
    std::size_t n = 0;
    for (auto _ : state) {
        ++n;
        tickets.setTicket(benchTicket(pushed[n % pushed.size()], static_cast<int>(n)));
        QApplication::processEvents();
    }
    state.counters["tables"] = size.tables;
    state.counters["areas"] = size.areas;
    state.counters["pushed"] = static_cast<double>(pushed.size());
}

void registerCases()
{
    for (int onScreen : {1, 0}) {
        for (const FloorSize &size : kSizes)
            benchmark::RegisterBenchmark("BM_PushOneTable", BM_PushOneTable)
                ->Args({size.tables, size.areas, onScreen})
                ->ArgNames({"tables", "areas", "onScreen"})
                ->Unit(benchmark::kMicrosecond);
    }
}

std::string caseName(const FloorSize &size, int onScreen)
{
    return "BM_PushOneTable/tables:" + std::to_string(size.tables) +
           "/areas:" + std::to_string(size.areas) + "/onScreen:" + std::to_string(onScreen);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerCases();
    std::vector<char *> args;
    station::bench::initializeWithRepetitions(argc, argv, args, 3, true);
    station::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nmedians of 3: CPU per push, every table open with %d lines; floors of 20 tables "
                "in 2 areas of 10, 200 in 4 of 50, 2,000 in 20 of 100 (goal: 2,000 / 20 within "
                "1.3)\n",
                kLines);
    for (int onScreen : {1, 0}) {
        const auto *small = reporter.find(caseName(kSizes[0], onScreen));
        const auto *middle = reporter.find(caseName(kSizes[1], onScreen));
        const auto *large = reporter.find(caseName(kSizes[2], onScreen));
        if (!small || !middle || !large || small->cpuTime <= 0)
            continue;
        std::printf("  pushed table %-16s %8.1f / %8.1f / %8.1f us   200/20 %5.2f   2000/20 %5.2f  "
                    "%s\n",
                    onScreen ? "on screen" : "in another area", small->cpuTime, middle->cpuTime,
                    large->cpuTime, middle->cpuTime / small->cpuTime,
                    large->cpuTime / small->cpuTime,
                    large->cpuTime / small->cpuTime <= 1.3 ? "met" : "NOT MET");
    }
    benchmark::Shutdown();
    return 0;
}
