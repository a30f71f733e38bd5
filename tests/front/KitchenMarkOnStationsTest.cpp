// What the kitchen printed, on every station of the store: the store's host as the program starts
// it, printing to kitchen printers on 127.0.0.1, and a waiter's station linked to it, its table
// page open.

#include "LinkedStationSupport.h"

#include "station/front/OrderSubmission.h"
#include "station/front/ui/TablePage.h"
#include "station/printing/KitchenPrintConfigNotifier.h"
#include "station/printing/PrintLog.h"
#include "station/printing/StationKitchenPrintService.h"
#include "tests/hostlink/HostStationSupport.h"
#include "tests/support/FakeEscPosPrinter.h"
#include "tests/support/LoopbackPrinterTarget.h"

#include <gtest/gtest.h>

#include <QPushButton>

using namespace station;
using namespace station::test;

namespace {

const QString kT2 = QStringLiteral("102");

OrderLine dishLine(const char *productId, const char *name, std::int64_t cents)
{
    return orderLineFromJson(lineJson(productId, name, cents, 1));
}

// The host station with its kitchen: 宫保鸡丁 and 米饭 print on 热菜, which prints; 啤酒 on 吧台,
// which refuses every ticket; no printer takes 茶, which is done for the kitchen at once.
class KitchenMarkOnStations : public ::testing::Test
{
protected:
    KitchenMarkOnStations()
        : host({}, nullptr, {kitchenPrintServiceOverride()}), bar(FakeEscPosPrinter::Mode::refuse)
    {
        posDbHandle(*host.database)
            .exec("INSERT INTO product (uId, name, printer, nameKitchenPrint) VALUES "
                  "(11, '宫保鸡丁', '热菜', 1), (12, '米饭', '热菜', 1), (13, '啤酒', '吧台', 1), "
                  "(14, '茶', NULL, 1)");
        KitchenPrintConfigNotifier &config = host.container->notifier(kitchenPrintConfigProvider);
        runTask(config.putKitchenPrintTarget(QStringLiteral("热菜"), loopbackPrinterTarget(hot.port())));
        runTask(config.putKitchenPrintTarget(QStringLiteral("吧台"), loopbackPrinterTarget(bar.port())));
        host.startHost();
        waiter = std::make_unique<LinkedStation>(host.hostUrl());
    }

    // Ordered on the waiter's station, as its order screen sends the cart.
    void order(const QString &table, std::vector<OrderLine> lines)
    {
        ProviderContainer &c = waiter->container();
        const OrderSubmitResult sent =
            runTask(submitCartOrder(c, c.notifier(liveTicketsProvider), std::move(lines), table));
        ASSERT_TRUE(sent.ticket.has_value());
    }
    void switchPrinting(bool on)
    {
        runTask(host.container->notifier(kitchenPrintConfigProvider).setKitchenPrintEnabled(on));
    }

    // kitchenStatus by product id, in line order.
    static std::vector<std::pair<QString, std::int64_t>> statuses(const OpenTableOrder &order)
    {
        std::vector<std::pair<QString, std::int64_t>> out;
        for (const OrderLine &line : order.lines)
            out.emplace_back(line.productId, line.kitchenStatus);
        return out;
    }
    std::vector<std::pair<QString, std::int64_t>> onWaiter(const QString &table)
    {
        const std::optional<OpenTableOrder> ticket =
            waiter->container().read(tableTicketProvider(table));
        return ticket ? statuses(*ticket) : std::vector<std::pair<QString, std::int64_t>>{};
    }
    std::vector<std::pair<QString, std::int64_t>> inWaitersMirror(const QString &table)
    {
        const auto orders = TableOrderStore(waiter->container().read(posRepositoryProvider))
                                .listOpenTableOrders(kFrontUser);
        const auto it = orders.find(table);
        return it == orders.end() ? std::vector<std::pair<QString, std::int64_t>>{}
                                  : statuses(it->second);
    }
    std::vector<std::pair<QString, std::int64_t>> onHostStation(const QString &table)
    {
        const auto it = host.tickets().find(table);
        return it == host.tickets().end() ? std::vector<std::pair<QString, std::int64_t>>{}
                                          : statuses(it->second);
    }

