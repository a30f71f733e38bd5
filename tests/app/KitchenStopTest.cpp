// Kitchen tickets that still wait for their printer when the store's host is closed or stopped:
// the window's close asks the cashier, a stop (SIGTERM) waits a bounded time and logs each ticket
// it gives up, and the next start tells the cashier which tables hold lines that never printed.
// Nothing is printed again by itself.

#include "KitchenOrders.h"
#include "StationFixture.h"

#include "station/account/PushLogPoller.h"
#include "station/account/SessionNotifier.h"
#include "station/account/StoreSync.h"
#include "station/app/StationApp.h"
#include "station/app/window/KitchenTicketsCloseGuard.h"
#include "station/app/window/WidgetWindowController.h"
#include "station/core/MerchantUserId.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostLinkClient.h"
#include "station/hostlink/HostOrderGateway.h"
#include "station/printing/KitchenPrintConfigNotifier.h"
#include "station/printing/KitchenPrintNotice.h"
#include "station/printing/PrintDataReader.h"
#include "station/printing/PrintLog.h"
#include "station/printing/StationKitchenPrintService.h"
#include "station/printing/WaitingKitchenTickets.h"
#include "station/printing/ui/UnprintedTablesDialog.h"
#include "station/widgets/StationTheme.h"
#include "tests/support/FakeEscPosPrinter.h"
#include "tests/support/PrivateCupsd.h"
#include "tests/support/TestSupport.h"
#include "tests/support/LoopbackPrinterTarget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <set>

using namespace station;
using namespace station::test;

namespace {

// The sample store's host on this machine, signed in, with its store data and its dishes'
// printers, and a cashier at work; kitchen tickets give up on a printer only after the test.
struct StoreHost
{
    StationFixture f;
    QString kitchenDish; // a dish the kitchen printer "厨房" prints
    std::vector<QString> tables;

    StoreHost()
    {
        f.extraOverrides.push_back(kitchenPrintServiceOverride());
        f.extraOverrides.push_back(printTransportOptionsProvider.overrideWithValue(
            PrintTransportOptions{std::chrono::minutes(5), std::chrono::minutes(5)}));
    }

    void signIn()
    {
        ProviderContainer &c = f.start();
        ASSERT_TRUE(waitUntil([&] { return !c.read(sessionProvider).isLoading(); }));
        SessionNotifier &session = c.notifier(sessionProvider);
        ASSERT_EQ(runWithin(session.merchantLoginFlow(QString::fromLatin1(kDemoAccount),
                                                      QString::fromLatin1(kDemoPassword))),
                  "");
        ASSERT_EQ(
            runWithin(syncStoreData(c, session.storeSyncHooks(), [](double, const QString &) {})),
            "");
        session.staffLogin(QStringLiteral("002"), QStringLiteral("2222"));
        // The back office's pending changes bring the dishes' printers.
        ASSERT_EQ(runWithin(c.notifier(pushLogPollerProvider).pullPushLogs()), "");
        kitchenDish = test::kitchenDish(f.database);
        tables =
            texts(f.database, "SELECT CAST(uId AS TEXT) FROM restaurantTable ORDER BY uId LIMIT 6");
        ASSERT_FALSE(kitchenDish.isEmpty());
        ASSERT_EQ(tables.size(), 6u);
    }

    ~StoreHost()
    {
        if (!f.container)
            return;
        // This process goes on after a window closed: tickets still under way (those given up
        // included) are let out to a printer that answers before the station goes, as one that
        // resumed later would find its container gone.
        FakeEscPosPrinter drain;
        pointKitchenAt(drain.port());
        const std::shared_ptr<StationKitchenPrintService> service =
            c().read(stationKitchenPrintServiceProvider);
        EXPECT_TRUE(
            waitUntil([&] { return service->turns().queuedOn(QStringLiteral("厨房")) == 0; },
                      std::chrono::seconds(60)));
    }

    ProviderContainer &c() { return *f.container; }

