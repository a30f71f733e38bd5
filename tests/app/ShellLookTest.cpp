// What a cashier sees of the shell at the smallest window and a common one: the top bar's
// amounts are whole, however large, with the brand, the staff member, the clock and the caption
// buttons all on the bar.

#include "ReadyStation.h"

#include "station/core/FloorOverlay.h"
#include "station/core/LiveTickets.h"
#include "station/widgets/AmountLabel.h"
#include "station/widgets/Snackbar.h"
#include "tests/front/ScreenLookSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <optional>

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

// The controls a finger works on every page: none smaller than 44 px either way, and none with
// a look of its own set by its screen (the theme and the shared widgets draw every kind).
QStringList offendersOn(QWidget *window, const QString &page)
{
    QStringList found;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisible() || w->visibleRegion().isEmpty())
            continue;
        const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) ||
                             qobject_cast<QComboBox *>(w);
        if (!control || !w->isEnabled())
            continue;
        // A read-only line shows a value to copy; it is no target.
        if (auto *line = qobject_cast<QLineEdit *>(w); line && line->isReadOnly())
            continue;
        const QString name = page + QLatin1Char(' ') +
                             QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') +
                             w->objectName();
        if (w->height() < 44 || w->width() < 44)
            found << name + QStringLiteral(" %1x%2").arg(w->width()).arg(w->height());
        if (!w->styleSheet().isEmpty())
            found << name + QStringLiteral(" styled: ") + w->styleSheet().left(60);
    }
    return found;
}

TEST_F(ShellLook, EveryControlIsAFingerWideAndDrawnByTheTheme)
{
    window->resize(1024, 640);
    c().notifier(liveTicketsProvider).setTicket(ticketOf(QStringLiteral("4001"), 1250, 2));
    QStringList offenders;
    // A message shows in one place, the top bar, over none of the controls.
    std::optional<int> messageTop;
    const auto message = [&](QWidget *page, const QString &name) {
        showSnackbar(
            page,
            QStringLiteral(
                "收款失败：主机未响应，结账结果未确认。请勿重复收款，恢复连接后再点确认收款。"));
        auto *bar = window->findChild<QLabel *>(QStringLiteral("snackbar"));
        ASSERT_NE(bar, nullptr);
        const QRect at = bar->geometry();
        QWidget *topBar = shown(window.get(), QStringLiteral("stationTopBar"));
        ASSERT_NE(topBar, nullptr);
        EXPECT_GE(at.top(), 0) << name.toStdString();
        EXPECT_LE(at.bottom(), topBar->geometry().bottom() + 24) << name.toStdString();
        if (!messageTop)
            messageTop = at.top();
        EXPECT_EQ(at.top(), *messageTop) << name.toStdString();
        EXPECT_TRUE(bar->testAttribute(Qt::WA_TransparentForMouseEvents));
        for (QWidget *w : window->findChildren<QWidget *>()) {
            const bool control = qobject_cast<QAbstractButton *>(w) ||
                                 qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w);
            if (!control || !w->isVisible())
                continue;
            const QRect r(w->mapTo(window.get(), QPoint(0, 0)), w->size());
            EXPECT_FALSE(at.intersects(r))
                << name.toStdString() << " covers " << w->objectName().toStdString();
        }
    };
    const auto visit = [&](const QString &location, const char *page) {
        router->go(location);
        QWidget *shownPage = settledPage(page);
        ASSERT_NE(shownPage, nullptr) << page;
        offenders << offendersOn(window.get(), QString::fromLatin1(page));
        savePicture(window.get(), QStringLiteral("shell-%1-1024x640.png").arg(QLatin1String(page)));
        message(shownPage, QString::fromLatin1(page));
    };
    visit(QStringLiteral("/tables"), "floorScreen");
    visit(QStringLiteral("/tables/4001/order"), "orderScreen");
    visit(QStringLiteral("/tables/4001/dishes"), "tablePage");
    visit(QStringLiteral("/tables/4001/checkout"), "payScreen");
    visit(QStringLiteral("/sales"), "salesScreen");
    visit(QStringLiteral("/settings"), "settingsPage");
    for (const char *section : {"kitchen", "host", "fiscal"}) {
        auto *item = shown<QAbstractButton>(window.get(), QString::fromLatin1(section) +
                                                              QStringLiteral("SectionItem"));
        ASSERT_NE(item, nullptr) << section;
        item->click();
        spin(std::chrono::milliseconds(50));
        offenders << offendersOn(window.get(), QString::fromLatin1(section));
        message(shown(window.get(), QStringLiteral("settingsPage")), QString::fromLatin1(section));
    }
    savePicture(window.get(), QStringLiteral("shell-message-1024x640.png"));
    EXPECT_TRUE(offenders.isEmpty()) << offenders.join(QLatin1Char('\n')).toStdString();
}

} // namespace
