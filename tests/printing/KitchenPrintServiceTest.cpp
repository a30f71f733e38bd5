#include "station/printing/StationKitchenPrintService.h"

#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/StationPrefs.h"
#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/LinkMessages.h"
#include "station/hostlink/HostLinkClient.h"
#include "station/hostlink/HostService.h"
#include "station/platform/AppPaths.h"
#include "station/printing/KitchenPrintConfigNotifier.h"
#include "station/printing/KitchenPrintNotice.h"
#include "station/printing/KitchenTicketLayout.h"
#include "station/printing/PrintDataReader.h"
#include "station/printing/PrintLog.h"
#include "tests/printing/EscPosDecoder.h"
#include "tests/printing/PrintingTestSupport.h"
#include "tests/support/FakeEscPosPrinter.h"
#include "tests/support/TaskSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/LoopbackPrinterTarget.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <map>

using namespace station;
using namespace station::test;

namespace {

using Mode = FakeEscPosPrinter::Mode;

constexpr std::int64_t kMerchant = 7;
const DateTime kPrintTime = DateTime::local(2025, 3, 7, 21, 30);

std::vector<QString> s_messages;

void recordMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    s_messages.push_back(text);
}

Json dish(const char *productId, const char *name, std::int64_t quantity)
{
    return Json{
        {"productId", productId}, {"name", name}, {"unitPriceCents", 1000}, {"quantity", quantity}};
}

KitchenPrintTarget spooler(const QString &windowsName)
{
    KitchenPrintTarget target;
    target.windowsName = windowsName;
    return target;
}

std::string ruleColumn(const char *printType)
{
    std::string s = "[";
    for (int i = 1; i <= 7; ++i)
        s += "{\"orderType\":\"" + std::to_string(i) + "\",\"printType\":0,\"printSort\":0},";
    return s + "{\"orderType\":\"8\",\"printType\":" + printType +
           ",\"visible\":true,\"printSort\":0}]";
}

// The host station: its client database with a small store, its host database and server on
// 127.0.0.1, and a container whose kitchen print service is the real one.
class KitchenPrintFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        s_messages.clear();
        m_previousHandler = qInstallMessageHandler(recordMessage);
        AppPaths::overrideDirs(m_dir.filePath("support"), m_dir.filePath("config"));
        client = openDatabases(VavAreDatabaseRole::client);
        host = openDatabases(VavAreDatabaseRole::host);
        posDbHandle(*client).exec(R"(
            INSERT INTO product (uId, name, printer, nameKitchenPrint) VALUES
              (21, '宫保鸡丁', '热菜', 1), (22, 'Cerveza', '吧台', 1), (23, '米饭', NULL, 1),
              (24, '鱼香肉丝', '热菜', 1);
            INSERT INTO restaurantArea (uId, name) VALUES (1, '大厅');
            INSERT INTO restaurantTable (uId, restaurantAreaUId, number, name) VALUES (5, 1, '05', 'A5'), (6, 1, '06', 'A6');
        )");
        clock = std::make_shared<ManualClock>(kPrintTime);
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            sharedPreferencesProvider.overrideWithValue(std::make_shared<MemoryPreferencesStore>()),
            posDatabaseProvider.overrideWithValue(client),
            clockSourceProvider.overrideWithValue(std::shared_ptr<Clock>(clock)),
            printTransportOptionsProvider.overrideWithValue(transportOptions),
            kitchenPrintServiceOverride(),
        });
        actions = std::make_shared<HostActionService>(std::make_shared<PosRepository>(host));
        HostServerOptions options;
        options.bindHost = QHostAddress::LocalHost;
        options.preferredPort = 0;
        options.portAttempts = 1;
        server = std::make_unique<HostActionServer>(
            [this](OrderPlacedEvent event) {
                events.push_back(event);
                return kitchenPrintHook(*container, std::move(event), actions);
            },
            QStringLiteral("7"), QStringLiteral("测试店"), actions, kMerchant, test::testStoreKey(),
            options);
        server->bindHostServer();
        HostLinkOptions linkOptions;
        linkOptions.connectTimeout = std::chrono::milliseconds(2000);
        linkOptions.replyTimeout = std::chrono::milliseconds(3000);
        linkOptions.expectedStoreId = QStringLiteral("7");
        linkOptions.storeKey = test::testStoreKey();
        link = createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(server->boundPort()),
                                    linkOptions);
    }

    void TearDown() override
    {
        link.reset();
        server.reset();
        actions.reset();
        container.reset();
        closePosDatabase(*host);
        closePosDatabase(*client);
        AppPaths::clearOverride();
        qInstallMessageHandler(m_previousHandler);
    }

    void setTarget(const char *printer, const KitchenPrintTarget &target)
    {
        runTask(container->notifier(kitchenPrintConfigProvider)
                    .putKitchenPrintTarget(QString::fromUtf8(printer), target));
    }

    QCoro::Task<Json> placeAsync(const char *tableId, Json lines, Json extra = Json::object())
    {
        Json data{{"tableId", tableId}, {"defaultSeats", 2}, {"lines", std::move(lines)}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            data[it.key()] = it.value();
        return link->sendHostAction(std::move(data), 2009, 31, QStringLiteral("d-1"), kMerchant);
    }
    void place(const char *tableId, Json lines, Json extra = Json::object())
    {
        runTask(placeAsync(tableId, std::move(lines), std::move(extra)));
    }

    const std::vector<PrintLogEntry> &printLog() { return container->read(printLogProvider); }
    // The log sorted by printer: printers send alongside each other, so their entries may come
    // in either order.
    std::vector<PrintLogEntry> printLogByPrinter()
    {
        std::vector<PrintLogEntry> log = printLog();
        std::stable_sort(
            log.begin(), log.end(),
            [](const PrintLogEntry &a, const PrintLogEntry &b) { return a.printer < b.printer; });
        return log;
    }
    bool waitForLog(std::size_t entries)
    {
        return waitUntil([&] { return printLog().size() >= entries; });
    }

    // kitchenStatus by product id, in line order.
    std::vector<std::pair<std::string, std::int64_t>> kitchenStatuses()
    {
        Statement q = posDbHandle(*host).prepare(
            "SELECT productUId, kitchenStatus FROM pendingOrderItem ORDER BY uid");
        std::vector<std::pair<std::string, std::int64_t>> rows;
        while (q.step())
            rows.emplace_back(std::to_string(*q.int64At(0)), *q.int64At(1));
        return rows;
    }

    // What the ticket layout renders for a placement, ticket by ticket, for 80 mm GBK printers.
    std::map<QString, QByteArray> expectedTickets(const OrderPlacedEvent &event)
    {
        const KitchenOrderPlan plan = planPlacedLines(PrintDataReader(client), event.placed.lines);
        const QString label = kitchenTableLabel(PosRepository(client), event.tableId);
        std::map<QString, QByteArray> tickets;
        for (const KitchenTicketJob &ticket : plan.tickets)
            tickets[ticket.printerName] +=
                buildKitchenTicket(ticket, 48, PrintEncoding::gbk, plan.options, kPrintTime, label);
        return tickets;
    }

    std::vector<QString> kitchenLines() const
    {
        std::vector<QString> lines;
        for (const QString &m : s_messages)
            if (m.startsWith(QStringLiteral("[kitchen] ")))
                lines.push_back(m);
        return lines;
    }

    // What the container's transports are bounded by; a test may change it before SetUp.
    PrintTransportOptions transportOptions{std::chrono::milliseconds(500)};
    QTemporaryDir m_dir;
    QtMessageHandler m_previousHandler = nullptr;
    PosDatabasePtr client;
    PosDatabasePtr host;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<HostActionService> actions;
    std::unique_ptr<HostActionServer> server;
    std::shared_ptr<HostLinkClient> link;
    std::vector<OrderPlacedEvent> events;
};

} // namespace

