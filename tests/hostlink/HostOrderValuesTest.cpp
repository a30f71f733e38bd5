/*
 * Sends orders, table openings and settles over a link client to a host in this process and
 * compares each answer with the expected text. Accepted values are read back from the host's list
 * of open tickets, and refused ones must leave the stored orders as they were. The helpers build
 * plain JSON, so a case can hand the host a number of any size or a value of the wrong kind. The
 * last test runs a host of its own, which can be stopped and started over one database while its
 * clock is set by hand.
 */
#include "LinkTestSupport.h"

#include "station/core/Clock.h"
#include "station/core/Errors.h"
#include "station/hostlink/LinkMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace station;
using namespace station::test;

// What the host accepts of an order's values and keeps of them: the bounds that keep every
// amount exact, texts as they were sent, and one occupancy key per occupancy.

namespace {

// The lines are copies of one dish. The host counts copies separately, so 500 of them reach the
// limit on lines just as 500 different dishes would.
Json linesOf(std::size_t count, std::int64_t cents, std::int64_t quantity)
{
    Json lines = Json::array();
    for (std::size_t i = 0; i < count; ++i)
        lines.push_back(lineJson("11", "汤", cents, quantity));
    return lines;
}

// Serves void and settle as well where only the table id matters to the answer.
Json tableData(const QString &tableId, Json lines)
{
    return Json{{"tableId", tableId}, {"defaultSeats", 2}, {"lines", std::move(lines)}};
}

// One line of 汤 at 100 cents with one value replaced.
Json withValue(const char *key, Json value)
{
    Json line = lineJson("11", "汤", 100, 1);
    // The value keeps its JSON kind, so 1.5 travels as a real and "100" as text, neither of which
    // lineJson is given a way to express here.
    line[key] = std::move(value);
    return line;
}

// Counts pieces, not bytes: 200 times 汤 is 600 bytes of UTF-8, and 200 times a four-byte character
// is 800 bytes.
std::string repeated(const char *piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// The steps build on each other: tables 1, 4 and 19 from the case list are read back after it, and
// table 4 has to stay open until the settles at the end.
TEST(HostOrderValues, EveryBoundIsKeptAndBeyondItIsRefused)
{
    TestHost host;
    auto client = host.client();
    int request = 0;
    // Every call gets a new request id. With a repeated one the host could answer from its action
    // log without looking at the values. The result is "ok" or the full text of the refusal.
    auto send = [&](int actionType, Json data) {
        return failureOf(client->sendHostAction(std::move(data), actionType, 31, "dev", kLinkUser,
                                                "bounds-" + QString::number(++request)));
    };
    const std::string tooLong = "Invalid argument(s): 菜品名称超过 200 个字符";
    struct Case
    {
        const char *name;
        Json lines;
        std::string outcome;
    };
    // A case's table id is its position in this list, counted from 1. Tables 1, 4 and 19 are named
    // further down, so a case inserted in the middle shifts them; ids from 50 on are taken by
    // later steps.
    const std::vector<Case> cases = {
        {"the largest unit price", linesOf(1, 99'999'999, 1), "ok"},
        {"a unit price above it", linesOf(1, 100'000'000, 1),
         "Invalid argument(s): 菜品单价超过上限 999999,99 €：汤"},
        {"the largest 64-bit price", linesOf(1, INT64_MAX, 1),
         "Invalid argument(s): 菜品单价超过上限 999999,99 €：汤"},
        {"the largest quantity", linesOf(1, 100, 99'999), "ok"},
        {"a quantity above it", linesOf(1, 100, 100'000),
         "Invalid argument(s): 菜品数量超过上限 99999 份：汤"},
        {"the largest 64-bit quantity at one cent", linesOf(1, 1, INT64_MAX),
         "Invalid argument(s): 菜品数量超过上限 99999 份：汤"},
        {"no portion", linesOf(1, 100, 0), "Invalid argument(s): 菜品数量无效：汤"},
        {"500 lines", linesOf(500, 100, 1), "ok"},
        {"501 lines", linesOf(501, 100, 1), "Invalid argument(s): 一次最多落单 500 行菜品"},
        {"a name of 200 characters",
         Json::array({lineJson("11", repeated("汤", 200).c_str(), 100, 1)}), "ok"},
        {"a name of 200 characters beyond the basic plane",
         Json::array({lineJson("11", repeated("\xF0\x9F\x8D\x9C", 200).c_str(), 100, 1)}), "ok"},
        {"a name of 201 characters",
         Json::array({lineJson("11", repeated("汤", 201).c_str(), 100, 1)}), tooLong},
        // Nothing is cut down to a whole number on the way in.
        {"a unit price with half a cent", Json::array({withValue("unitPriceCents", 99'999'999.5)}),
         "Invalid argument(s): 菜品单价无效：汤"},
        {"a unit price with a fraction", Json::array({withValue("unitPriceCents", 100.7)}),
         "Invalid argument(s): 菜品单价无效：汤"},
        {"a unit price as text", Json::array({withValue("unitPriceCents", "100")}),
         "Invalid argument(s): 菜品单价无效：汤"},
        {"a unit price beyond any integer", Json::array({withValue("unitPriceCents", 1e30)}),
         "Invalid argument(s): 菜品单价超过上限 999999,99 €：汤"},
        {"half a portion more", Json::array({withValue("quantity", 1.5)}),
         "Invalid argument(s): 菜品数量无效：汤"},
        {"nearly three portions", Json::array({withValue("quantity", 2.9999)}),
         "Invalid argument(s): 菜品数量无效：汤"},
        {"whole numbers written as reals",
         Json::array({withValue("unitPriceCents", 100.0), withValue("quantity", 2.0)}), "ok"},
    };
    int table = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier accepted cases leave their lines on the host, so a refusal is measured against
        // the count just before it and not against zero.
        const int before = host.pendingLines();
        EXPECT_EQ(send(hostActions::kOpenAndAddLines, tableData(QString::number(++table), c.lines)),
                  c.outcome);
        if (c.outcome != "ok") {
            EXPECT_EQ(host.pendingLines(), before) << "a refusal writes nothing";
        }
    }

    // What was placed reads back to the cent.
    const TicketMap listed = runTask(client->hostListPendingTickets(kLinkUser));
    ASSERT_EQ(listed.count(QStringLiteral("1")), 1u);
    // Table 1 holds one portion at the highest price. Table 4 holds 99,999 portions at 100 cents,
    // which is 9,999,900. Table 19 holds one portion at 100 cents and two at 100 cents, which is
    // 300.
    EXPECT_EQ(listed.at(QStringLiteral("1")).subtotalCents(), 99'999'999);
    EXPECT_EQ(listed.at(QStringLiteral("4")).subtotalCents(), 9'999'900);
    EXPECT_EQ(listed.at(QStringLiteral("19")).subtotalCents(), 300);

    // A table holds at most 999 lines, and a total whose euros read back to the cent.
    EXPECT_EQ(send(hostActions::kOpenAndAddLines, tableData("50", linesOf(500, 100, 1))), "ok");
    // One order takes at most 500 lines, so the table is filled in two: 500 + 499 = 999. The
    // single line after that is refused for the table's limit, not for the order's.
    EXPECT_EQ(send(hostActions::kAddLines, tableData("50", linesOf(499, 100, 1))), "ok");
    EXPECT_EQ(send(hostActions::kAddLines, tableData("50", linesOf(1, 100, 1))),
              "Invalid argument(s): 每桌最多 999 行菜品");
    // Each line is 99,999,999 × 99,999 = 9,999,899,900,001 cents, and a hundred of them make
    // 999,989,990,000,100. The limit is 999,999,999,999,999 cents, so 10,009,999,899 are left, too
    // little for another such line.
    EXPECT_EQ(
        send(hostActions::kOpenAndAddLines, tableData("51", linesOf(100, 99'999'999, 99'999))),
        "ok");
    EXPECT_EQ(send(hostActions::kAddLines, tableData("51", linesOf(1, 99'999'999, 99'999))),
              "Invalid argument(s): 桌台金额超过上限 9999999999999,99 €");
    // This line is 9,999,999,900 cents and fits, leaving 9,999,999 below the limit. The next one
    // is 10,000,000,000 cents and does not, although its own price and quantity are within their
    // bounds.
    EXPECT_EQ(send(hostActions::kAddLines, tableData("51", linesOf(1, 99'999'999, 100))), "ok");
    EXPECT_EQ(send(hostActions::kAddLines, tableData("51", linesOf(1, 10'000'000, 1'000))),
              "Invalid argument(s): 桌台金额超过上限 9999999999999,99 €");
    const TicketMap full = runTask(client->hostListPendingTickets(kLinkUser));
    // The 64-bit constant comes first in each product, so the whole multiplication is done in 64
    // bits; the plain literals alone would overflow an int.
    EXPECT_EQ(full.at(QStringLiteral("51")).subtotalCents(),
              INT64_C(100) * 99'999'999 * 99'999 + INT64_C(99'999'999) * 100);

    // A table id of at most 64 characters, for every action.
    const QString longest(64, QLatin1Char('7'));
    const QString tooLongId(65, QLatin1Char('7'));
    EXPECT_EQ(send(hostActions::kOpenTableOnly, Json{{"tableId", longest}}), "ok");
    for (int actionType : {hostActions::kOpenTableOnly, hostActions::kOpenAndAddLines,
                           hostActions::kVoidOrder, hostActions::kSettleOrder}) {
        // No table with this id is open, and the settle carries no payment. The answer is still
        // about the id, which shows that its length is checked before the rest of the request.
        EXPECT_EQ(send(actionType, tableData(tooLongId, linesOf(1, 100, 1))),
                  "Invalid argument(s): 桌台编号超过 64 个字符")
            << actionType;
    }

    // A table seats 0 to 999 guests, opened with dishes or without; a count is read as an
    // order's own read takes it, 2.7 as 2.
    struct Guests
    {
        Json given;
        std::string outcome;
        // The count the open ticket must show; it is not looked at when the outcome is a refusal.
        std::int64_t seated;
    };
    // The fraction is dropped before the bound is applied: 999.9 becomes 999 and is accepted,
    // while 1000 is refused.
    const std::vector<Guests> guestCounts = {
        {0, "ok", 0},
        {999, "ok", 999},
        {2.7, "ok", 2},
        {999.9, "ok", 999},
        {1000, "Invalid argument(s): 就餐人数超过上限 999 人", 0},
        {-1, "Invalid argument(s): 就餐人数无效", 0},
    };
    // The two actions with six counts each use tables 61 to 72, clear of the ids opened above, so
    // no opening meets a table that is already taken.
    int guestTable = 60;
    for (int actionType : {hostActions::kOpenTableOnly, hostActions::kOpenAndAddLines}) {
        for (const Guests &g : guestCounts) {
            const QString tableId = QString::number(++guestTable);
            Json data = tableData(tableId, linesOf(1, 100, 1));
            data["guests"] = g.given;
            EXPECT_EQ(send(actionType, data), g.outcome) << actionType << " " << g.given.dump();
            // Listed anew for every count, because the check is whether this one request opened
            // its table.
            const TicketMap open = runTask(client->hostListPendingTickets(kLinkUser));
            const auto it = open.find(tableId);
            if (g.outcome != "ok") {
                EXPECT_EQ(it, open.end()) << "a refused count opens nothing";
                continue;
            }
            ASSERT_NE(it, open.end()) << g.given.dump();
            EXPECT_EQ(it->second.guests, g.seated) << actionType << " " << g.given.dump();
        }
    }

    // What a cash settle received is stored as an amount too.
    EXPECT_EQ(send(hostActions::kSettleOrder, Json{{"tableId", "4"},
                                                   {"payMethod", "cash"},
                                                   {"receivedCents", INT64_MAX},
                                                   {"payableCents", 9'999'900}}),
              "Invalid argument(s): 实收金额超出范围");
    // Neither what was received nor what was payable is cut down to whole cents.
    const std::vector<std::pair<Json, std::string>> fractions = {
        {Json{{"receivedCents", 9'999'900.5}, {"payableCents", 9'999'900}},
         "Invalid argument(s): 实收金额无效"},
        {Json{{"receivedCents", 10'000'000}, {"payableCents", 9'999'900.7}},
         "Invalid argument(s): 应收金额无效"},
        {Json{{"receivedCents", "10000000"}, {"payableCents", 9'999'900}},
         "Invalid argument(s): 实收金额无效"},
    };
    for (const auto &[amounts, outcome] : fractions) {
        Json settle = amounts;
        settle["tableId"] = "4";
        settle["payMethod"] = "cash";
        EXPECT_EQ(send(hostActions::kSettleOrder, settle), outcome) << amounts.dump();
        EXPECT_EQ(runTask(client->hostListPendingTickets(kLinkUser)).count(QStringLiteral("4")), 1u)
            << "a refused settle leaves the table open";
    }
    // A whole number written as a real is accepted here as it is for prices. It also shows that
    // the refusals before it left table 4 in a state that can be settled.
    EXPECT_EQ(send(hostActions::kSettleOrder, Json{{"tableId", "4"},
                                                   {"payMethod", "cash"},
                                                   {"receivedCents", 10'000'000.0},
                                                   {"payableCents", 9'999'900}}),
              "ok");
}

// The answer keeps its technical text on the link, and screenText turns it into what the cashier
// reads: it drops the "Invalid argument(s): " prefix and replaces type and range errors with a
// general sentence.
TEST(HostOrderValues, WrongKindsOfValuesAreRefusedInWordsForTheCashier)
{
    TestHost host;
    auto client = host.client();
    struct Case
    {
        const char *name;
        const char *key;
        Json value;
        std::string answer; // the host's text form, as other stations read it
        const char *shown;  // what a screen shows of it
    };
    // The same 1e30 gets two answers: guests has an upper bound of its own to name, while
    // defaultSeats ends in the general range error.
    const std::vector<Case> cases = {
        {"guests as text", "guests", "3", "type 'string' is not a subtype of type 'num'",
         "数据类型不正确"},
        {"guests beyond any integer", "guests", 1e30,
         "Invalid argument(s): 就餐人数超过上限 999 人", "就餐人数超过上限 999 人"},
        {"a default beyond any integer", "defaultSeats", 1e30, "RangeError: number out of range",
         "数值超出范围"},
    };
    int request = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Table 1 can serve all the cases because each one is refused and so opens nothing.
        const std::string answer = failureOf(client->sendHostAction(
            Json{{"tableId", "1"}, {c.key, c.value}}, hostActions::kOpenTableOnly, 31, "dev",
            kLinkUser, "kinds-" + QString::number(++request)));
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(screenText(answer), c.shown);
    }
    EXPECT_EQ(screenText(failureOf(client->sendHostAction(
                  Json{{"tableId", "1"}, {"lines", Json::array({withValue("quantity", 1.5)})}},
                  hostActions::kOpenAndAddLines, 31, "dev", kLinkUser, "kinds-lines"))),
              "菜品数量无效：汤");
}

TEST(HostOrderValues, TextsAreKeptAsSent)
{
    TestHost host;
    auto client = host.client();
    // Leading byte-order marks are part of a name like any other character.
    const std::string name = "\xEF\xBB\xBF\xEF\xBB\xBF汤";
    // The literal is split because a hex escape takes in every hex digit that follows: joined, A1
    // would be read as part of \xBF.
    const std::string table = "\xEF\xBB\xBF"
                              "A1";
    const Json reply = runTask(client->sendHostAction(
        Json{{"tableId", table}, {"lines", Json::array({lineJson("11", name.c_str(), 100, 1)})}},
        hostActions::kOpenAndAddLines, 31, "dev", kLinkUser, "texts"));
    // The texts are compared in the reply and again in the listing, so a mark lost on either way
    // back would show.
    EXPECT_EQ(reply["ticket"]["tableId"], table);
    EXPECT_EQ(reply["ticket"]["lines"][0]["name"], name);
    const TicketMap listed = runTask(client->hostListPendingTickets(kLinkUser));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.begin()->first.toStdString(), table);
    ASSERT_EQ(listed.begin()->second.lines.size(), 1u);
    EXPECT_EQ(listed.begin()->second.lines[0].name.toStdString(), name);
}

// A host over a host database that outlives it, with a clock the test holds still.
class ClockedHost
{
public:
    ClockedHost()
    {
        // The folders are set before the databases are opened. The override holds for the whole
        // process, so the destructor clears it for the tests that follow.
        AppPaths::overrideDirs(m_dir.filePath("support"), m_dir.filePath("config"));
        start();
    }
    ~ClockedHost()
    {
        stop();
        AppPaths::clearOverride();
    }
    // Builds database, service and server anew over the same folder; only the clock object is
    // carried over. Port 0 lets the system choose, so a restarted host may listen elsewhere and
    // needs a new client.
    void start()
    {
        m_database = openDatabases(VavAreDatabaseRole::host);
        // The hand-set clock goes to the service, which dates the occupancies. The server's own
        // waits are not put on it.
        auto service =
            std::make_shared<HostActionService>(std::make_shared<PosRepository>(m_database), clock);
        HostServerOptions options;
        options.bindHost = QHostAddress::LocalHost;
        options.preferredPort = 0;
        options.portAttempts = 1;
        m_server = std::make_unique<HostActionServer>(OrderPlacedHook{}, "7", "店", service,
                                                      kLinkUser, testStoreKey(), options);
        m_server->bindHostServer();
    }
    void stop()
    {
        // The server goes first, so that no request can reach a database that is being closed.
        m_server.reset();
        closePosDatabase(*m_database);
    }
    std::shared_ptr<HostLinkClient> client()
    {
        return createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(m_server->boundPort()),
                                    shortLinkOptions());
    }

    // The 250 puts the time inside a second instead of on its edge, so the keys match only if the
    // part below a second is dropped.
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(DateTime::local(2025, 3, 1, 12, 0, 0, 250));

private:
    // Declared first and so destroyed last: the folder is removed only after the server and the
    // database handle are gone.
    QTemporaryDir m_dir;
    PosDatabasePtr m_database;
    std::unique_ptr<HostActionServer> m_server;
};

// The whole seconds of openedAt, as the occupancy key counts them.
std::int64_t openedSecond(const Json &reply)
{
    const std::optional<DateTime> opened =
        tryParseDateTime(reply["ticket"]["openedAt"].get<std::string>());
    // A time that cannot be read gives -1, which matches no expected second and so fails the
    // comparison at the end.
    return opened ? opened->millisecondsSinceEpoch() / 1000 : -1;
}

// With the clock at second s, the openings get s, s+1 and s+2, then s+3 after the restart. With
// the clock a minute back the next gets s+4, one past the last key, not s-60. An hour later the
// clock stands at s+3540, past them all, and its own second is used.
TEST(HostOrderValues, ATableOpenedAgainWithinTheSecondGetsANewOccupancy)
{
    ClockedHost host;
    std::vector<std::int64_t> seconds;
    int request = 0;
    // Opens table 5, notes the second of its opening and ends the occupancy again, so that the
    // next call finds the table free. An order of 2 × 250 = 500 cents is settled, a table opened
    // without dishes is voided.
    auto occupy = [&](HostLinkClient &client, int actionType) {
        const QString id = QString::number(++request);
        Json data = tableData("5", linesOf(1, 250, 2));
        const Json reply = runTask(client.sendHostAction(data, actionType, 31, "dev", kLinkUser,
                                                         QStringLiteral("open-") + id));
        seconds.push_back(openedSecond(reply));
        const Json settle{{"tableId", "5"},
                          {"payMethod", "card"},
                          {"receivedCents", 500},
                          {"payableCents", actionType == hostActions::kOpenTableOnly ? 0 : 500}};
        if (actionType == hostActions::kOpenTableOnly)
            runTask(client.sendHostAction(Json{{"tableId", "5"}}, hostActions::kVoidOrder, 31,
                                          "dev", kLinkUser, QStringLiteral("void-") + id));
        else
            runTask(client.sendHostAction(settle, hostActions::kSettleOrder, 31, "dev", kLinkUser,
                                          QStringLiteral("settle-") + id));
    };
    {
        auto client = host.client();
        occupy(*client, hostActions::kOpenAndAddLines);
        occupy(*client, hostActions::kOpenAndAddLines);
        occupy(*client, hostActions::kOpenTableOnly);
    }
    // After a restart the host still knows the second of the table's last occupancy.
    host.stop();
    host.start();
    {
        // A new client, since the first one dialed the port of the host that was stopped.
        auto client = host.client();
        occupy(*client, hostActions::kOpenAndAddLines);
        // A clock that stepped back does not give an earlier occupancy's key either.
        host.clock->advanceSeconds(-60);
        occupy(*client, hostActions::kOpenTableOnly);
        // Once the clock is past them, the opening time is the clock's again.
        host.clock->advanceSeconds(3600);
        occupy(*client, hostActions::kOpenAndAddLines);
    }
    const std::int64_t first =
        DateTime::local(2025, 3, 1, 12, 0, 0).millisecondsSinceEpoch() / 1000;
    EXPECT_EQ(seconds, (std::vector<std::int64_t>{first, first + 1, first + 2, first + 3, first + 4,
                                                  first + 3540}));
}

} // namespace
