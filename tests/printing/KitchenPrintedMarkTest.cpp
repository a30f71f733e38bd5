// The kitchen's printed mark on the host station's own screens: it travels without a push, so
// the host station reads the printed table again once its link has brought every push before.

#include "tests/hostlink/HostStationSupport.h"

#include "station/printing/StationKitchenPrintService.h"

#include <gtest/gtest.h>

using namespace station;
using namespace station::test;

namespace {

bool allPrinted(const OpenTableOrder &order)
{
    return std::all_of(order.lines.begin(), order.lines.end(),
                       [](const OrderLine &l) { return l.kitchenStatus == 1; });
}

// No printer takes these dishes, so the placed lines are done for the kitchen at once: the host
// station's ticket of the table shows them printed, the other tables' tickets stay as they were.
TEST(KitchenPrintedMark, TheHostStationShowsThePlacedLinesPrinted)
{
    Station host({}, nullptr, {kitchenPrintServiceOverride()});
    host.startHost();
    runTask(host.gateway().submitOrder(submitRequest("5", "mark-1", true)));
    ASSERT_TRUE(waitUntil([&] {
        const auto it = host.tickets().find(QStringLiteral("5"));
        return it != host.tickets().end() && it->second.lines.size() == 2 && allPrinted(it->second);
    }));
    const OpenTableOrder five = host.tickets().at(QStringLiteral("5"));

    runTask(host.gateway().submitOrder(submitRequest("6", "mark-2", true)));
    runTask(host.gateway().submitOrder(submitRequest("6", "mark-3", false, true)));
    ASSERT_TRUE(waitUntil([&] {
        const auto it = host.tickets().find(QStringLiteral("6"));
        return it != host.tickets().end() && it->second.lines.size() == 4 && allPrinted(it->second);
    }));
    spin(std::chrono::milliseconds(50));
    EXPECT_TRUE(allPrinted(host.tickets().at(QStringLiteral("6"))))
        << "an older push took the mark away again";
    EXPECT_EQ(host.tickets().at(QStringLiteral("5")), five);
}

} // namespace