TEST_F(KitchenPrintFixture, PlacementThroughTheHostReachesNetworkPrinters)
{
    FakeEscPosPrinter hot;
    FakeEscPosPrinter bar;
    setTarget("热菜", loopbackPrinterTarget(hot.port()));
    setTarget("吧台", loopbackPrinterTarget(bar.port()));

    place("5", Json::array(
                   {dish("21", "宫保鸡丁", 2), dish("22", "Cerveza", 1), dish("23", "米饭", 1)}));
    ASSERT_TRUE(waitForLog(2));
    ASSERT_TRUE(hot.waitForJobs(1));
    ASSERT_TRUE(bar.waitForJobs(1));

    ASSERT_EQ(events.size(), 1u);
    const auto expected = expectedTickets(events[0]);
    EXPECT_EQ(toHex(hot.printedBytes()), toHex(expected.at(QStringLiteral("热菜"))));
    EXPECT_EQ(toHex(bar.printedBytes()), toHex(expected.at(QStringLiteral("吧台"))));
    const DecodedStream decoded = decodeEscPos(hot.printedBytes(), PrintEncoding::gbk);
    EXPECT_EQ(decoded.fault, QString());
    EXPECT_TRUE(decoded.cutAtEnd);
    EXPECT_TRUE(std::any_of(decoded.lines.begin(), decoded.lines.end(), [](const PrintedLine &l) {
        return l.text.contains(QStringLiteral("宫保鸡丁"));
    }));

    // The line whose dish names no printer is marked with the others.
    const QString label = QStringLiteral("大厅 : A5");
    const std::vector<PrintLogEntry> expectedLog{
        {kPrintTime, QStringLiteral("吧台"), label, true,
         QStringLiteral("1 行 · 网口：127.0.0.1:%1").arg(bar.port())},
        {kPrintTime, QStringLiteral("热菜"), label, true,
         QStringLiteral("1 行 · 网口：127.0.0.1:%1").arg(hot.port())}};
    EXPECT_EQ(printLogByPrinter(), expectedLog);
    EXPECT_EQ(kitchenStatuses(),
              (std::vector<std::pair<std::string, std::int64_t>>{{"21", 1}, {"22", 1}, {"23", 1}}));
    EXPECT_TRUE(kitchenLines().empty());
}