    void pointKitchenAt(int port)
    {
        ASSERT_EQ(
            runWithin(c().notifier(kitchenPrintConfigProvider)
                          .putKitchenPrintTarget(QStringLiteral("厨房"), loopbackPrinterTarget(port))),
            "");
    }

    void placeOn(const QString &table, const QString &requestId)
    {
        placeDish(c(), table, kitchenDish, requestId);
    }

    std::size_t waiting() { return c().read(waitingKitchenTicketsProvider).size(); }
};

// The station's window as the program makes it, with its close guarded.
struct GuardedWindow
{
    QWidget window;
    WidgetWindowController *controller;
    KitchenTicketsCloseGuard *guard;

    explicit GuardedWindow(ProviderContainer &c)
    {
        window.setObjectName(QStringLiteral("stationWindow"));
        controller = new WidgetWindowController(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new QWidget(&window));
        guard = new KitchenTicketsCloseGuard(c, &window);
        window.resize(1024, 640);
        window.show();
    }

    QWidget *dialog()
    {
        return window.findChild<QWidget *>(QStringLiteral("kitchenTicketsQuitDialog"));
    }
    QString question()
    {
        auto *label = window.findChild<QLabel *>(QStringLiteral("kitchenTicketsQuitMessage"));
        return label ? label->text() : QString();
    }
    void press(const char *button)
    {
        auto *b = window.findChild<QPushButton *>(QLatin1String(button));
        ASSERT_NE(b, nullptr) << button;
        b->click();
    }
};

} // namespace

TEST(KitchenTicketsClose, TheCloseAsksWhileTicketsWaitAndClosesOnceTheyAreSentOrGivenUp)
{
    ASSERT_TRUE(s_noPrintService);
    applyStationTheme(*qApp, buildStationTheme());
    StoreHost host;
    ASSERT_NO_FATAL_FAILURE(host.signIn());
    auto dead = std::make_unique<FakeEscPosPrinter>(FakeEscPosPrinter::Mode::neverAccept);
    host.pointKitchenAt(dead->port());

    // Nothing waits: the window closes at once.
    {
        GuardedWindow shown(host.c());
        shown.controller->close();
        EXPECT_FALSE(shown.window.isVisible());
        EXPECT_EQ(shown.dialog(), nullptr);
    }

    // Two tickets wait behind a printer that never answers: the close asks, and waiting keeps
    // the window until they have gone out.
    GuardedWindow shown(host.c());
    host.placeOn(host.tables[0], QStringLiteral("close-1"));
    host.placeOn(host.tables[1], QStringLiteral("close-2"));
    ASSERT_TRUE(waitUntil([&] { return host.waiting() == 2; }));
    shown.controller->close();
    ASSERT_TRUE(shown.window.isVisible());
    ASSERT_NE(shown.dialog(), nullptr);
    EXPECT_TRUE(
        shown.question().startsWith(QStringLiteral("2 张厨打单还没有送到打印机：厨房 2 张")))
        << shown.question().toStdString();
    EXPECT_TRUE(
        shown.window.grab().save(testOutputDir() + QStringLiteral("/kitchen-tickets-close.png")));
    shown.press("waitForKitchenTicketsButton");
    ASSERT_TRUE(waitUntil([&] { return shown.dialog() == nullptr; }));
    EXPECT_TRUE(shown.window.isVisible());
    EXPECT_TRUE(shown.guard->waitingToClose());
    // Staff put the kitchen on a printer that works, and the old one is gone.
    FakeEscPosPrinter live;
    host.pointKitchenAt(live.port());
    dead.reset();
    ASSERT_TRUE(waitUntil([&] { return !shown.window.isVisible(); }, std::chrono::seconds(60)));
    EXPECT_EQ(host.waiting(), 0u);
    EXPECT_TRUE(live.waitForJobs(2));

    // Quitting anyway gives the waiting tickets up, each logged as failed; nothing prints.
    auto deadAgain = std::make_unique<FakeEscPosPrinter>(FakeEscPosPrinter::Mode::neverAccept);
    host.pointKitchenAt(deadAgain->port());
    GuardedWindow again(host.c());
    host.placeOn(host.tables[2], QStringLiteral("close-3"));
    host.placeOn(host.tables[3], QStringLiteral("close-4"));
    host.placeOn(host.tables[4], QStringLiteral("close-5"));
    ASSERT_TRUE(waitUntil([&] { return host.waiting() == 3; }));
    const std::size_t loggedBefore = host.c().read(printLogProvider).size();
    again.controller->close();
    ASSERT_NE(again.dialog(), nullptr);
    EXPECT_TRUE(
        again.question().startsWith(QStringLiteral("3 张厨打单还没有送到打印机：厨房 3 张")))
        << again.question().toStdString();
    again.press("quitNowButton");
    ASSERT_TRUE(waitUntil([&] { return !again.window.isVisible(); }));
    EXPECT_EQ(host.waiting(), 0u);
    const std::vector<PrintLogEntry> &log = host.c().read(printLogProvider);
    ASSERT_EQ(log.size(), loggedBefore + 3);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(log[i].ok);
        EXPECT_EQ(log[i].printer, QStringLiteral("厨房"));
        EXPECT_EQ(log[i].detail, QStringLiteral("收银站退出时这张厨打单还没有送出"));
    }
    EXPECT_EQ(deadAgain->acceptedCount(), 0u);
}

