// What a cashier sees of the shell at the smallest window and a common one: the top bar's
// amounts are whole, however large, with the brand, the staff member, the clock and the caption
// buttons all on the bar.

#include "ReadyStation.h"

#include "station/core/FloorOverlay.h"
#include "station/core/LiveTickets.h"
#include "station/widgets/AmountLabel.h"
#include "tests/front/ScreenLookSupport.h"

#include <gtest/gtest.h>

#include <QLabel>

using namespace station;
using namespace station::test;

namespace {

OpenTableOrder ticketOf(const QString &tableId, std::int64_t unitCents, std::int64_t quantity)
{
    OpenTableOrder order;
    order.tableId = tableId;
    order.guests = 4;
    order.openedAt = DateTime::local(2025, 3, 1, 12, 0);
    OrderLine line;
    line.productId = QStringLiteral("20001");
    line.name = QStringLiteral("拍黄瓜");
    line.unitPriceCents = unitCents;
    line.quantity = quantity;
    order.lines.push_back(line);
    return order;
}

class ShellLook : public ReadyStation
{
};

TEST_F(ShellLook, TopBarAmountsAreWholeAtEveryWindowSize)
{
    // The dearest line there is on two tables, and one of cents.
    LiveTickets &live = c().notifier(liveTicketsProvider);
    live.setTicket(ticketOf(QStringLiteral("4001"), 99'999'999, 99'999));
    live.setTicket(ticketOf(QStringLiteral("4002"), 99'999'999, 99'999));
    live.setTicket(ticketOf(QStringLiteral("4003"), 1, 1));
    QWidget *bar = shown(window.get(), QStringLiteral("stationTopBar"));
    ASSERT_NE(bar, nullptr);
    for (const char *area : {"302", "301"})
        for (const ShellSize &size : kShellSizes) {
            SCOPED_TRACE(std::string(size.name) + " area " + area);
            // The second time the area of those tables: both totals at their largest.
            c().notifier(selectedAreaIdProvider).select(QString::fromLatin1(area));
            window->resize(size.window);
            spin(std::chrono::milliseconds(50));
            EXPECT_EQ(bar->width(), size.window.width());
            QWidget *stats = shown(bar, QStringLiteral("floorStatsHeader"));
            ASSERT_NE(stats, nullptr);
            for (const char *name : {"storeStatsAmount", "areaStatsAmount"}) {
                auto *amount = shown<QLabel>(stats, QString::fromLatin1(name));
                ASSERT_NE(amount, nullptr) << name;
                EXPECT_TRUE(amount->text().endsWith(QStringLiteral(" €"))) << name;
            }
            EXPECT_EQ(shown<QLabel>(stats, QStringLiteral("storeStatsAmount"))->text(),
                      QStringLiteral("199997998000,03 €"));
            // Every text of the bar is shown whole, at a size its font fits in.
            for (QLabel *label : bar->findChildren<QLabel *>()) {
                if (!label->isVisible() || label->text().isEmpty())
                    continue;
                SCOPED_TRACE(label->objectName().toStdString() + " " + label->text().toStdString());
                EXPECT_EQ(label->visibleRegion().boundingRect(), label->rect());
                const auto *amount = qobject_cast<AmountLabel *>(label);
                const QFontMetrics metrics(amount ? amount->shownFont() : label->font());
                EXPECT_GE(label->contentsRect().width(), metrics.horizontalAdvance(label->text()));
            }
            for (const char *name : {"staffChip", "windowButtons", "topBarClock"}) {
                QWidget *part = shown(bar, QString::fromLatin1(name));
                ASSERT_NE(part, nullptr) << name;
                EXPECT_EQ(part->visibleRegion().boundingRect(), part->rect()) << name;
            }
            savePicture(window.get(), QStringLiteral("shell-top-bar-%1-%2.png")
                                          .arg(QLatin1String(size.name), QLatin1String(area)));
        }
}

} // namespace