TEST_F(KitchenPrintFixture, PlacementThroughTheHostReachesTheSpoolerQueue)
{
    ASSERT_CUPSD();
    FakeEscPosPrinter kitchen;
    ASSERT_EQ(sharedCupsd()->addRawQueue(QStringLiteral("Cocina-80"), kitchen.port()), QString());
    setTarget("热菜", spooler(QStringLiteral("Cocina-80")));
    // 吧台 has no target: the spooler under its own name, which this station does not have.

    place("5", Json::array({dish("21", "宫保鸡丁", 1), dish("22", "Cerveza", 2)}));
    ASSERT_TRUE(waitForLog(2));
    ASSERT_TRUE(kitchen.waitForJobs(1))
        << sharedCupsd()->errorLog().toStdString();
    EXPECT_EQ(toHex(kitchen.printedBytes()),
              toHex(expectedTickets(events.at(0)).at(QStringLiteral("热菜"))));

    const std::vector<PrintLogEntry> log = printLogByPrinter();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].detail,
              QStringLiteral("1 行 · ") + kSpoolerPrefix + QStringLiteral("Cocina-80"));
    EXPECT_FALSE(log[0].ok);
    EXPECT_EQ(log[0].detail, QStringLiteral("找不到打印机「吧台」(1030)"));
    EXPECT_EQ(kitchenStatuses(),
              (std::vector<std::pair<std::string, std::int64_t>>{{"21", 1}, {"22", 0}}));
    EXPECT_EQ(sharedCupsd()->removeQueue(QStringLiteral("Cocina-80")), QString());
}

// A queue stopped in the spooler takes the ticket and holds it: the log says the printer is
// paused beside the ticket it took, nothing is called a failure, and the ticket prints byte for
// byte once the queue is started again. A test page into the same queue says so as well.
TEST_F(KitchenPrintFixture, PausedSpoolerQueueIsAWarningAndItsTicketPrintsLater)
{
    ASSERT_CUPSD();
    FakeEscPosPrinter kitchen;
    const QString queue = QStringLiteral("Cocina-Pausa");
    ASSERT_EQ(sharedCupsd()->addRawQueue(queue, kitchen.port()), QString());
    ASSERT_EQ(sharedCupsd()->setPrinting(queue, false), QString());
    setTarget("热菜", spooler(queue));

    place("5", Json::array({dish("21", "宫保鸡丁", 1)}));
    ASSERT_TRUE(waitForLog(1));
    const PrintLogEntry entry = printLog().front();
    EXPECT_TRUE(entry.ok);
    EXPECT_EQ(entry.detail,
              QStringLiteral("1 行 · ") + printTargetText(spooler(queue), QStringLiteral("热菜")));
    EXPECT_EQ(entry.warning, QStringLiteral("打印机「热菜」已暂停"));
    EXPECT_EQ(container->read(kitchenPrintNoticeProvider),
              (KitchenPrintNotice{1, QStringLiteral("打印机「热菜」已暂停"), false}));
    EXPECT_TRUE(kitchenLines().empty());
    // It is in the queue and will print: marked like any ticket the spooler took.
    EXPECT_TRUE(waitUntil([&] {
        return kitchenStatuses() == std::vector<std::pair<std::string, std::int64_t>>{{"21", 1}};
    }));
    // The stopped queue holds it: the spooler has not sent it to the printer.
    EXPECT_EQ(sharedCupsd()->heldJobs(queue).size(), 1);
    EXPECT_TRUE(kitchen.connections().empty());

    ASSERT_EQ(sharedCupsd()->setPrinting(queue, true), QString());
    ASSERT_TRUE(kitchen.waitForJobs(1))
        << sharedCupsd()->errorLog().toStdString();
    EXPECT_EQ(toHex(kitchen.printedBytes()),
              toHex(expectedTickets(events.at(0)).at(QStringLiteral("热菜"))));

    ASSERT_EQ(sharedCupsd()->setPrinting(queue, false), QString());
    auto service = container->read(stationKitchenPrintServiceProvider);
    const PrintDelivery delivery = runTask(service->sendPrinterTestPage(QStringLiteral("热菜")));
    EXPECT_TRUE(delivery.queuePaused);
    EXPECT_TRUE(printLog().front().ok);
    EXPECT_EQ(printLog().front().warning, QStringLiteral("打印机「热菜」已暂停"));
    ASSERT_EQ(sharedCupsd()->setPrinting(queue, true), QString());
    ASSERT_TRUE(kitchen.waitForJobs(2));
    EXPECT_EQ(sharedCupsd()->removeQueue(queue), QString());
}

// A print service that cannot be reached is told in the station's words in the log; the system's
// own text of the cause goes to the console line beside it.
TEST_F(KitchenPrintFixture, UnreachablePrintServiceIsToldInChineseWithItsCauseOnTheConsole)
{
    ASSERT_CUPSD();
    setTarget("热菜", spooler(QStringLiteral("Cocina-80")));
    struct Restart
    {
        ~Restart()
        {
            EXPECT_TRUE(sharedCupsd()->restart()) << sharedCupsd()->failure().toStdString();
        }
    } restart;
    sharedCupsd()->stop();

    place("5", Json::array({dish("21", "宫保鸡丁", 1)}));
    ASSERT_TRUE(waitForLog(1));
    // libcups tells a scheduler that is not running at a TCP address as "Host is down".
    const QString text = QStringLiteral("打印服务未响应：无法连接 %1（打印服务未运行或地址不可达）")
                             .arg(sharedCupsd()->serverAddress());
    EXPECT_FALSE(printLog().front().ok);
    EXPECT_EQ(printLog().front().detail, text);
    EXPECT_EQ(kitchenLines(), std::vector<QString>{QStringLiteral("[kitchen] 热菜 打印失败: ") +
                                                   text + QStringLiteral(" [Host is down]")});
    EXPECT_EQ(kitchenStatuses(), (std::vector<std::pair<std::string, std::int64_t>>{{"21", 0}}));
}