// Asked and not answered, the question stays when the tickets it asked about end, whether they
// failed or went out, and says which: the cashier decides, quit or stay; the window never closes
// by itself.
TEST(KitchenTicketsClose, AnUnansweredQuestionStaysAndTellsWhatBecameOfTheTickets)
{
    ASSERT_TRUE(s_noPrintService);
    applyStationTheme(*qApp, buildStationTheme());
    StoreHost host;
    ASSERT_NO_FATAL_FAILURE(host.signIn());
    for (const bool printed : {false, true}) {
        SCOPED_TRACE(printed ? "sent" : "failed");
        auto dead = std::make_unique<FakeEscPosPrinter>(FakeEscPosPrinter::Mode::neverAccept);
        host.pointKitchenAt(dead->port());
        GuardedWindow shown(host.c());
        const std::size_t first = printed ? 2 : 0;
        host.placeOn(host.tables[first], QStringLiteral("left-%1-1").arg(printed));
        host.placeOn(host.tables[first + 1], QStringLiteral("left-%1-2").arg(printed));
        ASSERT_TRUE(waitUntil([&] { return host.waiting() == 2; }));
        shown.controller->close();
        ASSERT_NE(shown.dialog(), nullptr);
        const QString asked = shown.question();

        // A printer that works takes them, or the one that never answered is gone.
        FakeEscPosPrinter live;
        if (printed)
            host.pointKitchenAt(live.port());
        dead.reset();
        ASSERT_TRUE(waitUntil([&] { return host.waiting() == 0 && shown.question() != asked; }))
            << shown.question().toStdString();
        runPendingEvents();
        EXPECT_TRUE(shown.window.isVisible());
        ASSERT_NE(shown.dialog(), nullptr);
        const QString told = shown.question();
        if (printed) {
            EXPECT_TRUE(told.startsWith(QStringLiteral("2 张厨打单都已送到打印机")))
                << told.toStdString();
            EXPECT_TRUE(live.waitForJobs(2));
        } else {
            EXPECT_TRUE(told.startsWith(QStringLiteral("2 张厨打单没有送出：打印机「厨房」（")))
                << told.toStdString();
            EXPECT_TRUE(told.contains(QStringLiteral("菜品仍为待厨打，请告知厨房")))
                << told.toStdString();
        }
        EXPECT_TRUE(shown.window.grab().save(
            testOutputDir() + QStringLiteral("/kitchen-tickets-close-ended-%1.png").arg(printed)));
        if (printed) {
            shown.press("quitNowButton");
            EXPECT_TRUE(waitUntil([&] { return !shown.window.isVisible(); }));
            continue;
        }
        // Staying keeps the station open; the next close has nothing to ask.
        shown.press("waitForKitchenTicketsButton");
        ASSERT_TRUE(waitUntil([&] { return shown.dialog() == nullptr; }));
        runPendingEvents();
        EXPECT_TRUE(shown.window.isVisible());
        shown.controller->close();
        EXPECT_FALSE(shown.window.isVisible());
        EXPECT_EQ(shown.dialog(), nullptr);
    }
}

