// What the cashier is told of kitchen tickets on the screen they work on: the host station of
// the sample store, signed in and at its floor, prints an order's tickets through a print
// service that cannot be reached, and the shell names the printer whose ticket did not print.

#include "KitchenOrders.h"
#include "StationFixture.h"

#include "station/account/PushLogPoller.h"
#include "station/account/SessionNotifier.h"
#include "station/account/StoreSync.h"
#include "station/app/StationApp.h"
#include "station/app/window/WidgetWindowController.h"
#include "station/core/MerchantUserId.h"
#include "station/hostlink/HostOrderGateway.h"
#include "station/printing/KitchenPrintNotice.h"
#include "station/printing/PrintLog.h"
#include "station/printing/StationKitchenPrintService.h"
#include "station/widgets/StationTheme.h"
#include "tests/support/MessageChecks.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

using namespace station;
using namespace station::test;

TEST(KitchenNotice, AFailedTicketIsToldOnTheScreenTheCashierIsOnNamingThePrinter)
{
    ASSERT_TRUE(s_noPrintService);
    applyStationTheme(*qApp, buildStationTheme());
    StationFixture f;
    f.extraOverrides.push_back(kitchenPrintServiceOverride());
    ProviderContainer &c = f.start();
    QWidget window;
    auto *controller = new WidgetWindowController(&window);
    auto *app = new StationApp(c, controller, &window);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(app);
    window.resize(1024, 640);
    window.show();

    ASSERT_TRUE(waitUntil([&] { return !c.read(sessionProvider).isLoading(); }));
    SessionNotifier &session = c.notifier(sessionProvider);
    ASSERT_EQ(runWithin(session.merchantLoginFlow(QString::fromLatin1(kDemoAccount),
                                                  QString::fromLatin1(kDemoPassword))),
              "");
    ASSERT_EQ(runWithin(syncStoreData(c, session.storeSyncHooks(), [](double, const QString &) {})),
              "");
    session.staffLogin(QStringLiteral("002"), QStringLiteral("2222"));
    // The back office's pending changes bring the dishes' printers.
    ASSERT_EQ(runWithin(c.notifier(pushLogPollerProvider).pullPushLogs()), "");
    ASSERT_TRUE(waitUntil(
        [&] { return window.findChild<QWidget *>(QStringLiteral("stationShell")) != nullptr; }));

    // A dish the kitchen prints, on a table of the floor; the printer has no target here, so it
    // goes to the print service under its own name.
    const QString product = kitchenDish(f.database);
    const QString table =
        firstText(f.database, "SELECT CAST(uId AS TEXT) FROM restaurantTable LIMIT 1");
    ASSERT_FALSE(product.isEmpty());
    ASSERT_FALSE(table.isEmpty());
    placeDish(c, table, product, QStringLiteral("notice-1"));

    ASSERT_TRUE(
        waitUntil([&] { return !c.read(printLogProvider).empty(); }));
    const PrintLogEntry entry = c.read(printLogProvider).front();
    EXPECT_FALSE(entry.ok);
    EXPECT_EQ(entry.printer, QStringLiteral("厨房"));
    ASSERT_TRUE(waitUntil([&] { return shownSnackbar(&window) != nullptr; }));
    const QString text = shownSnackbar(&window)->text();
    EXPECT_EQ(text, QStringLiteral("打印机「厨房」厨打失败（") + entry.title +
                        QStringLiteral("），菜品仍为待厨打，请检查打印机并告知厨房。原因：") +
                        entry.detail);
    EXPECT_TRUE(entry.detail.endsWith(
        QStringLiteral("打印服务未响应：无法连接 127.0.0.1:1（打印服务未运行或地址不可达）")))
        << entry.detail.toStdString();
    // On the bar over the floor's figures, none of them half hidden under it.
    QWidget *topBar = window.findChild<QWidget *>(QStringLiteral("stationTopBar"));
    ASSERT_NE(topBar, nullptr);
    auto *figures = topBar->findChild<QWidget *>(QStringLiteral("floorStatsHeader"));
    ASSERT_NE(figures, nullptr);
    EXPECT_TRUE(figures->isVisible());
    const QStringList faults = messageFaults(&window, topBar, shownSnackbar(&window));
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    const QString path = testOutputDir() + QStringLiteral("/kitchen-notice-failed.png");
    EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
}