// The refused printer's line stays waiting for the kitchen, the other printer's line is marked,
// the failure is one log entry and one console line, and the host goes on serving.
TEST_F(KitchenPrintFixture, RefusingPrinterLeavesItsLinesUnprinted)
{
    FakeEscPosPrinter hot;
    FakeEscPosPrinter bar(Mode::refuse);
    setTarget("热菜", loopbackPrinterTarget(hot.port()));
    setTarget("吧台", loopbackPrinterTarget(bar.port()));

    place("5", Json::array(
                   {dish("22", "Cerveza", 1), dish("21", "宫保鸡丁", 1), dish("23", "米饭", 1)}));
    ASSERT_TRUE(waitForLog(2));

    const QString refused =
        QStringLiteral("连接打印机 127.0.0.1:%1 失败：Connection refused").arg(bar.port());
    const std::vector<PrintLogEntry> log = printLogByPrinter();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].printer, QStringLiteral("吧台"));
    EXPECT_FALSE(log[0].ok);
    EXPECT_EQ(log[0].detail, refused);
    EXPECT_TRUE(log[1].ok);
    EXPECT_EQ(kitchenLines(),
              std::vector<QString>{QStringLiteral("[kitchen] 吧台 打印失败: ") + refused});
    // The cashier is told which printer did not print which table's ticket.
    EXPECT_EQ(
        container->read(kitchenPrintNoticeProvider),
        (KitchenPrintNotice{1,
                            QStringLiteral("打印机「吧台」厨打失败（大厅 : A5），菜品仍为待厨打，"
                                           "请检查打印机并告知厨房。原因：") +
                                refused,
                            true}));
    EXPECT_EQ(kitchenStatuses(),
              (std::vector<std::pair<std::string, std::int64_t>>{{"22", 0}, {"21", 1}, {"23", 1}}));

    EXPECT_EQ(runTask(link->hostListPendingTickets(kMerchant)).size(), 1u);
}

// With merged lines one ticket line stands for every line of its product: when that ticket
// fails, none of them is marked.
TEST_F(KitchenPrintFixture, FailedMergedLineKeepsEveryLineOfItsProduct)
{
    posDbHandle(*client).exec(
        "INSERT INTO systemSetting (id, value) VALUES ('mergeProductKitchenPrint', '1')");
    FakeEscPosPrinter hot;
    FakeEscPosPrinter bar(Mode::refuse);
    setTarget("热菜", loopbackPrinterTarget(hot.port()));
    setTarget("吧台", loopbackPrinterTarget(bar.port()));

    place("5", Json::array({dish("22", "Cerveza", 1), dish("21", "宫保鸡丁", 1),
                            dish("22", "Cerveza", 2)}));
    ASSERT_TRUE(waitForLog(2));
    EXPECT_EQ(kitchenStatuses(),
              (std::vector<std::pair<std::string, std::int64_t>>{{"22", 0}, {"21", 1}, {"22", 0}}));
}

TEST_F(KitchenPrintFixture, NothingIsPrintedWithoutThePrintFlagOrWhenSwitchedOff)
{
    FakeEscPosPrinter hot;
    setTarget("热菜", loopbackPrinterTarget(hot.port()));
    struct Case
    {
        const char *name;
        const char *table;
        Json extra;
        bool enabled;
    };
    for (const Case &c :
         {Case{"flag 0", "5", Json{{"isKitchenPrintOnPendingOrder", 0}}, true},
          Case{"flag \"0\"", "6", Json{{"isKitchenPrintOnPendingOrder", "0"}}, true},
          Case{"switched off", "7", Json::object(), false}}) {
        runTask(container->notifier(kitchenPrintConfigProvider).setKitchenPrintEnabled(c.enabled));
        place(c.table, Json::array({dish("21", "宫保鸡丁", 1)}), c.extra);
    }
    // A placement that prints, after them: its ticket is the first the printer takes and the
    // first the log holds, so none of theirs went out.
    posDbHandle(*client).exec("INSERT INTO restaurantTable (uId, restaurantAreaUId, number, name) "
                              "VALUES (8, 1, '08', 'A8')");
    runTask(container->notifier(kitchenPrintConfigProvider).setKitchenPrintEnabled(true));
    place("8", Json::array({dish("21", "宫保鸡丁", 2)}));
    ASSERT_TRUE(waitForLog(1));
    ASSERT_TRUE(hot.waitForJobs(1));
    ASSERT_EQ(printLog().size(), 1u);
    EXPECT_EQ(printLog()[0].title, QStringLiteral("大厅 : A8"));
    EXPECT_EQ(hot.connections().size(), 1u);
    std::vector<std::pair<std::string, std::int64_t>> statuses;
    ASSERT_TRUE(waitUntil([&] {
        statuses = kitchenStatuses();
        return statuses.size() == 4u && statuses.back().second == 1;
    }));
    statuses.pop_back();
    for (const auto &[product, status] : statuses)
        EXPECT_EQ(status, 0) << product;

    // None of those lines was to print: a later start names no table for them. A line that was
    // to print and did not is named.
    EXPECT_EQ(actions->store().kitchenHeldLines(kMerchant).size(), 3u);
    auto service = container->read(stationKitchenPrintServiceProvider);
    service->tellTablesLeftUnprinted(actions, kMerchant);
    EXPECT_EQ(container->read(unprintedTablesProvider), QStringList());
    posDbHandle(*host).exec(
        "UPDATE pendingOrderItem SET kitchenStatus = 0 WHERE kitchenStatus = 1");
    service->tellTablesLeftUnprinted(actions, kMerchant);
    EXPECT_EQ(container->read(unprintedTablesProvider), QStringList{QStringLiteral("大厅 : A8")});
}