    FakeEscPosPrinter hot;
    Station host;
    FakeEscPosPrinter bar;
    std::unique_ptr<LinkedStation> waiter;
};

QString chipText(TablePage &page, const char *name)
{
    return page.findChild<QPushButton *>(QString::fromLatin1(name))->text();
}

// Dishes ordered on the waiter's station and printed at the host show printed on the waiter's
// table page while it is open, on the page opened again, and in the station's own database,
// which a restart without the host shows. A dish no printer takes is done for the kitchen as
// the host answers: its mark is not lost behind the answer.
TEST_F(KitchenMarkOnStations, DishesPrintedAtTheHostShowPrintedOnTheStationThatOrderedThem)
{
    TablePage page(waiter->container(), waiter->navigation, kT1);
    page.resize(1100, 700);
    page.show();
    order(kT1, {dishLine("11", "宫保鸡丁", 1250), dishLine("12", "米饭", 200)});
    order(kT2, {dishLine("14", "茶", 150)});
    ASSERT_TRUE(hot.waitForJobs(1));

    EXPECT_TRUE(waitUntil([&] { return chipText(page, "filterPrintedChip") == "已厨打 · 2"; }))
        << chipText(page, "filterPrintedChip").toStdString();
    EXPECT_EQ(chipText(page, "filterPendingChip"), QStringLiteral("待厨打 · 0"));
    TablePage again(waiter->container(), waiter->navigation, kT1);
    EXPECT_EQ(chipText(again, "filterPrintedChip"), QStringLiteral("已厨打 · 2"));
    const std::vector<std::pair<QString, std::int64_t>> printed = {{"11", 1}, {"12", 1}};
    EXPECT_TRUE(waitUntil([&] { return inWaitersMirror(kT1) == printed; }))
        << "the waiter's database still holds the lines unprinted";
    EXPECT_TRUE(waitUntil([&] { return onHostStation(kT1) == printed; }));

    // The tea's mark comes right behind the host's answer, often in the same read: the answer,
    // taken after it, does not lay the unprinted order over it.
    const std::vector<std::pair<QString, std::int64_t>> tea = {{"14", 1}};
    EXPECT_TRUE(waitUntil([&] { return inWaitersMirror(kT2) == tea; }));
    EXPECT_EQ(onWaiter(kT2), tea);
    EXPECT_TRUE(waitUntil([&] { return onHostStation(kT2) == tea; }));
}

// A line whose ticket failed stays unprinted beside the line printed with it, and lines ordered
// while kitchen printing was off stay unprinted, on the host station and the waiter's alike. The
// printed line's mark is the last word of the host on both tables: it went out after the held
// order's push and after the failure.
TEST_F(KitchenMarkOnStations, ALineNotPrintedStaysUnprintedOnEveryStation)
{
    switchPrinting(false);
    order(kT2, {dishLine("11", "宫保鸡丁", 1250), dishLine("12", "米饭", 200)});
    switchPrinting(true);
    order(kT1, {dishLine("11", "宫保鸡丁", 1250), dishLine("13", "啤酒", 300)});
    ASSERT_TRUE(waitUntil([&] { return host.container->read(printLogProvider).size() == 2; }));

    const std::vector<std::pair<QString, std::int64_t>> mixed = {{"11", 1}, {"13", 0}};
    const std::vector<std::pair<QString, std::int64_t>> held = {{"11", 0}, {"12", 0}};
    ASSERT_TRUE(waitUntil([&] { return onWaiter(kT1) == mixed; }))
        << "the printed line never showed printed on the waiter's station";
    EXPECT_EQ(onWaiter(kT2), held);
    EXPECT_TRUE(waitUntil([&] { return inWaitersMirror(kT1) == mixed; }));
    EXPECT_EQ(inWaitersMirror(kT2), held);
    EXPECT_TRUE(waitUntil([&] { return onHostStation(kT1) == mixed; }));
    EXPECT_EQ(onHostStation(kT2), held);

    TablePage page(waiter->container(), waiter->navigation, kT1);
    EXPECT_EQ(chipText(page, "filterPendingChip"), QStringLiteral("待厨打 · 1"));
    EXPECT_EQ(chipText(page, "filterPrintedChip"), QStringLiteral("已厨打 · 1"));
}

} // namespace