namespace {

// The store's host in a process of its own (the stop helper), on the folders of a signed-in
// host, with a link to it as another station of the store.
struct HostProcess
{
    QProcess station;
    QByteArray out;
    std::shared_ptr<HostLinkClient> link;
    std::int64_t userId = 0;

    // Starts the helper with its arguments after the folder; false with the reason logged.
    bool start(StoreHost &host, const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        const DeviceSession session = host.c().notifier(sessionProvider).currentSession();
        EXPECT_TRUE(session.merchant && session.store);
        if (!session.merchant || !session.store)
            return false;
        userId = host.c().read(hostLinkUserIdProvider);
        host.f.container.reset();
        station.setProcessEnvironment(environment);
        station.start(QStringLiteral(KITCHEN_STOP_PROCESS),
                      QStringList{host.f.dir.path()} + arguments);
        EXPECT_TRUE(station.waitForStarted(5000));
        EXPECT_TRUE(saw("PORT ")) << station.readAllStandardError().toStdString();
        const QRegularExpressionMatch port =
            QRegularExpression(QStringLiteral("PORT (\\d+)")).match(QString::fromLatin1(out));
        EXPECT_TRUE(port.hasMatch());
        if (!port.hasMatch())
            return false;
        HostLinkOptions options;
        options.expectedStoreId = session.store->id;
        options.storeKey = storeKeyFromText(session.merchant->linkKey.value_or(QString()));
        options.deviceNumber = QStringLiteral("D-STOP-1");
        link = createHostLinkClient(QStringLiteral("127.0.0.1:") + port.captured(1), options);
        return true;
    }

    ~HostProcess()
    {
        if (station.state() != QProcess::NotRunning) {
            station.kill();
            station.waitForFinished(5000);
        }
    }

    bool saw(const QByteArray &line)
    {
        return waitUntil(
                   [&] {
                       out += station.readAllStandardOutput();
                       return out.contains(line) || station.state() == QProcess::NotRunning;
                   },
                   std::chrono::seconds(20)) &&
               out.contains(line);
    }

    void placeOn(const QString &table, const QString &dish, const QString &requestId,
                 bool kitchenPrint = true)
    {
        Json data = Json::object();
        data["tableId"] = table.toStdString();
        data["defaultSeats"] = 2;
        if (!kitchenPrint)
            data["isKitchenPrintOnPendingOrder"] = 0;
        data["lines"] = Json::array({Json{{"productId", dish.toStdString()},
                                          {"name", "菜"},
                                          {"unitPriceCents", 1000},
                                          {"quantity", 1}}});
        const Json placed =
            runTask(link->sendHostAction(data, 2009, 12, QStringLiteral("dev"), userId, requestId));
        EXPECT_TRUE(placed.contains("ticket")) << placed.dump();
    }

    // SIGTERM; true once the process has ended by itself, as it should, with code 0.
    bool terminate()
    {
        link.reset();
        station.terminate();
        const bool ended = waitUntil([&] { return station.state() == QProcess::NotRunning; });
        EXPECT_TRUE(ended) << "still running after SIGTERM";
        EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(station.exitCode(), 0);
        return ended;
    }