// Two placements that arrive together: each printer takes the first one's tickets, then the
// second one's, never one of each in turn.
TEST_F(KitchenPrintFixture, JobsOnOnePrinterRunInTheOrderTheyArrived)
{
    // A ticket per line, so each placement sends two tickets to the same printer.
    posDbHandle(*client).exec(
        ("INSERT INTO userPrinterEx (uid, name, orderPrintTypeRule) VALUES (1, '热菜', '" +
         ruleColumn("0") + "')")
            .c_str());
    FakeEscPosPrinter hot;
    setTarget("热菜", loopbackPrinterTarget(hot.port()));

    QCoro::Task<Json> first =
        placeAsync("5", Json::array({dish("21", "宫保鸡丁", 1), dish("24", "鱼香肉丝", 1)}));
    QCoro::Task<Json> second =
        placeAsync("6", Json::array({dish("24", "鱼香肉丝", 2), dish("21", "宫保鸡丁", 2)}));
    runTask(std::move(first));
    runTask(std::move(second));
    ASSERT_TRUE(waitForLog(4));
    ASSERT_TRUE(hot.waitForJobs(4));
    ASSERT_EQ(events.size(), 2u);

    QByteArray expected;
    for (const OrderPlacedEvent &event : events)
        expected += expectedTickets(event).at(QStringLiteral("热菜"));
    EXPECT_EQ(toHex(hot.printedBytes()), toHex(expected));
    std::vector<QString> titles;
    for (const PrintLogEntry &entry : printLog())
        titles.push_back(entry.title);
    EXPECT_EQ(titles,
              (std::vector<QString>{QStringLiteral("大厅 : A6"), QStringLiteral("大厅 : A6"),
                                    QStringLiteral("大厅 : A5"), QStringLiteral("大厅 : A5")}));
}

