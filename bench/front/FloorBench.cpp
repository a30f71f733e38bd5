// The floor under load: 300 tables with 20 open lines each. A push recomputes the overlay and
// updates the floor screen; a full repaint paints every visible tile at 1366×768. Each figure
// stands beside the cost of painting as many plain rectangles in the same run, and a push is
// also reported as a share of a 60 Hz frame (goal: below 0.1).

#include "station/core/FloorOverlay.h"
#include "station/core/LiveTickets.h"
#include "station/front/ui/FloorScreen.h"
#include "station/front/ui/FloorTableView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>

using namespace station;

namespace {

constexpr int kTables = 300;
constexpr int kLines = 20;
constexpr double kFrameMicros = 1e6 / 60;

FloorSnapshot benchFloor()
{
    FloorSnapshot floor;
    floor.areas = {{QStringLiteral("1"), QStringLiteral("大厅")}};
    for (int i = 0; i < kTables; ++i)
        floor.tables.push_back({QString::number(1000 + i), QStringLiteral("1"), QStringLiteral("T%1").arg(i + 1), 4});
    return floor;
}

OpenTableOrder benchTicket(int table, int variant)
{
    OpenTableOrder order;
    order.tableId = QString::number(1000 + table);
    order.guests = 4;
    order.openedAt = DateTime::local(2025, 3, 1, 12, 0);
    for (int l = 0; l < kLines; ++l)
        order.lines.push_back({QString::number(l), QStringLiteral("菜品%1").arg(l), 100 + l + variant, 1 + l % 3});
    return order;
}

TicketMap allTickets()
{
    TicketMap tickets;
    for (int i = 0; i < kTables; ++i)
        tickets[QString::number(1000 + i)] = benchTicket(i, 0);
    return tickets;
}

void reportFrameShare(benchmark::State &state, std::chrono::nanoseconds total)
{
    const double micros = std::chrono::duration<double, std::micro>(total).count() / static_cast<double>(state.iterations());
    state.counters["us_per_op"] = micros;
    state.counters["share_of_60Hz_frame"] = micros / kFrameMicros;
}

// One push into the live tickets: the overlay over all 300 tables is computed again.
void BM_OverlayPerPush(benchmark::State &state)
{
    ProviderContainer container;
    container.notifier(floorOverlayProvider).setFloorSnapshot(benchFloor());
    LiveTickets &tickets = container.notifier(liveTicketsProvider);
    tickets.replaceAllTickets(allTickets());
    int n = 0;
    std::chrono::nanoseconds total{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ++n;
        tickets.setTicket(benchTicket(n % kTables, n));
        benchmark::DoNotOptimize(container.read(floorSnapshotProvider).tables.size());
        total += std::chrono::steady_clock::now() - start;
    }
    reportFrameShare(state, total);
}
BENCHMARK(BM_OverlayPerPush);

// One push as the floor screen sees it: overlay, providers, and the view's diff of its tiles.
void BM_PushUpdatesFloorScreen(benchmark::State &state)
{
    ProviderContainer container;
    container.notifier(floorOverlayProvider).setFloorSnapshot(benchFloor());
    LiveTickets &tickets = container.notifier(liveTicketsProvider);
    tickets.replaceAllTickets(allTickets());
    FloorScreen screen(container, {});
    screen.resize(1366, 768);
    int n = 0;
    std::chrono::nanoseconds total{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ++n;
        tickets.setTicket(benchTicket(n % kTables, n));
        total += std::chrono::steady_clock::now() - start;
        screen.tableView()->takeRequestedRegion();
    }
    reportFrameShare(state, total);
}
BENCHMARK(BM_PushUpdatesFloorScreen);

// The reference of the two above: 300 plain rectangles painted into an image.
void BM_Reference300Rectangles(benchmark::State &state)
{
    QImage image(1366, 768 * 4, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&image);
        for (int i = 0; i < kTables; ++i)
            p.fillRect(QRect((i % 20) * 68, (i / 20) * 68, 60, 60), QColor(0x1E, 0x9E, 0x8B));
    }
}
BENCHMARK(BM_Reference300Rectangles);

int visibleTiles(FloorTableView &view)
{
    int count = 0;
    for (std::size_t i = 0; i < view.tables().size(); ++i)
        count += view.viewport()->rect().intersects(view.tileRect(i)) ? 1 : 0;
    return count;
}

// One full repaint of the floor at 1366×768: every visible tile with its seats and texts.
void BM_FullFloorRepaint(benchmark::State &state)
{
    ProviderContainer container;
    container.notifier(floorOverlayProvider).setFloorSnapshot(benchFloor());
    container.notifier(liveTicketsProvider).replaceAllTickets(allTickets());
    FloorScreen screen(container, {});
    screen.resize(1366, 768);
    screen.show();
    FloorTableView &view = *screen.tableView();
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    std::chrono::nanoseconds total{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QPainter p(&image);
        view.paintTiles(p, view.viewport()->rect());
        p.end();
        total += std::chrono::steady_clock::now() - start;
    }
    state.counters["tiles"] = visibleTiles(view);
    reportFrameShare(state, total);
}
BENCHMARK(BM_FullFloorRepaint);

// The reference of the repaint: as many plain rectangles as visible tiles, same image size.
void BM_ReferenceVisibleRectangles(benchmark::State &state)
{
    ProviderContainer container;
    container.notifier(floorOverlayProvider).setFloorSnapshot(benchFloor());
    FloorScreen screen(container, {});
    screen.resize(1366, 768);
    screen.show();
    FloorTableView &view = *screen.tableView();
    const int tiles = visibleTiles(view);
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&image);
        for (int i = 0; i < tiles; ++i)
            p.fillRect(view.tileRect(static_cast<std::size_t>(i)), QColor(0xD6, 0x45, 0x45));
    }
    state.counters["tiles"] = tiles;
}
BENCHMARK(BM_ReferenceVisibleRectangles);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