    // The tables of the tickets the stop gave up, each as often as it was logged.
    std::multiset<QString> tablesGivenUp()
    {
        const QString log = QString::fromUtf8(station.readAllStandardError());
        const QRegularExpression given(QStringLiteral(
            "\\[kitchen\\] 厨房 打印失败: 收银站退出时这张厨打单还没有送出（(.+)，1 行）"));
        std::multiset<QString> tables;
        for (auto it = given.globalMatch(log); it.hasNext();)
            tables.insert(it.next().captured(1));
        if (tables.empty())
            ADD_FAILURE() << log.toStdString();
        return tables;
    }
};

} // namespace

// The store's host runs in a process of its own and is stopped by SIGTERM while five tickets
// wait behind a printer that never answers; a sixth table's order was sent with the kitchen-print
// flag off. It logs each ticket as failed and ends; at the next start the cashier is told of the
// five tables, not the sixth, until they press "知道了", and nothing prints.
TEST(KitchenTicketsStop, ASignalledHostLogsTheTicketsItGivesUpAndTheNextStartTellsTheTables)
{
    ASSERT_TRUE(s_noPrintService);
    applyStationTheme(*qApp, buildStationTheme());
    StoreHost host;
    ASSERT_NO_FATAL_FAILURE(host.signIn());
    FakeEscPosPrinter dead(FakeEscPosPrinter::Mode::neverAccept);
    HostProcess process;
    ASSERT_TRUE(process.start(host, {QString::number(dead.port()), QStringLiteral("300")}));
    process.placeOn(host.tables[5], host.kitchenDish, QStringLiteral("held"), false);
    for (std::size_t i = 0; i < 5; ++i)
        process.placeOn(host.tables[i], host.kitchenDish, QStringLiteral("stop-%1").arg(i));
    ASSERT_TRUE(process.saw("WAITING 5")) << process.out.toStdString();
    ASSERT_TRUE(process.terminate());
    const std::multiset<QString> given = process.tablesGivenUp();
    const std::set<QString> tablesLogged(given.begin(), given.end());
    EXPECT_EQ(given.size(), 5u);
    EXPECT_EQ(tablesLogged.size(), 5u);
    EXPECT_EQ(dead.acceptedCount(), 0u);

    // The next start, on the same folders: the cashier hears of the five tables on the floor.
    ProviderContainer &c = host.f.start();
    const QString heldLabel = PrintDataReader(host.f.database).tableLabel(host.tables[5]);
    QWidget window;
    auto *controller = new WidgetWindowController(&window);
    auto *app = new StationApp(c, controller, &window);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(app);
    window.resize(1024, 640);
    window.show();
    // The one shown: one put aside goes a little later.
    const auto dialog = [&]() -> UnprintedTablesDialog * {
        for (auto *d :
             window.findChildren<UnprintedTablesDialog *>(QStringLiteral("unprintedTablesDialog")))
            if (d->isVisible())
                return d;
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    ASSERT_NE(window.findChild<QWidget *>(QStringLiteral("stationShell")), nullptr);
    EXPECT_EQ(
        dialog()->messageLabel()->text(),
        QStringLiteral("上次退出前，5 张桌台有菜品没有送到厨房打印，仍为待厨打。请与厨房核对。"));
    const QStringList listed = dialog()->tablesLabel()->text().split(QLatin1Char('\n'));
    EXPECT_EQ(std::set<QString>(listed.begin(), listed.end()), tablesLogged);
    EXPECT_FALSE(listed.contains(heldLabel)) << heldLabel.toStdString();
    EXPECT_TRUE(
        window.grab().save(testOutputDir() + QStringLiteral("/kitchen-unprinted-at-start.png")));
    EXPECT_TRUE(c.read(printLogProvider).empty()) << "nothing was printed again";
    EXPECT_EQ(c.read(waitingKitchenTicketsProvider).size(), 0u);

    // A press beside it puts it aside for a moment only; "知道了" ends it.
    dialog()->reject();
    ASSERT_EQ(dialog(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    // The cashier signs out with it open: it goes with the shell and comes back with the next.
    c.notifier(sessionProvider).clearSessionStaff();
    ASSERT_TRUE(waitUntil(
        [&] { return window.findChild<QWidget *>(QStringLiteral("stationShell")) == nullptr; }));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(c.read(unprintedTablesProvider).size(), 5);
    c.notifier(sessionProvider).staffLogin(QStringLiteral("002"), QStringLiteral("2222"));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    auto *seen = dialog()->findChild<QPushButton *>(QStringLiteral("unprintedTablesSeenButton"));
    ASSERT_NE(seen, nullptr);
    seen->click();
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    EXPECT_TRUE(c.read(unprintedTablesProvider).isEmpty());
}

// A floor of thousands of such tables: the message is as short as for three, the list holds
// every table and scrolls, and the card lies within the smallest window.
TEST(KitchenTicketsStop, ThousandsOfTablesLeftUnprintedAreCountedAndListed)
{
    applyStationTheme(*qApp, buildStationTheme());
    QWidget window;
    window.resize(1024, 640);
    window.show();
    QStringList tables;
    for (int i = 1; i <= 2000; ++i)
        tables << QStringLiteral("大厅 : A%1").arg(i, 4, 10, QLatin1Char('0'));
    auto *dialog = new UnprintedTablesDialog(&window, tables);
    runPendingEvents();
    EXPECT_EQ(dialog->messageLabel()->text(), unprintedTablesNotice(2000));
    EXPECT_LT(dialog->messageLabel()->text().size(), 60);
    EXPECT_EQ(dialog->tablesLabel()->text().split(QLatin1Char('\n')), tables);
    EXPECT_TRUE(window.rect().contains(dialog->card()->geometry()));
    const QString log = unprintedTablesLogText(tables);
    EXPECT_LT(log.size(), 400) << log.toStdString();
    EXPECT_TRUE(log.endsWith(QStringLiteral("…等 2000 张"))) << log.toStdString();
    EXPECT_TRUE(
        window.grab().save(testOutputDir() + QStringLiteral("/kitchen-unprinted-2000.png")));
}

// The same stop while the kitchen prints through a print spooler that hangs (stopped by a
// signal: it takes connections and answers nothing) and whose own bound is far away: the ticket
// inside the spooler call is given up with the others at the stop's bound, each logged once, and
// the process ends then, not when the spooler call gives up.
TEST(KitchenTicketsStop, ASpoolerThatHangsHoldsNoStopPastItsBound)
{
    ASSERT_TRUE(s_noPrintService);
    applyStationTheme(*qApp, buildStationTheme());
    PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.isRunning()) << cupsd.failure().toStdString();
    FakeEscPosPrinter printer;
    ASSERT_EQ(cupsd.addRawQueue(QStringLiteral("Kitchen"), printer.port()), QString());
    StoreHost host;
    ASSERT_NO_FATAL_FAILURE(host.signIn());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CUPS_SERVER"), cupsd.serverAddress());
    HostProcess process;
    ASSERT_TRUE(
        process.start(host, {QStringLiteral("0"), QStringLiteral("300"), QStringLiteral("Kitchen")},
                      environment));
    struct Resume
    {
        PrivateCupsd &cupsd;
        ~Resume() { cupsd.resume(); }
    } resume{cupsd};
    cupsd.pause();
    for (std::size_t i = 0; i < 3; ++i)
        process.placeOn(host.tables[i], host.kitchenDish, QStringLiteral("hung-%1").arg(i));
    ASSERT_TRUE(process.saw("WAITING 3")) << process.out.toStdString();
    ASSERT_TRUE(process.terminate());
    const std::multiset<QString> given = process.tablesGivenUp();
    EXPECT_EQ(given.size(), 3u);
    EXPECT_EQ(std::set<QString>(given.begin(), given.end()).size(), 3u);
    EXPECT_EQ(printer.acceptedCount(), 0u);
}
