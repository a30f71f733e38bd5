/*
 * Checks how a table's order lines become the batches, numbered cards, cashier names and accent
 * colours of its page. The orders are built in memory from lines that carry a batch id, a time and
 * a kitchen status. Grouping is checked first on its own, then through the view that numbers the
 * batches and filters them by status.
 */
#include "FrontTestSupport.h"

#include "station/front/TablePageModel.h"

#include <gtest/gtest.h>

#include <set>

using namespace station;
using namespace station::test;

namespace {

// Lays the batch fields over a cart line priced at 100. The defaults give one portion with status
// 0, which the filters below count as pending.
OrderLine batchLine(const char *productId, std::optional<QString> batchId, std::optional<DateTime> at,
                    std::int64_t kitchenStatus = 0, std::int64_t quantity = 1)
{
    OrderLine line = cartLine(productId, "菜", 100, quantity);
    line.batchId = std::move(batchId);
    line.batchCreatedAt = at;
    line.kitchenStatus = kitchenStatus;
    return line;
}

DateTime at(int hour, int minute)
{
    return DateTime::local(2025, 3, 1, hour, minute);
}

TEST(TablePage, BatchesGroupByIdAndSortNewestFirstWithUntimedLast)
{
    OpenTableOrder order;
    order.lines = {
        batchLine("1", std::nullopt, std::nullopt),
        batchLine("2", QStringLiteral("b1"), at(12, 0)),
        batchLine("3", QString(), at(13, 0)), // the empty id joins the lines without id
        batchLine("4", QStringLiteral("b2"), at(12, 10)),
        batchLine("5", QStringLiteral("b1"), at(18, 0)), // only the first line's time counts
    };
    const std::vector<OrderBatch> batches = groupLinesByBatch(order);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].createdAt, at(12, 10));
    EXPECT_EQ(batches[1].createdAt, at(12, 0));
    ASSERT_EQ(batches[1].lines.size(), 2u);
    EXPECT_EQ(batches[1].lines[1].productId, QStringLiteral("5"));
    EXPECT_FALSE(batches[2].createdAt);
    ASSERT_EQ(batches[2].lines.size(), 2u);
    EXPECT_EQ(batches[2].lines[1].productId, QStringLiteral("3"));
}

TEST(TablePage, NumbersComeFromAllBatchesWhateverTheFilterHides)
{
    OpenTableOrder order;
    order.lines = {
        batchLine("1", QStringLiteral("b1"), at(12, 0), 1),
        batchLine("2", QStringLiteral("b2"), at(12, 10), 0, 3),
        batchLine("3", QStringLiteral("b2"), at(12, 10), 2),
        batchLine("4", QStringLiteral("b3"), at(12, 20), 1),
    };
    const OrderedDishesView all = orderedDishesView(order, DishFilter::all, {});
    ASSERT_EQ(all.cards.size(), 3u);
    // Cards run newest first while numbers count from the oldest: b3, b2, b1 carry 3, 2, 1.
    EXPECT_EQ(all.cards[0].number, 3);
    EXPECT_EQ(all.cards[0].createdAt, at(12, 20));
    EXPECT_EQ(all.cards[2].number, 1);
    EXPECT_EQ(all.latestAddAt, at(12, 20));
    // Lines, not quantities; status 2 is not printed.
    EXPECT_EQ(all.counts, (DishFilterCounts{4, 2, 2}));

    // b1 and b3 hold only status 1 and drop out. b2 keeps number 2 from the full list instead of
    // becoming 1 as the sole card shown.
    const OrderedDishesView pending = orderedDishesView(order, DishFilter::pending, {});
    ASSERT_EQ(pending.cards.size(), 1u);
    EXPECT_EQ(pending.cards[0].number, 2);
    EXPECT_EQ(pending.cards[0].lines.size(), 2u);

    const OrderedDishesView printed = orderedDishesView(order, DishFilter::printed, {});
    ASSERT_EQ(printed.cards.size(), 2u);
    EXPECT_EQ(printed.cards[0].number, 3);
    EXPECT_EQ(printed.cards[1].number, 1);

    for (OrderLine &line : order.lines)
        line.kitchenStatus = 1;
    // A batch with no matching line yields no card at all, not an empty one.
    const OrderedDishesView none = orderedDishesView(order, DishFilter::pending, {});
    EXPECT_TRUE(none.cards.empty());
    EXPECT_EQ(none.counts.pending, 0);
}

TEST(TablePage, CashierLabelMatchesTheUidTextAndTheLastMemberWins)
{
    const std::vector<StaffMember> staff = {
        {QStringLiteral("12"), {}, QStringLiteral("001"), QStringLiteral("王")},
        {QStringLiteral("13"), {}, QStringLiteral("002"), QStringLiteral("李")},
        {QStringLiteral("12"), {}, QStringLiteral("003"), QStringLiteral("张")},
    };
    // Uid 12 is listed twice, as 王 and later as 张; the later entry supplies both name and number.
    EXPECT_EQ(batchCashierLabel(12, staff), QStringLiteral("张（003）"));
    EXPECT_EQ(batchCashierLabel(13, staff), QStringLiteral("李（002）"));
    EXPECT_EQ(batchCashierLabel(99, staff), QString());
    EXPECT_EQ(batchCashierLabel(std::nullopt, staff), QString());
}

TEST(TablePage, AccentColourIsStableAndOneOfFive)
{
    std::set<std::size_t> seen;
    for (int i = 0; i < 40; ++i) {
        const std::size_t accent = dishAccentIndex(QString::number(i));
        EXPECT_LT(accent, 5u);
        EXPECT_EQ(accent, dishAccentIndex(QString::number(i)));
        seen.insert(accent);
    }
    // More than one colour must turn up over the forty ids, which a constant index would fail.
    EXPECT_GT(seen.size(), 1u);
}

} // namespace