// The print service keeps what it read from one order to the next. Each change of the store
// between two orders touches one table, and the next order's tickets are what a reader that
// never read before makes of the store as it now stands: the dish moved to the bar with its
// kitchen name, the bar's new rule, the merge switch, the renamed area and table, and dishes
// edited, deleted, made again under the same key, written and rolled back, or written with
// many others.
TEST_F(KitchenPrintFixture, EachChangeOfTheStoreReachesTheNextOrdersTickets)
{
    FakeEscPosPrinter hot;
    FakeEscPosPrinter bar;
    setTarget("热菜", loopbackPrinterTarget(hot.port()));
    setTarget("吧台", loopbackPrinterTarget(bar.port()));
    Database &db = posDbHandle(*client);

    struct Step
    {
        const char *change;
        std::string sql;
        std::size_t hotTickets;
        std::size_t barTickets;
        const char *title;
        const char *barText; // printed on the bar's tickets
    };
    const std::vector<Step> steps = {
        {"none", "", 1, 1, "大厅 : A5", "Cerveza"},
        {"dish moved and named for the kitchen",
         "UPDATE product SET printer = '吧台', nameZh = '宫保鸡丁微辣', nameZhKitchenPrint = 1 "
         "WHERE uId = 21",
         0, 1, "大厅 : A5", "宫保鸡丁微辣"},
        {"printer rule",
         "INSERT INTO userPrinterEx (uid, name, orderPrintTypeRule) VALUES (2, '吧台', '" +
             ruleColumn("0") + "')",
         0, 3, "大厅 : A5", "宫保鸡丁微辣"},
        {"setting",
         "INSERT INTO systemSetting (id, value) VALUES ('mergeProductKitchenPrint', '1')", 0, 2,
         "大厅 : A5", "宫保鸡丁微辣"},
        {"area", "UPDATE restaurantArea SET name = '二楼' WHERE uId = 1", 0, 2, "二楼 : A5",
         "二楼 : A5"},
        {"table", "UPDATE restaurantTable SET name = 'A5窗' WHERE uId = 5", 0, 2, "二楼 : A5窗",
         "二楼 : A5窗"},
        // Dishes are dropped from what was read one by one.
        {"a dish the order does not have",
         "UPDATE product SET name = '鱼香肉丝大份', printer = '吧台' WHERE uId = 24", 0, 2,
         "二楼 : A5窗", "宫保鸡丁微辣"},
        {"a dish of the order deleted", "DELETE FROM product WHERE uId = 22", 0, 1, "二楼 : A5窗",
         "宫保鸡丁微辣"},
        {"its key used again",
         "INSERT INTO product (uId, name, printer, nameKitchenPrint, nameZh, nameZhKitchenPrint) "
         "VALUES (22, 'Cerveza', '吧台', 1, '生啤', 1)",
         0, 2, "二楼 : A5窗", "生啤"},
        {"a write rolled back",
         "BEGIN; UPDATE product SET printer = '热菜', nameZh = '黑啤' WHERE uId = 22; ROLLBACK", 0,
         2, "二楼 : A5窗", "生啤"},
        {"many dishes at once",
         "UPDATE product SET nameZh = '宫保鸡丁特辣' WHERE uId = 21; "
         "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
         "INSERT INTO product (uId, name, printer) SELECT i, 'dish ' || i, '热菜' FROM n",
         0, 2, "二楼 : A5窗", "宫保鸡丁特辣"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.change);
        if (!step.sql.empty())
            db.exec(step.sql);
        // The same table again, voided between two orders, so that its label was read before.
        if (!events.empty())
            runTask(link->sendHostAction(Json{{"tableId", "5"}}, hostActions::kVoidOrder, 31,
                                         QStringLiteral("d-1"), kMerchant));
        const std::size_t hotBefore = hot.connections().size();
        const std::size_t barBefore = bar.connections().size();
        const std::size_t logBefore = printLog().size();
        place("5", Json::array({dish("21", "宫保鸡丁", 1), dish("22", "Cerveza", 1),
                                dish("21", "宫保鸡丁", 1)}));
        const std::size_t tickets = step.hotTickets + step.barTickets;
        ASSERT_TRUE(waitForLog(logBefore + tickets));
        ASSERT_TRUE(hot.waitForJobs(hotBefore + step.hotTickets));
        ASSERT_TRUE(bar.waitForJobs(barBefore + step.barTickets));
        // The job's reads left no transaction open on the station's database.
        EXPECT_FALSE(db.inTransaction());

        auto bytesSince = [](const FakeEscPosPrinter &printer, std::size_t first) {
            QByteArray bytes;
            for (std::size_t i = first; i < printer.connections().size(); ++i)
                bytes += printer.connections()[i].bytes;
            return bytes;
        };
        const auto expected = expectedTickets(events.back());
        auto expectedFor = [&](const char *printer) {
            auto it = expected.find(QString::fromUtf8(printer));
            return it == expected.end() ? QByteArray() : it->second;
        };
        EXPECT_EQ(hot.connections().size(), hotBefore + step.hotTickets);
        EXPECT_EQ(bar.connections().size(), barBefore + step.barTickets);
        EXPECT_EQ(toHex(bytesSince(hot, hotBefore)), toHex(expectedFor("热菜")));
        const QByteArray barBytes = bytesSince(bar, barBefore);
        EXPECT_EQ(toHex(barBytes), toHex(expectedFor("吧台")));
        const DecodedStream decoded = decodeEscPos(barBytes, PrintEncoding::gbk);
        EXPECT_TRUE(std::any_of(decoded.lines.begin(), decoded.lines.end(), [&](const auto &l) {
            return l.text.contains(QString::fromUtf8(step.barText));
        }));
        EXPECT_EQ(printLog().front().title, QString::fromUtf8(step.title));
    }
}

// A printer that never accepts holds only its own tickets: the bar's tickets of the same
// placement and of the next one arrive, in placement order, while the dead printer's first
// ticket is still waiting for its connect.
class DeadPrinterFixture : public KitchenPrintFixture
{
protected:
    DeadPrinterFixture() { transportOptions.networkTimeout = std::chrono::seconds(4); }
};

TEST_F(DeadPrinterFixture, DeadPrinterDelaysOnlyItself)
{
    FakeEscPosPrinter hot(Mode::neverAccept);
    FakeEscPosPrinter bar;
    setTarget("热菜", loopbackPrinterTarget(hot.port()));
    setTarget("吧台", loopbackPrinterTarget(bar.port()));

    QCoro::Task<Json> first =
        placeAsync("5", Json::array({dish("21", "宫保鸡丁", 1), dish("22", "Cerveza", 1)}));
    QCoro::Task<Json> second =
        placeAsync("6", Json::array({dish("24", "鱼香肉丝", 1), dish("22", "Cerveza", 2)}));
    runTask(std::move(first));
    runTask(std::move(second));
    ASSERT_TRUE(bar.waitForJobs(2));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(toHex(bar.printedBytes()),
              toHex(expectedTickets(events[0]).at(QStringLiteral("吧台")) +
                    expectedTickets(events[1]).at(QStringLiteral("吧台"))));
    for (const PrintLogEntry &entry : printLog())
        EXPECT_EQ(entry.printer, QStringLiteral("吧台"));
    EXPECT_EQ(container->read(stationKitchenPrintServiceProvider)
                  ->turns()
                  .queuedOn(QStringLiteral("热菜")),
              2u);

    // Both dead tickets fail, one after the other, and only their lines stay unprinted.
    ASSERT_TRUE(waitForLog(4));
    EXPECT_FALSE(printLog()[0].ok);
    EXPECT_FALSE(printLog()[1].ok);
    EXPECT_EQ(printLog()[0].title, QStringLiteral("大厅 : A6"));
    EXPECT_EQ(printLog()[1].title, QStringLiteral("大厅 : A5"));
    const std::vector<std::pair<std::string, std::int64_t>> marked{
        {"21", 0}, {"22", 1}, {"24", 0}, {"22", 1}};
    EXPECT_TRUE(waitUntil([&] { return kitchenStatuses() == marked; }));
}

