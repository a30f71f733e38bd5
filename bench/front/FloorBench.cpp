// The floor under load: 300 tables with 20 open lines each. A push recomputes the overlay,
// updates the floor screen and repaints the region the screen asks for, the pushed table being
// on screen; a full repaint paints every visible tile at 1366×768. Each figure stands beside
// the cost of painting as many plain rectangles in the same run; the closing table prints the
// medians of the repetitions, each figure over its reference, and a push as a share of a 60 Hz
// frame (goal: below 0.1).

#include "bench/support/MedianReporter.h"
#include "bench/support/StationDatabase.h"
#include "station/core/FloorOverlay.h"
#include "station/core/LiveTickets.h"
#include "station/front/ui/FloorScreen.h"
#include "station/front/ui/FloorTableView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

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
        floor.tables.push_back(
            {QString::number(1000 + i), QStringLiteral("1"), QStringLiteral("T%1").arg(i + 1), 4});
    return floor;
}

OpenTableOrder benchTicket(int table, int variant)
{
    OpenTableOrder order;
    order.tableId = QString::number(1000 + table);
    order.guests = 4;
    order.openedAt = DateTime::local(2025, 3, 1, 12, 0);
    for (int l = 0; l < kLines; ++l)
        order.lines.push_back(
            {QString::number(l), QStringLiteral("菜品%1").arg(l), 100 + l + variant, 1 + l % 3});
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
    const double micros = std::chrono::duration<double, std::micro>(total).count() /
                          static_cast<double>(state.iterations());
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

// A floor screen at 1366×768, shown and laid out, with nothing left to repaint.
struct ShownFloor
{
    explicit ShownFloor(bool withTickets) : container(stationDb.overrides())
    {
        container.notifier(floorOverlayProvider).setFloorSnapshot(benchFloor());
        if (withTickets)
            container.notifier(liveTicketsProvider).replaceAllTickets(allTickets());
        screen = std::make_unique<FloorScreen>(container, FrontNavigation{});
        screen->resize(1366, 768);
        screen->show();
        QApplication::processEvents();
        screen->tableView()->takeRequestedRegion();
    }

    // The tables whose tile meets the viewport, by their index in benchFloor().
    std::vector<int> visibleTables()
    {
        FloorTableView &view = *screen->tableView();
        std::vector<int> out;
        for (std::size_t i = 0; i < view.tables().size(); ++i) {
            if (view.viewport()->rect().intersects(view.tileRect(i)))
                out.push_back(view.tables()[i].id.toInt() - 1000);
        }
        return out;
    }

    bench::StationDatabase stationDb;
    ProviderContainer container;
    std::unique_ptr<FloorScreen> screen;
};

// One push as a person sees it: overlay, providers, the view's diff of its tiles, and the
// repaint of the region the view asks for. Every push is for a table on screen.
void BM_PushRepaintsFloorScreen(benchmark::State &state)
{
    ShownFloor floor(true);
    LiveTickets &tickets = floor.container.notifier(liveTicketsProvider);
    FloorTableView &view = *floor.screen->tableView();
    const std::vector<int> visible = floor.visibleTables();
    if (visible.empty()) {
        state.SkipWithError("no table on screen");
        return;
    }
    int n = 0;
    double pushesWithRegion = 0;
    double repaintedPixels = 0;
    std::chrono::nanoseconds total{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ++n;
        tickets.setTicket(benchTicket(visible[static_cast<std::size_t>(n) % visible.size()], n));
        const QRegion region = view.takeRequestedRegion();
        view.viewport()->repaint(region);
        total += std::chrono::steady_clock::now() - start;
        if (!region.isEmpty())
            pushesWithRegion += 1;
        for (const QRect &r : region)
            repaintedPixels += static_cast<double>(r.width()) * r.height();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["on_screen_share"] = pushesWithRegion / iterations;
    state.counters["repainted_px"] = repaintedPixels / iterations;
    reportFrameShare(state, total);
}
BENCHMARK(BM_PushRepaintsFloorScreen);

// The reference of the push: the region one push repaints (one tile's cell), filled as a plain
// rectangle into an image of the viewport's size.
void BM_ReferencePushRegion(benchmark::State &state)
{
    ShownFloor floor(false);
    FloorTableView &view = *floor.screen->tableView();
    const QRect cell = view.tileRect(0).intersected(view.viewport()->rect());
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&image);
        p.fillRect(cell, QColor(0x1E, 0x9E, 0x8B));
    }
    state.counters["repainted_px"] = static_cast<double>(cell.width()) * cell.height();
}
BENCHMARK(BM_ReferencePushRegion);

// The reference of the overlay: 300 plain rectangles painted into an image.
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
    ShownFloor floor(true);
    FloorTableView &view = *floor.screen->tableView();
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
    ShownFloor floor(false);
    FloorTableView &view = *floor.screen->tableView();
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
    std::vector<char *> args;
    station::bench::initializeWithRepetitions(argc, argv, args);
    station::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nmedians: case / reference, and a push's share of a 60 Hz frame (goal: below "
                "0.1)\n");
    const auto line = [&](const char *label, const char *name, const char *reference) {
        const auto *a = reporter.find(name);
        const auto *b = reporter.find(reference);
        if (!a || !b || b->realTime <= 0)
            return;
        std::printf("  %-28s %9.1f us / %7.2f us = %7.1f   share of a frame %.4f\n", label,
                    a->counters.count("us_per_op") ? a->counters.at("us_per_op") : 0,
                    b->realTime / 1e3, a->realTime / b->realTime,
                    a->counters.count("share_of_60Hz_frame") ? a->counters.at("share_of_60Hz_frame")
                                                             : 0);
    };
    line("overlay per push", "BM_OverlayPerPush", "BM_Reference300Rectangles");
    line("push, repainted on screen", "BM_PushRepaintsFloorScreen", "BM_ReferencePushRegion");
    line("full repaint", "BM_FullFloorRepaint", "BM_ReferenceVisibleRectangles");
    const double share = reporter.counter("BM_PushRepaintsFloorScreen", "share_of_60Hz_frame");
    if (reporter.find("BM_PushRepaintsFloorScreen"))
        std::printf("  push goal (share below 0.1): %s\n", share < 0.1 ? "met" : "NOT MET");
    benchmark::Shutdown();
    return 0;
}
