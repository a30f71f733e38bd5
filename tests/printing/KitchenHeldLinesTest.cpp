// Lines kept from the kitchen on purpose (printing switched off, or the order's print flag off)
// are noted on the host while their order is open; a note goes with its line, so that a store
// that never prints keeps no more of them than it has lines open.

#include "tests/hostlink/HostStationSupport.h"

#include "station/printing/KitchenPrintConfigNotifier.h"
#include "station/printing/StationKitchenPrintService.h"

#include <gtest/gtest.h>

#include <set>

using namespace station;
using namespace station::test;

namespace {

constexpr std::int64_t kOrderCents = 2 * 1250 + 200; // submitRequest's lines

TableOrderStore &hostStore(Station &host)
{
    return readHostService(*host.container).actionService()->store();
}

std::set<std::int64_t> heldRows(Station &host)
{
    Statement q =
        repositoryDb(*hostStore(host).repository()).prepare("SELECT uid FROM kavKitchenHeldLine");
    std::set<std::int64_t> rows;
    while (q.step())
        rows.insert(*q.int64At(0));
    return rows;
}

std::set<std::int64_t> lineIds(const OpenTableOrder &order)
{
    std::set<std::int64_t> ids;
    for (const OrderLine &line : order.lines)
        ids.insert(line.lineId.value_or(QString()).toLongLong());
    return ids;
}

std::set<std::int64_t> asIds(const std::set<QString> &texts)
{
    std::set<std::int64_t> ids;
    for (const QString &text : texts)
        ids.insert(text.toLongLong());
    return ids;
}

TEST(KitchenHeldLines, ANoteGoesWithItsLineWhateverTheSwitches)
{
    struct Case
    {
        const char *what;
        bool printingOn;
        bool printFlag;
    };
    for (const Case &c : {Case{"kitchen printing switched off", false, true},
                          Case{"printing on, the orders' print flag off", true, false}}) {
        SCOPED_TRACE(c.what);
        Station host({}, nullptr, {kitchenPrintServiceOverride()});
        runTask(host.container->notifier(kitchenPrintConfigProvider)
                    .setKitchenPrintEnabled(c.printingOn));
        host.startHost();
        const auto place = [&](const char *table, const QString &requestId) {
            SubmitOrderRequest request = submitRequest(table, "", true);
            request.requestId = requestId;
            request.kitchenPrint = c.printFlag;
            return runTask(host.gateway().submitOrder(request));
        };

        // A table that stays open through the service: its lines' notes are kept.
        const OpenTableOrder open = place("9", QStringLiteral("open"));
        for (int i = 0; i < 1000; ++i) {
            const QString n = QString::number(i);
            place("5", QStringLiteral("place-") + n);
            // Now and then an order is voided instead.
            if (i % 10 == 9) {
                VoidOrderRequest v = voidTableRequest("5", "");
                v.requestId = QStringLiteral("void-") + n;
                runTask(host.gateway().voidOrder(v));
            } else {
                SettleOrderRequest s = cashSettleRequest("5", "", kOrderCents, kOrderCents);
                s.requestId = QStringLiteral("settle-") + n;
                runTask(host.gateway().settleOrder(s));
            }
        }
        EXPECT_EQ(heldRows(host), lineIds(open));
        EXPECT_EQ(asIds(hostStore(host).kitchenHeldLines(kLinkUser)), lineIds(open));

        SettleOrderRequest last = cashSettleRequest("9", "settle-open", kOrderCents, kOrderCents);
        runTask(host.gateway().settleOrder(last));
        EXPECT_EQ(heldRows(host), std::set<std::int64_t>());
    }
}

} // namespace