// Staff re-point a printer that never accepts while its tickets wait: the ticket still trying
// the old address goes to the new one once that attempt has failed (nothing of it reached the
// old printer), and the waiting ones take the new address when their turn comes. Each arrives
// once, in placement order, and the log holds one entry per ticket.
class RepointedPrinterFixture : public KitchenPrintFixture
{
protected:
    RepointedPrinterFixture() { transportOptions.networkTimeout = std::chrono::milliseconds(800); }
};

TEST_F(RepointedPrinterFixture, WaitingTicketsFollowThePrintersNewAddress)
{
    posDbHandle(*client).exec("INSERT INTO restaurantTable (uId, restaurantAreaUId, number, name) "
                              "VALUES (7, 1, '07', 'A7'), (8, 1, '08', 'A8')");
    FakeEscPosPrinter dead(Mode::neverAccept);
    FakeEscPosPrinter spare;
    setTarget("热菜", loopbackPrinterTarget(dead.port()));

    std::vector<QCoro::Task<Json>> placements;
    for (const char *table : {"5", "6", "7", "8"})
        placements.push_back(placeAsync(table, Json::array({dish("21", "宫保鸡丁", 1)})));
    for (QCoro::Task<Json> &placement : placements)
        runTask(std::move(placement));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(container->read(stationKitchenPrintServiceProvider)
                  ->turns()
                  .queuedOn(QStringLiteral("热菜")),
              4u);
    setTarget("热菜", loopbackPrinterTarget(spare.port()));

    ASSERT_TRUE(waitForLog(4));
    ASSERT_TRUE(spare.waitForJobs(4));
    // Every ticket has given its place on the printer back: none of them goes out again.
    ASSERT_TRUE(waitUntil([&] {
        return container->read(stationKitchenPrintServiceProvider)
                   ->turns()
                   .queuedOn(QStringLiteral("热菜")) == 0;
    }));
    EXPECT_EQ(spare.connections().size(), 4u);
    QByteArray expected;
    for (const OrderPlacedEvent &event : events)
        expected += expectedTickets(event).at(QStringLiteral("热菜"));
    EXPECT_EQ(toHex(spare.printedBytes()), toHex(expected));
    ASSERT_EQ(printLog().size(), 4u);
    for (const PrintLogEntry &entry : printLog()) {
        EXPECT_TRUE(entry.ok) << entry.detail.toStdString();
        EXPECT_EQ(entry.detail, QStringLiteral("1 行 · 网口：127.0.0.1:%1").arg(spare.port()));
    }
    EXPECT_EQ(printLog().back().title, QStringLiteral("大厅 : A5"));
    EXPECT_EQ(printLog().front().title, QStringLiteral("大厅 : A8"));
    // The first ticket's attempt at the old address is told on the console only.
    ASSERT_EQ(kitchenLines().size(), 1u);
    EXPECT_TRUE(kitchenLines()[0].startsWith(
        QStringLiteral("[kitchen] 热菜 改送网口：127.0.0.1:%1: 连接打印机 127.0.0.1:%2 失败")
            .arg(spare.port())
            .arg(dead.port())))
        << kitchenLines()[0].toStdString();
    const std::vector<std::pair<std::string, std::int64_t>> marked{
        {"21", 1}, {"21", 1}, {"21", 1}, {"21", 1}};
    EXPECT_TRUE(waitUntil([&] { return kitchenStatuses() == marked; }));
}

TEST_F(KitchenPrintFixture, UnreadableStoreDataFailsTheJobAndTheHostServesOn)
{
    closePosDatabase(*client);
    place("5", Json::array({dish("21", "宫保鸡丁", 1)}));
    ASSERT_TRUE(waitUntil([] {
        return std::any_of(s_messages.begin(), s_messages.end(), [](const QString &m) {
            return m == QStringLiteral("order placed hook failed: Bad state: posDB 尚未打开");
        });
    }));
    EXPECT_TRUE(printLog().empty());
    EXPECT_EQ(kitchenStatuses(), (std::vector<std::pair<std::string, std::int64_t>>{{"21", 0}}));
    EXPECT_EQ(runTask(link->hostListPendingTickets(kMerchant)).size(), 1u);
}

