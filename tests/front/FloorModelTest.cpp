/*
 * Checks the floor figures derived from a base floor snapshot and the live tickets, along with the
 * helpers that turn them into locations, texts and tile geometry. The fixture tests load a base
 * floor through the overlay notifier, change tickets or the selected area, then read the derived
 * providers back, so each expectation covers the whole path from ticket to table, area and store
 * figures. They share one provider container per test, and steps inside a test build on the state
 * left by earlier ones. The remaining tests call the tile helpers directly with plain values and
 * need no container.
 */
#include "FrontTestSupport.h"

#include "station/front/FloorTileModel.h"
#include "station/front/FrontLocations.h"
#include "station/hostlink/RefreshHostTickets.h"

#include <gtest/gtest.h>

#include <limits>
#include <numbers>

using namespace station;
using namespace station::test;

namespace station {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AreaStats. Without it, a failed comparison would not name the figures.
void PrintTo(const AreaStats &s, std::ostream *os)
{
    *os << "{amount " << s.amountCents << ", guests " << s.guests << ", seats " << s.seats
        << ", occupied " << s.occupiedCount << " of " << s.tableCount << "}";
}

} // namespace station

namespace {

const DateTime kOpened = DateTime::local(2025, 3, 1, 12, 0);

// GoogleTest builds a new fixture object for each test, so tickets, selection and user set in one
// test do not reach the next.
class FloorModel : public ::testing::Test
{
protected:
    StationFixture station;
    ProviderContainer &c() { return *station.container; }
    void loadFloor() { c().notifier(floorOverlayProvider).setFloorSnapshot(twoAreaFloor()); }
};

TEST_F(FloorModel, OverlayMarksTicketTablesOccupiedAndCountsTheirStats)
{
    loadFloor();
    EXPECT_EQ(c().read(floorSnapshotProvider), twoAreaFloor());
    // The initializers run amount, guests, seats, occupied tables, all tables. Without tickets
    // only the seats and the table count are filled.
    EXPECT_EQ(c().read(storeStatsProvider), (AreaStats{0, 0, 16, 0, 3}));

    // Amounts are in cents: 3 × 250 + 1 × 1200 = 1950, the figure expected for the table, its area
    // and the store.
    station.tickets().setTicket(
        ticketOf(QStringLiteral("t1"), {cartLine("1", "饺子", 250, 3), cartLine("2", "鱼", 1200, 1)}, kOpened, 3));
    station.tickets().setTicket(ticketOf(QStringLiteral("t3"), {}, kOpened, 6));

    const std::optional<FloorTable> t1 = c().read(tableByIdProvider(QStringLiteral("t1")));
    ASSERT_TRUE(t1);
    EXPECT_EQ(t1->status, TableStatus::occupied);
    EXPECT_EQ(t1->amountCents, 1950);
    EXPECT_EQ(t1->guests, 3);
    EXPECT_EQ(t1->openedAt, kOpened);
    EXPECT_EQ(t1->name, QStringLiteral("A1"));
    // A ticket without lines still occupies its table.
    EXPECT_EQ(c().read(tableByIdProvider(QStringLiteral("t3")))->status, TableStatus::occupied);
    EXPECT_EQ(c().read(tableByIdProvider(QStringLiteral("t3")))->amountCents, 0);

    EXPECT_EQ(c().read(areaStatsProvider(QStringLiteral("a1"))), (AreaStats{1950, 3, 6, 1, 2}));
    // The store adds the 6 guests of t3 to the 3 of t1. The a1 figures above leave them out
    // because t3 belongs to the other area.
    EXPECT_EQ(c().read(storeStatsProvider), (AreaStats{1950, 9, 16, 2, 3}));
    // No area has been selected here, so the current area is the first one, a1.
    EXPECT_EQ(c().read(currentAreaStatsProvider), (AreaStats{1950, 3, 6, 1, 2}));
}

// Figures no table shows alone but a floor of them would sum beyond 64 bits, as a store written
// before its counts were bounded may still hold: the sums stop at the largest figure instead of
// turning negative, and still come back exactly as tables are cleared one by one.
TEST_F(FloorModel, FloorSumsStopAtTheLargestFigureAndComeBackAsTablesClear)
{
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    FloorSnapshot floor = twoAreaFloor();
    floor.tables[0].seats = most;
    floor.tables[1].seats = most;
    c().notifier(floorOverlayProvider).setFloorSnapshot(floor);
    // Each such line costs 2^62 cents, which fits in 64 bits, but two of them make 2^63, one more
    // than the largest value.
    const auto dear = [](const char *id) {
        return std::vector<OrderLine>{cartLine(id, "鲍鱼", most / 2 + 1, 1)};
    };
    station.tickets().replaceAllTickets({
        {QStringLiteral("t1"), ticketOf(QStringLiteral("t1"), dear("1"), kOpened, most)},
        {QStringLiteral("t2"), ticketOf(QStringLiteral("t2"), dear("2"), kOpened, most)},
        {QStringLiteral("t3"), ticketOf(QStringLiteral("t3"), {}, kOpened, 4)},
    });
    EXPECT_EQ(c().read(areaStatsProvider(QStringLiteral("a1"))),
              (AreaStats{most, most, most, 2, 2}));
    EXPECT_EQ(c().read(storeStatsProvider), (AreaStats{most, most, most, 3, 3}));

    // Seats come from the base floor, so they stay at the limit whichever tickets go. Guests stay
    // there too, since t1 alone still holds the maximum.
    station.tickets().removeTicket(QStringLiteral("t2"));
    EXPECT_EQ(c().read(areaStatsProvider(QStringLiteral("a1"))),
              (AreaStats{most / 2 + 1, most, most, 1, 2}));
    EXPECT_EQ(c().read(storeStatsProvider), (AreaStats{most / 2 + 1, most, most, 2, 3}));
    station.tickets().removeTicket(QStringLiteral("t1"));
    EXPECT_EQ(c().read(areaStatsProvider(QStringLiteral("a1"))), (AreaStats{0, 0, most, 0, 2}));
    // The 4 guests of t3 reappear exactly. Subtracting from a total already cut off at the limit
    // would give a wrong number here.
    EXPECT_EQ(c().read(storeStatsProvider), (AreaStats{0, 4, most, 1, 3}));
    // -most - 1 is the smallest 64-bit value. Adding the 4 guests of t3 keeps it in range, so the
    // negative sum must come out exact and not be cut off.
    station.tickets().setTicket(ticketOf(QStringLiteral("t1"), dear("1"), kOpened, -most - 1));
    EXPECT_EQ(c().read(storeStatsProvider), (AreaStats{most / 2 + 1, -most - 1 + 4, most, 2, 3}));
}

TEST_F(FloorModel, TicketsOutsideTheBaseAndAbsentRemovalsLeaveTheFloorAlone)
{
    loadFloor();
    int published = 0;
    Subscription sub = c().listen(floorSnapshotProvider, [&] { ++published; });

    // The ticket is kept in the ticket state although no table has its id; only the floor derived
    // from it ignores it.
    station.tickets().setTicket(ticketOf(QStringLiteral("ghost"), {cartLine("1", "饺子", 250, 1)}, kOpened));
    EXPECT_EQ(station.tickets().state().count(QStringLiteral("ghost")), 1u);
    EXPECT_EQ(c().read(floorSnapshotProvider), twoAreaFloor());

    // Resetting the counter leaves out anything published for the ghost ticket, so the check below
    // measures only the removal of a ticket that was never there.
    published = 0;
    station.tickets().removeTicket(QStringLiteral("t2"));
    EXPECT_EQ(published, 0);
}

TEST_F(FloorModel, CurrentAreaFallsBackToTheFirstAndIsNoneWithoutAreas)
{
    EXPECT_FALSE(c().read(currentAreaProvider));
    loadFloor();
    c().notifier(selectedAreaIdProvider).select(QStringLiteral("a2"));
    EXPECT_EQ(c().read(currentAreaProvider)->id, QStringLiteral("a2"));
    // An id that matches no area is accepted by the selection and resolved on reading, where the
    // first area takes its place.
    c().notifier(selectedAreaIdProvider).select(QStringLiteral("gone"));
    EXPECT_EQ(c().read(currentAreaProvider)->id, QStringLiteral("a1"));

    c().notifier(liveTicketsProvider).replaceAllTickets({});
    c().notifier(floorOverlayProvider).resetFloorOverlay();
    EXPECT_TRUE(c().read(floorSnapshotProvider).tables.empty());
    EXPECT_FALSE(c().read(currentAreaProvider));
}

TEST_F(FloorModel, RefreshHostTicketsReplacesAllOrKeepsThemOnFailure)
{
    loadFloor();
    station.fake().hostTickets[QStringLiteral("t2")] = ticketOf(QStringLiteral("t2"), {cartLine("1", "饺子", 250, 2)}, kOpened);
    station.tickets().setTicket(ticketOf(QStringLiteral("t1"), {}, kOpened));

    // With user id 0 the refresh reports "ok" without fetching, so the local ticket on t1 is still
    // there for the next step.
    c().notifier(currentUserIdProvider).set(0);
    EXPECT_EQ(runToEnd(refreshHostTickets(c())), "ok");
    EXPECT_EQ(station.fake().fetches, 0);

    c().notifier(currentUserIdProvider).set(kFrontUser);
    EXPECT_EQ(runToEnd(refreshHostTickets(c())), "ok");
    // The fetched set replaces the local one instead of merging with it: t2 arrives with 2 × 250 =
    // 500 cents and t1 becomes free again.
    EXPECT_EQ(station.tickets().state().size(), 1u);
    EXPECT_EQ(c().read(tableByIdProvider(QStringLiteral("t2")))->amountCents, 500);
    EXPECT_EQ(c().read(tableByIdProvider(QStringLiteral("t1")))->status, TableStatus::free);

    // The exception does not escape the refresh; its message becomes the result, and the ticket
    // from the previous fetch stays in place.
    station.fake().onFetch = [] { throw HostLinkException("主机连接已断开"); };
    EXPECT_EQ(runToEnd(refreshHostTickets(c())), "主机连接已断开");
    EXPECT_EQ(station.tickets().state().size(), 1u);
}

TEST_F(FloorModel, TapOpensTheTablePageOnlyForATicketWithLines)
{
    loadFloor();
    // This copy is taken before any ticket exists and is reused for all three taps. The answer
    // still changes, so the location depends on the live tickets and not on the status stored in
    // the copy.
    const FloorTable t1 = *c().read(tableByIdProvider(QStringLiteral("t1")));
    EXPECT_EQ(floorTapLocation(c(), t1), QStringLiteral("/tables/t1/order"));
    station.tickets().setTicket(ticketOf(QStringLiteral("t1"), {}, kOpened));
    EXPECT_EQ(floorTapLocation(c(), t1), QStringLiteral("/tables/t1/order"));
    station.tickets().setTicket(ticketOf(QStringLiteral("t1"), {cartLine("1", "饺子", 250, 1)}, kOpened));
    EXPECT_EQ(floorTapLocation(c(), t1), QStringLiteral("/tables/t1/dishes"));
    EXPECT_EQ(tableOrderLocation(QStringLiteral("t1"), true), QStringLiteral("/tables/t1/order?from=dishes"));
    EXPECT_EQ(tableCheckoutLocation(QStringLiteral("t1")), QStringLiteral("/tables/t1/checkout"));
}

TEST(FloorTiles, ElapsedBadgeClampsToZeroAndNinetyNineHours)
{
    const DateTime now = DateTime::local(2025, 3, 6, 15, 0);
    const struct
    {
        // Seconds are dropped, not rounded: 11250 s is 3 h 7 min 30 s and shows 3:07. Five days
        // are 120 hours and stop at 99, while a negative value means an opening time after now and
        // shows zero.
        std::int64_t secondsAgo;
        const char *text;
    } rows[] = {{0, " 0:00"}, {59, " 0:00"}, {3 * 3600 + 7 * 60 + 30, " 3:07"}, {5 * 86400, " 99:00"}, {-600, " 0:00"}};
    for (const auto &row : rows)
        EXPECT_EQ(elapsedBadgeText(now.addSeconds(-row.secondsAgo), now), QString::fromUtf8(row.text)) << row.secondsAgo;
}

TEST(FloorTiles, SeatMarksAreCappedInCountAndLength)
{
    const QRectF cell(0, 0, 168, 168);
    EXPECT_TRUE(seatMarks(cell, 0).empty());
    EXPECT_EQ(seatMarks(cell, 20).size(), 12u);
    const std::vector<SeatMark> four = seatMarks(cell, 4);
    ASSERT_EQ(four.size(), 4u);
    // The circle has radius 84 - 6 = 78, so the spacing rule checked for twelve marks would give
    // about 67.4 for four; the length is capped at 38.4 instead. Twelve marks come to about 22.5
    // and stay under the cap.
    EXPECT_DOUBLE_EQ(four[0].length, 38.4);
    // The first mark sits at the top, on the circle 6 px inside the edge; the next one to the right.
    EXPECT_NEAR(four[0].centre.x(), 84, 1e-9);
    EXPECT_NEAR(four[0].centre.y(), 6, 1e-9);
    EXPECT_NEAR(four[1].centre.x(), 162, 1e-9);
    const std::vector<SeatMark> twelve = seatMarks(cell, 12);
    EXPECT_NEAR(twelve[0].length, 78 * 2 * std::numbers::pi / 12 * 0.55, 1e-9);
}

TEST(FloorTiles, TextsAndLegendCountsFollowTheStatus)
{
    FloorTable table{QStringLiteral("t1"), QStringLiteral("a1"), QStringLiteral("A1"), 4};
    EXPECT_EQ(tileText(table, {}).second, QStringLiteral("4座"));
    EXPECT_EQ(tableTileLabel(table), QStringLiteral("A1，空闲"));
    table.status = TableStatus::reserved;
    EXPECT_EQ(tileText(table, {}).second, QStringLiteral("已预订 · 4座"));
    table.status = TableStatus::occupied;
    table.guests = 3;
    table.amountCents = 1950;
    const TileText busy = tileText(table, {});
    EXPECT_EQ(busy.second, QStringLiteral(" 3/4"));
    EXPECT_EQ(busy.amount, QStringLiteral("19,50 €"));

    // Default tables count as free, so one occupied table out of three gives 2 and 1 in the first
    // two places.
    std::vector<FloorTable> tables(3, FloorTable{});
    tables[1].status = TableStatus::occupied;
    EXPECT_EQ(statusCounts(tables), (std::array<std::int64_t, 4>{2, 1, 0, 0}));
}

TEST(FloorTiles, GridFitsAsManyColumnsAsCellsOfAtMost168)
{
    const FloorGridLayout wide = FloorGridLayout::forWidth(1200, 10);
    EXPECT_LE(wide.cellSize, 168);
    // Six columns would make the cells too wide: with 24 px margins and five 16 px gaps, (1200 -
    // 48 - 80) / 6 is about 178.7. Seven bring them to about 150.9.
    EXPECT_EQ(wide.columns, 7);
    EXPECT_NEAR(wide.cellRect(1).left() - wide.cellRect(0).right(), 16, 1e-9);
    EXPECT_NEAR(wide.cellRect(0).left(), 24, 1e-9);
    // With seven columns, index 7 is the first cell of the second row, one cell and one gap below
    // the top margin.
    EXPECT_NEAR(wide.cellRect(7).top(), 24 + wide.cellSize + 16, 1e-9);
    // A width too small for a full-size cell still yields one column, never zero.
    EXPECT_EQ(FloorGridLayout::forWidth(100, 3).columns, 1);
}

} // namespace