TEST_F(KitchenPrintFixture, TestPageGoesOutWhileSwitchedOffAndIsLogged)
{
    ASSERT_CUPSD();
    FakeEscPosPrinter printer;
    ASSERT_EQ(sharedCupsd()->addRawQueue(QStringLiteral("Cocina-58"), printer.port()), QString());
    runTask(container->notifier(kitchenPrintConfigProvider).setKitchenPrintEnabled(false));
    auto service = container->read(stationKitchenPrintServiceProvider);

    runTask(service->sendPrinterTestPage(QStringLiteral("Cocina-58")));
    ASSERT_TRUE(printer.waitForJobs(1));
    EXPECT_EQ(toHex(printer.printedBytes()),
              toHex(buildPrinterTestPage(48, PrintEncoding::gbk, QStringLiteral("Cocina-58"),
                                         kSpoolerPrefix + QStringLiteral("Cocina-58"), *clock)));

    EXPECT_TRUE(kitchenLines().empty());

    // A failed test page has its console line, through the spooler as through the network.
    EXPECT_EQ(failureTextOf(service->sendPrinterTestPage(QStringLiteral("Nowhere"))),
              std::optional<std::string>("找不到打印机「Nowhere」(1030)"));
    int closedPort = 0;
    {
        FakeEscPosPrinter gone;
        closedPort = gone.port();
    }
    KitchenPrintTarget network;
    network.kind = KitchenTransportKind::network;
    network.host = QStringLiteral("127.0.0.1");
    network.port = closedPort;
    setTarget("吧台", network);
    const std::optional<std::string> refused =
        failureTextOf(service->sendPrinterTestPage(QStringLiteral("吧台")));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(QString::fromStdString(*refused).startsWith(
        QStringLiteral("连接打印机 127.0.0.1:%1 失败").arg(closedPort)))
        << *refused;
    const std::vector<QString> lines = kitchenLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].startsWith(
        QStringLiteral("[kitchen] Nowhere 测试页失败: 找不到打印机「Nowhere」(1030)")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("[kitchen] 吧台 测试页失败: ") +
                                    QString::fromStdString(*refused)))
        << lines[1].toStdString();

    const std::vector<PrintLogEntry> expectedLog{
        {kPrintTime, QStringLiteral("吧台"), QStringLiteral("测试页"), false,
         QString::fromStdString(*refused)},
        {kPrintTime, QStringLiteral("Nowhere"), QStringLiteral("测试页"), false,
         QStringLiteral("找不到打印机「Nowhere」(1030)")},
        {kPrintTime, QStringLiteral("Cocina-58"), QStringLiteral("测试页"), true,
         kSpoolerPrefix + QStringLiteral("Cocina-58")}};
    EXPECT_EQ(printLog(), expectedLog);
    EXPECT_EQ(sharedCupsd()->removeQueue(QStringLiteral("Cocina-58")), QString());
}

TEST_F(KitchenPrintFixture, PrinterNamesOfTheStoreData)
{
    posDbHandle(*client).exec("INSERT INTO userPrinterEx (uid, name, orderPrintTypeRule) VALUES "
                              "(1, '-凉菜', NULL), (2, '--', NULL), (3, '吧台', NULL)");
    EXPECT_EQ(
        container->read(stationKitchenPrintServiceProvider)->printerNamesFromDb(),
        (QStringList{QStringLiteral("凉菜"), QStringLiteral("吧台"), QStringLiteral("热菜")}));
}

TEST(PrintLog, KeepsTheNewestFifty)
{
    PrintLogNotifier log;
    for (int i = 0; i < 51; ++i)
        log.recordPrintLog(
            {DateTime::local(2025, 3, 7), QString::number(i), QString(), true, QString()});
    ASSERT_EQ(log.state().size(), kPrintLogCapacity);
    EXPECT_EQ(log.state().front().printer, QStringLiteral("50"));
    EXPECT_EQ(log.state().back().printer, QStringLiteral("1"));
}

// Each printer is its own queue: a ticket goes once it is first on its printer, whatever waits
// on the others, and a ticket given up before its turn frees its place.
TEST(PrinterTurns, TicketsGoInArrivalOrderPerPrinter)
{
    PrinterTurns turns;
    auto a = turns.join(QStringLiteral("P"));
    auto b = turns.join(QStringLiteral("P"));
    auto c = turns.join(QStringLiteral("Q"));
    auto d = turns.join(QStringLiteral("P"));
    std::vector<char> started;
    auto waitThenNote = [&](PrinterTurns::Turn &turn, char name) -> QCoro::Task<void> {
        co_await turn.waitForTurn();
        started.push_back(name);
    };
    QCoro::Task<void> td = waitThenNote(*d, 'd');
    QCoro::Task<void> tc = waitThenNote(*c, 'c');
    QCoro::Task<void> ta = waitThenNote(*a, 'a');
    runPendingEvents();
    EXPECT_EQ(started, (std::vector<char>{'c', 'a'}));
    EXPECT_EQ(turns.queuedOn(QStringLiteral("P")), 3u);
    b.reset(); // given up before its turn, while a still prints: d waits for a
    runPendingEvents();
    EXPECT_EQ(started, (std::vector<char>{'c', 'a'}));
    a.reset();
    ASSERT_TRUE(waitUntil([&] { return started.size() == 3u; }));
    EXPECT_EQ(started, (std::vector<char>{'c', 'a', 'd'}));
    c.reset();
    d.reset();
    EXPECT_EQ(turns.queuedOn(QStringLiteral("P")), 0u);
    EXPECT_EQ(turns.queuedOn(QStringLiteral("Q")), 0u);
}
