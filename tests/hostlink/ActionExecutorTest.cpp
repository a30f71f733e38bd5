/*
 * Drives HostActionService against a database in a temporary folder, with a clock that moves when
 * a test moves it. Requests are JSON built by the helpers and reach the service through serve,
 * which looks in the action log first, through failureOf, which turns an exception into text, or
 * directly through executeAndRecord. Results are checked in the reply, in the returned
 * ActionResult, in the open orders and in a text dump of the tables. The actions used are 1001 to
 * open a table empty, 2009 to open it with lines, 2001 and 2002 to add lines, 2006 to void, 2007
 * to settle and 3010 to list.
 */
#include "station/core/Errors.h"
#include "station/hostlink/HostActionService.h"
#include "station/platform/AppPaths.h"
#include "tests/hostlink/ActionRoadGolden.h"
#include "tests/support/TimeZoneScope.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace station;

namespace {

// The user that request puts into each request. Open orders are kept apart by user: a listing for
// user 8 comes back empty while this one has tables open.
constexpr std::int64_t kUser = 7;

// Builds one dish line as a station sends it. It has no line id, since the service gives one to
// each placed line.
Json line(const char *productId, const char *name, std::int64_t cents, std::int64_t quantity)
{
    return Json{{"productId", productId},
                {"name", name},
                {"unitPriceCents", cents},
                {"quantity", quantity}};
}

// Builds a request without a request id, so it is neither looked up nor recorded unless the test
// adds one. The cashier 31 comes back as batchCashierUid on the placed lines.
Json request(int actionType, Json data = Json::object())
{
    return Json{{"actionType", actionType},
                {"userId", kUser},
                {"cashierUid", 31},
                {"actionData", std::move(data)}};
}

// Writes the rows of the four tables as text, one row a line with the table's name in front, so
// that two dumps can be compared to show whether an action changed anything. The log table is
// among them, so a recorded result counts as a change too.
std::string dumpAll(Database &db)
{
    std::string out;
    for (const char *table :
         {"tablestatus", "pendingOrder", "pendingOrderItem", "kavHostActionLog"}) {
        // The log table may not have been created yet, and SQLite refuses to prepare a SELECT on a
        // table that does not exist, so each name is looked up in the schema first.
        Statement exists = db.prepare("SELECT 1 FROM sqlite_schema WHERE name = ?");
        exists.bindAll(table);
        if (!exists.step())
            continue;
        Statement q = db.prepare(std::string("SELECT * FROM ") + table);
        while (q.step()) {
            out += table;
            for (int c = 0; c < q.columnCount(); ++c)
                out += "|" + q.textAt(c).value_or(QStringLiteral("NULL")).toStdString();
            out += "\n";
        }
    }
    return out;
}

// Gives each test its own folder, database, clock and service. The host role is used because these
// actions are carried out on the host's side.
class ActionExecutorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The folders are redirected before the database is opened, so that paths taken from
        // AppPaths fall inside the temporary folder.
        AppPaths::overrideDirs(m_dir.filePath("support"), m_dir.filePath("config"));
        m_database = openDatabases(VavAreDatabaseRole::host);
        // The start time is local time, and m_madrid has already set the zone by now because
        // members are built before SetUp runs.
        clock = std::make_shared<ManualClock>(DateTime::local(2025, 3, 1, 12, 0, 0));
        service =
            std::make_unique<HostActionService>(std::make_shared<PosRepository>(m_database), clock);
    }
    void TearDown() override
    {
        // The service goes first because its repository works on the database that is closed next.
        // The override is cleared so that later tests in the same process do not inherit a deleted
        // folder.
        service.reset();
        closePosDatabase(*m_database);
        AppPaths::clearOverride();
    }

    // Raw access to the database the service writes to, for dumps, counts and the trigger that
    // makes a write fail.
    Database &db() { return posDbHandle(*m_database); }

    // The host server's order of work for one request: the log first, then execute and record.
    Json serve(const Json &req)
    {
        const QString requestId = HostActionService::requestIdOf(req);
        // A known request id ends here with the stored reply, marked as a duplicate, and the
        // action does not run again.
        if (std::optional<Json> duplicate = service->duplicateReply(requestId))
            return *duplicate;
        return parseJson(service->executeAndRecord(req, requestId).dataText);
    }
    // Runs a request without the duplicate look-up and gives the error text a station would be
    // shown. A request that goes through gives "succeeded", so an expected failure that does not
    // happen shows up as a plain text difference.
    std::string failureOf(const Json &req)
    {
        try {
            service->executeAndRecord(req, HostActionService::requestIdOf(req));
        } catch (const std::exception &e) {
            return errorText(e);
        }
        return "succeeded";
    }
    // Opens a table with one line of 2 portions at 500 cents, so 1000 cents in all. The empty
    // request id keeps this setup out of the action log.
    void placeOn(const char *tableId, std::int64_t guests)
    {
        service->executeAndRecord(request(2009, {{"tableId", tableId},
                                                 {"guests", guests},
                                                 {"lines", Json::array({line("1", "a", 500, 2)})}}),
                                  {});
        // The second between calls gives tables placed one after another different opening times.
        clock->advanceSeconds(1);
    }

    // The recorded texts carry Madrid's offset.
    station::test::TimeZoneScope m_madrid{"Europe/Madrid"};
    // Declared before the database and the service, so it is destroyed after them and the folder
    // is still there while they go.
    QTemporaryDir m_dir;
    PosDatabasePtr m_database;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<HostActionService> service;
};

// Checks both results of one placing, the JSON reply and the ActionResult, and that they tell the
// same story.
TEST_F(ActionExecutorFixture, openAndAddRepliesWithTheWholeTicket)
{
    ActionResult result = service->executeAndRecord(
        request(2009, {{"tableId", 5},
                       {"defaultSeats", 4},
                       {"lines", Json::array({line("101", "宫保鸡丁", 1250, 2),
                                              line("102", "米饭", 250, 1)})}}),
        {});
    // An assertion that stops the test, because the lines below read through the optional.
    ASSERT_TRUE(result.placed);
    ASSERT_EQ(result.placed->lines.size(), 2u);
    const Json data = parseJson(result.dataText);
    const Json &ticket = data.at("ticket");
    EXPECT_EQ(ticket.at("tableId"), "5");
    // The request names no guests, so the 4 comes from defaultSeats.
    EXPECT_EQ(ticket.at("guests"), 4);
    // 2 x 1250 + 1 x 250 = 2750 cents. The item count below adds portions, 2 + 1 = 3, while the
    // ticket has 2 lines.
    EXPECT_EQ(ticket.at("amountCents"), 2750);
    EXPECT_EQ(ticket.at("itemCount"), 3);
    ASSERT_EQ(ticket.at("lines").size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // Both results must name the same line ids, since markKitchenPrinted later finds lines by
        // the ids taken from placed.
        EXPECT_EQ(ticket.at("lines")[i].at("lineId"),
                  result.placed->lines[i].lineId->toStdString());
        EXPECT_EQ(ticket.at("lines")[i].at("batchCashierUid"), 31);
    }
    // Reading the reply's ticket back must give the placed order itself, so the JSON form and its
    // reader have to change together.
    EXPECT_EQ(result.placed->order, tableOrderFromJson(ticket));
    // The other two optionals belong to other actions: clearedTableId to void and settle,
    // openedOrder to 1001.
    EXPECT_FALSE(result.clearedTableId);
    EXPECT_FALSE(result.openedOrder);
}

// Rows are keyed by the integer of a table id, but a station looks its tables up by the text it
// sent: every reply and the listing carry that text, also when it is no integer's own text.
TEST_F(ActionExecutorFixture, aTableIsAnsweredAndListedUnderTheIdItWasAskedBy)
{
    const Json one = Json::array({line("1", "a", 100, 1)});
    // Two ids are no integers at all, "007" is an integer written in another way than its own
    // text, and "5" is the plain case.
    const std::vector<std::string> ids = {"A1", "露台A", "007", "5"};
    for (const std::string &tableId : ids) {
        SCOPED_TRACE(tableId);
        // The table is opened by 2009 and then added to by 2002 under the same text. The second
        // call works only if both texts lead to the same row.
        EXPECT_EQ(serve(request(2009, {{"tableId", tableId}, {"lines", one}})).at("ticket").at("tableId"),
                  tableId);
        EXPECT_EQ(serve(request(2002, {{"tableId", tableId}, {"lines", one}})).at("ticket").at("tableId"),
                  tableId);
    }
    EXPECT_EQ(serve(request(1001, {{"tableId", "B2"}})).at("ticket").at("tableId"), "B2");
    EXPECT_EQ(serve(request(2001, {{"tableId", "B2"}, {"lines", one}})).at("ticket").at("tableId"), "B2");

    std::vector<std::string> listed;
    const Json listing = serve(request(3010));
    for (const Json &ticket : listing.at("tickets"))
        listed.push_back(ticket.at("tableId"));
    // The tables are listed in the order they were opened, not sorted by their text. The clock is
    // not moved in this test, so that order has to hold even when the opening times are equal.
    EXPECT_EQ(listed, (std::vector<std::string>{"A1", "露台A", "007", "5", "B2"}));
    EXPECT_EQ(serve(request(2006, {{"tableId", "A1"}})).at("clearedTableId"), "A1");
    // Five tables were open and A1 was voided, which leaves four.
    EXPECT_EQ(serve(request(3010)).at("tickets").size(), 4u);
}

// The guest count is taken from the request if it is there, then from the order already open, then
// from the seats held between 1 and 99.
TEST_F(ActionExecutorFixture, guestsComeFromTheRequestTheOrderOrTheClampedSeats)
{
    struct Case
    {
        const char *tableId;
        Json extra;
        std::int64_t guests;
    };
    // Seats of 0 are raised to 1 and 150 is cut to 99. Guests of 0 in the request win over 4 seats
    // and are not raised, so the bounds apply to the seats alone. With neither given the count is
    // 2.
    const std::vector<Case> cases = {
        {"1", {{"defaultSeats", 0}}, 1},
        {"2", {{"defaultSeats", 150}}, 99},
        {"3", {{"guests", 0}, {"defaultSeats", 4}}, 0},
        {"4", Json::object(), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tableId);
        Json data = c.extra;
        data["tableId"] = c.tableId;
        data["lines"] = Json::array({line("1", "a", 100, 1)});
        EXPECT_EQ(serve(request(2009, data)).at("ticket").at("guests"), c.guests);
    }

    // Adding without guests keeps the order's guests whatever the seats say.
    placeOn("10", 3);
    // Table 10 was opened with 3 guests, so the 8 seats sent here must not replace them. The
    // ticket then holds the first line and the added one.
    Json add = request(
        2001,
        {{"tableId", "10"}, {"defaultSeats", 8}, {"lines", Json::array({line("2", "b", 100, 1)})}});
    Json ticket = serve(add).at("ticket");
    EXPECT_EQ(ticket.at("guests"), 3);
    EXPECT_EQ(ticket.at("lines").size(), 2u);

    // 1001 takes the same rule.
    ActionResult opened =
        service->executeAndRecord(request(1001, {{"tableId", "11"}, {"defaultSeats", 0}}), {});
    // Opening without lines fills openedOrder, where 2009 fills placed.
    ASSERT_TRUE(opened.openedOrder);
    EXPECT_EQ(opened.openedOrder->guests, 1);
    // An open table without dishes carries an empty array, so a station can read the lines without
    // a special case.
    EXPECT_EQ(parseJson(opened.dataText).at("ticket").at("lines"), Json::array());
}

// Each refusal is checked twice: by the exact text the station receives, and by a dump showing
// that no table, order or log row changed.
TEST_F(ActionExecutorFixture, failuresHaveTheirTextFormAndChangeNothing)
{
    placeOn("1", 2);                                                  // open with lines
    service->executeAndRecord(request(1001, {{"tableId", "2"}}), {}); // open without lines
    const Json one = Json::array({line("1", "a", 100, 1)});
    struct Case
    {
        const char *name;
        Json request;
        std::string text;
    };
    // Table 1 holds 1000 cents, table 2 is open but empty and table 3 is free, so the three cover
    // each state an action can meet. The first case lacks a table id and has no lines either; its
    // text shows that the id is checked first. A missing action type is read as 0 and refused like
    // any unknown number.
    const std::vector<Case> cases = {
        {"tableId before anything", request(2002, {{"lines", Json::array()}}),
         "Invalid argument(s): tableId 无效"},
        {"null tableId", request(2006, {{"tableId", nullptr}}),
         "Invalid argument(s): tableId 无效"},
        {"no lines", request(2002, {{"tableId", "1"}, {"lines", Json::array()}}),
         "Invalid argument(s): 请先选择菜品"},
        {"lines not an array", request(2001, {{"tableId", "1"}, {"lines", "x"}}),
         "Invalid argument(s): 请先选择菜品"},
        {"add on a free table", request(2001, {{"tableId", "3"}, {"lines", one}}),
         "Bad state: 桌台未开台，请先开台或使用开台点菜"},
        {"modify without pending order", request(2002, {{"tableId", "2"}, {"lines", one}}),
         "Bad state: 桌台无挂单，无法加菜"},
        {"open an open table with lines", request(2009, {{"tableId", "2"}, {"lines", one}}),
         "Bad state: 已被其他设备开台了，请刷新后操作"},
        {"open an open table", request(1001, {{"tableId", "1"}}),
         "Bad state: 已被其他设备开台了，请刷新后操作"},
        {"void a free table", request(2006, {{"tableId", "3"}}), "Bad state: 桌台未开台或已清台"},
        {"settle a table without lines",
         request(2007, {{"tableId", "2"}, {"payMethod", "card"}, {"receivedCents", 0}, {"payableCents", 0}}),
         "Bad state: 桌台无可结账挂单"},
        {"settle a free table",
         request(2007, {{"tableId", "3"}, {"payMethod", "card"}, {"receivedCents", 0}, {"payableCents", 0}}),
         "Bad state: 桌台无可结账挂单"},
        {"cash below payable",
         request(2007, {{"tableId", "1"},
                        {"payMethod", "cash"},
                        {"receivedCents", 900},
                        {"payableCents", 1000}}),
         "Bad state: 实收金额不足"},
        // Not taken as cash: a settle names how it was paid.
        {"no pay method",
         request(2007, {{"tableId", "1"}, {"receivedCents", 999}, {"payableCents", 1000}}),
         "Invalid argument(s): 支付方式无效"},
        {"unknown action", request(2003, {{"tableId", "1"}}),
         "Bad state: 未支持的 ActionType: 2003"},
        {"no action type", Json{{"actionData", {{"tableId", "1"}}}},
         "Bad state: 未支持的 ActionType: 0"},
        {"a line that is no object",
         request(2001, {{"tableId", "1"}, {"lines", Json::array({line("1", "汤", 100, 1), "junk"})}}),
         "Invalid argument(s): 菜品无效"},
        {"bad quantity",
         request(2001, {{"tableId", "1"}, {"lines", Json::array({line("1", "汤", 100, 0)})}}),
         "Invalid argument(s): 菜品数量无效：汤"},
        {"negative price",
         request(2001, {{"tableId", "1"}, {"lines", Json::array({line("1", "汤", -5, 1)})}}),
         "Invalid argument(s): 菜品单价无效：汤"},
        {"price beyond the bound",
         request(2001,
                 {{"tableId", "1"}, {"lines", Json::array({line("1", "汤", INT64_MAX - 500, 1)})}}),
         "Invalid argument(s): 菜品单价超过上限 999999,99 €：汤"},
    };
    // Taken after the setup above and compared after each case, so a change made by one case
    // cannot hide behind the next.
    const std::string before = dumpAll(db());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json req = c.request;
        // Each case has a request id of its own. Without one nothing would be recorded anyway, and
        // the dump could not show that a refusal stays out of the log.
        req["requestId"] = std::string("req-") + c.name;
        EXPECT_EQ(failureOf(req), c.text);
        EXPECT_EQ(dumpAll(db()), before);
    }

    // Wrong kinds of values fail as type failures, also before anything is written; a line's
    // amounts that are no whole numbers fail as the line bounds do.
    for (const Json &req : {request(2001, {{"tableId", "1"},
                                           {"lines", Json::array({line("1", "a", 1, 1)})},
                                           {"guests", "3"}}),
                            Json{{"actionType", "2009"}}}) {
        // Guests sent as the text "3" and an action type sent as the text "2009" are not converted
        // to numbers.
        EXPECT_THROW(service->executeAndRecord(req, "typed"), TypeFailure);
        EXPECT_EQ(dumpAll(db()), before);
    }
    // A quantity of "2" as text is refused with ArgumentError, the kind used for a line outside
    // its bounds, and not with TypeFailure.
    EXPECT_THROW(service->executeAndRecord(
                     request(2001, {{"tableId", "1"},
                                    {"lines", Json::array({{{"name", "a"}, {"quantity", "2"}}})}}),
                     "typed"),
                 ArgumentError);
    EXPECT_EQ(dumpAll(db()), before);
}

// Ends three tables in three ways, by void, by card and by cash, and expects none of them to stay
// open.
TEST_F(ActionExecutorFixture, voidAndSettleClearTheTable)
{
    placeOn("1", 2);
    placeOn("2", 2);
    placeOn("3", 2);

    ActionResult voided = service->executeAndRecord(request(2006, {{"tableId", "1"}}), {});
    // The whole reply is compared, so an extra field would fail the test. The settle reply further
    // down has no "voided" field, which tells the two apart.
    EXPECT_EQ(parseJson(voided.dataText), (Json{{"clearedTableId", "1"}, {"voided", true}, {"ok", true}}));
    EXPECT_EQ(voided.clearedTableId, "1");

    // The host trusts the amounts of other pay methods.
    ActionResult card = service->executeAndRecord(request(2007, {{"tableId", "2"},
                                                                 {"payMethod", "card"},
                                                                 {"receivedCents", 0},
                                                                 {"payableCents", 1000}}),
                                                  {});
    // Nothing received against 1000 payable goes through by card; for cash the received amount
    // must reach the payable one.
    EXPECT_EQ(parseJson(card.dataText), (Json{{"clearedTableId", "2"}, {"ok", true}}));
    EXPECT_EQ(card.clearedTableId, "2");

    service->executeAndRecord(request(2007, {{"tableId", "3"},
                                             {"payMethod", "cash"},
                                             {"receivedCents", 1000},
                                             {"payableCents", 1000}}),
                              {});
    EXPECT_TRUE(service->listOpenOrders(kUser).empty());
}

TEST_F(ActionExecutorFixture, listingRepliesWithEveryOpenTicketInOpeningOrder)
{
    // With no table open the reply still carries a tickets array, an empty one.
    EXPECT_EQ(serve(request(3010)), (Json{{"tickets", Json::array()}}));
    // Table 12 is opened before table 3, so an order by number would put them the other way round
    // and fail below.
    placeOn("12", 2);
    placeOn("3", 4);
    service->executeAndRecord(request(1001, {{"tableId", "7"}}), {});
    Json tickets = serve(request(3010)).at("tickets");
    ASSERT_EQ(tickets.size(), 3u);
    EXPECT_EQ(tickets[0].at("tableId"), "12");
    EXPECT_EQ(tickets[1].at("tableId"), "3");
    EXPECT_EQ(tickets[1].at("guests"), 4);
    // Table 7 was opened without dishes and is listed all the same, with an empty lines array.
    EXPECT_EQ(tickets[2].at("lines"), Json::array());
    // The tables belong to kUser, so user 8 gets none of them.
    EXPECT_TRUE(serve(Json{{"actionType", 3010}, {"userId", 8}}).at("tickets").empty());
}

// A station that sends a request again after a lost reply must get the first answer, without the
// dishes being added a second time.
TEST_F(ActionExecutorFixture, aRepeatedRequestIsAnsweredFromTheLog)
{
    Json req = request(2009, {{"tableId", "5"}, {"lines", Json::array({line("1", "a", 100, 2)})}});
    req["requestId"] = "0b8f1c1e-8d9e-4f43-9c1a-2f1d9e0a7b11";
    Json first = serve(req);
    // With the clock moved on, a second run of the action would carry a later time; an equal reply
    // shows that it was read from the log.
    clock->advanceSeconds(5);
    Json second = serve(req);

    Json expected = first;
    expected["duplicate"] = true;
    EXPECT_EQ(second, expected);
    // Still one line: the copy placed nothing.
    EXPECT_EQ(service->listOpenOrders(kUser).at("5").lines.size(), 1u);
    // The log keeps the first reply as it was. The duplicate mark is added when the reply is given
    // out again.
    EXPECT_EQ(service->recordedResult(QString::fromStdString(req["requestId"].get<std::string>())),
              QString::fromStdString(dumpJson(first)));

    // No id: no look-up and no recording.
    EXPECT_EQ(service->duplicateReply({}), std::nullopt);
    Statement q = db().prepare("SELECT COUNT(*) FROM kavHostActionLog");
    q.step();
    // Of the calls in this test, one left a row: the first serve.
    EXPECT_EQ(q.int64At(0), 1);
}

// Only a success settles a request id. This request names no attempt, so the refusal is not
// remembered and the same id can be tried again.
TEST_F(ActionExecutorFixture, aFailedRequestIsNotRecordedAndRunsAgain)
{
    placeOn("1", 2);
    Json settle = request(
        2007, {{"tableId", "1"}, {"payMethod", "cash"}, {"receivedCents", 900}, {"payableCents", 1000}});
    settle["requestId"] = "settle|dev|1@1740826800";
    EXPECT_EQ(failureOf(settle), "Bad state: 实收金额不足");
    EXPECT_EQ(service->recordedResult("settle|dev|1@1740826800"), std::nullopt);

    // The same id now offers 1000 against 1000 and is carried out; sending it once more is
    // answered from the log.
    settle["actionData"]["receivedCents"] = 1000;
    EXPECT_EQ(serve(settle).at("ok"), true);
    EXPECT_EQ(serve(settle).at("duplicate"), true);
}

// A void or settle names the cashier's press by its attempt: once a press was refused, no copy
// of it nor of an earlier press is carried out, whatever the table holds by the time the copy
// comes, and each is refused in the words of the refusal; a later press is carried out, and a
// request id the log knows is answered from it before anything else. A request naming no attempt
// (an older station) is taken as before.
TEST_F(ActionExecutorFixture, aRefusedPressStaysRefusedForEveryCopyAndEveryEarlierPress)
{
    placeOn("1", 2); // 2 portions, 1000 cents, on each table
    placeOn("2", 2);
    placeOn("3", 2);
    // Builds a settle of table 1. The request id is the same for each press, so the attempt number
    // is what tells the presses apart.
    const auto settle = [](std::optional<std::int64_t> attempt, std::int64_t received) {
        Json req = request(2007, {{"tableId", "1"},
                                  {"payMethod", "cash"},
                                  {"receivedCents", received},
                                  {"payableCents", 1000}});
        if (attempt)
            req["actionData"]["attempt"] = *attempt;
        req["requestId"] = "settle|dev|1@1740826800";
        return req;
    };
    // Builds a void that names the portions the station believes are on the table. The host holds
    // 2, so 1 is refused and 2 agrees. The request id is fixed per table.
    const auto voidOf = [](const char *tableId, std::optional<std::int64_t> attempt,
                           std::int64_t portions) {
        Json req = request(2006, {{"tableId", tableId}, {"itemCount", portions}});
        if (attempt)
            req["actionData"]["attempt"] = *attempt;
        req["requestId"] = std::string("void|dev|") + tableId;
        return req;
    };
    const std::string short_ = "Bad state: 实收金额不足";
    const std::string changed = "Bad state: 撤单份数与主机挂单不一致，请刷新后重试";
    struct Step
    {
        const char *what;
        Json request;
        std::string outcome; // the failure's text, "ok" or "duplicate"
    };
    // The steps build on each other and must keep their order. Attempt 5 is refused, so 5 and 4
    // are refused again although 1000 cents would now be enough, and 6 goes through. After that
    // the id is in the log, so attempt 5 gets the stored reply instead of the old refusal. Table 3
    // sends no attempt, so its refusal does not bind the next try.
    const Step steps[] = {
        {"a settle refused", settle(5, 900), short_},
        {"a copy of it, though it could be carried out now", settle(5, 1000), short_},
        {"an earlier press", settle(4, 1000), short_},
        {"a later press", settle(6, 1000), "ok"},
        {"a copy of the refused press, after the later one", settle(5, 1000), "duplicate"},
        {"a void of other portions refused", voidOf("2", 3, 1), changed},
        {"a copy of it, naming the portions the table holds", voidOf("2", 3, 2), changed},
        {"the same from an older station, refused", voidOf("3", std::nullopt, 1), changed},
        {"and sent again", voidOf("3", std::nullopt, 2), "ok"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        std::string outcome;
        try {
            const Json reply = serve(step.request);
            // The mark is present on replies from the log; a reply without it counts as a fresh
            // success.
            outcome = reply.value("duplicate", false) ? "duplicate" : "ok";
        } catch (const std::exception &e) {
            outcome = errorText(e);
        }
        EXPECT_EQ(outcome, step.outcome);
    }
    std::map<QString, OpenTableOrder> open = service->listOpenOrders(kUser);
    // Table 1 was settled and table 3 voided, which leaves table 2, whose voids were both refused.
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open.count("2"), 1u) << "the refused void ended nothing";

    // A refusal is remembered as long as the log keeps a result, and forgotten after.
    HostActionLog &log = service->actionLog();
    // One second past seven days, so the refusal kept for table 2 has run out while the one
    // remembered next is new.
    clock->advanceSeconds(7 * 24 * 3600 + 1);
    log.rememberRefusal(2006, "void|dev|9", {1, QStringLiteral("Bad state: 桌台未开台或已清台")});
    EXPECT_FALSE(log.findRefusal("void|dev|2").has_value());
    ASSERT_TRUE(log.findRefusal("void|dev|9").has_value());
    EXPECT_EQ(log.findRefusal("void|dev|9")->attempt, 1);
}

// A malformed attempt or portion count is refused as it is read, and remembers nothing.
TEST_F(ActionExecutorFixture, anAttemptOrPortionsThatAreNoWholeNumberAreRefused)
{
    placeOn("1", 2);
    // A number as text, a negative number, a fraction, a boolean and an object. Each is tried as
    // the attempt of a void, as the portion count and as the attempt of a settle.
    for (const Json &bad : {Json("3"), Json(-1), Json(2.5), Json(true), Json::object()}) {
        SCOPED_TRACE(dumpJson(bad));
        Json voidIt = request(2006, {{"tableId", "1"}, {"attempt", bad}});
        voidIt["requestId"] = "void|dev|1";
        EXPECT_EQ(failureOf(voidIt), "Invalid argument(s): attempt 无效");
        Json counted = request(2006, {{"tableId", "1"}, {"itemCount", bad}});
        counted["requestId"] = "void|dev|1";
        EXPECT_EQ(failureOf(counted), "Invalid argument(s): itemCount 无效");
        Json settle = request(2007, {{"tableId", "1"},
                                     {"payMethod", "card"},
                                     {"receivedCents", 1000},
                                     {"payableCents", 1000},
                                     {"attempt", bad}});
        settle["requestId"] = "settle|dev|1";
        EXPECT_EQ(failureOf(settle), "Invalid argument(s): attempt 无效");
    }
    // A remembered refusal would block later presses with the same request id, and here there is
    // no valid attempt number to remember it under.
    EXPECT_FALSE(service->actionLog().findRefusal("void|dev|1").has_value());
    EXPECT_FALSE(service->actionLog().findRefusal("settle|dev|1").has_value());
    EXPECT_EQ(service->listOpenOrders(kUser).size(), 1u);
}

// The action and its log row stand or fall together. An action kept without its row would be
// carried out a second time when the station repeats the request.
TEST_F(ActionExecutorFixture, aFailingLogWriteUndoesTheAction)
{
    placeOn("2", 2);
    // The trigger below needs the table to exist, and it is created on demand.
    service->actionLog().ensureActionLogTable();
    // From here on each insert into the log fails, while the order tables can still be written.
    db().exec("CREATE TRIGGER logFails BEFORE INSERT ON kavHostActionLog BEGIN SELECT RAISE(ABORT, "
              "'disk full'); END;");
    // Taken with the log table already in place, so that creating it does not count as a
    // difference.
    const std::string before = dumpAll(db());

    Json place =
        request(2009, {{"tableId", "1"}, {"lines", Json::array({line("1", "a", 100, 1)})}});
    place["requestId"] = "place-1";
    Json settle =
        request(2007, {{"tableId", "2"}, {"payMethod", "cash"}, {"receivedCents", 1000}, {"payableCents", 1000}});
    settle["requestId"] = "settle-2";
    for (const Json &req : {place, settle}) {
        EXPECT_THROW(service->executeAndRecord(req, HostActionService::requestIdOf(req)),
                     SqliteError);
        EXPECT_EQ(dumpAll(db()), before);
        // A transaction left open would swallow the writes of the next request, so the failure
        // must have ended it.
        EXPECT_FALSE(db().inTransaction());
    }

    // Once the log can be written, each request takes effect once.
    db().exec("DROP TRIGGER logFails");
    // One line, not two: the failed try left nothing behind. The same request ids are used again,
    // and the later copies are answered from the log.
    EXPECT_EQ(serve(place).at("ticket").at("lines").size(), 1u);
    EXPECT_EQ(serve(settle).at("ok"), true);
    EXPECT_EQ(serve(place).at("duplicate"), true);
    EXPECT_EQ(serve(settle).at("duplicate"), true);
    std::map<QString, OpenTableOrder> open = service->listOpenOrders(kUser);
    EXPECT_EQ(open.size(), 1u);
    EXPECT_EQ(open.at("1").lines.size(), 1u);
}

// Follows three rows, "old", "middle" and "new", across the seven day limit.
TEST_F(ActionExecutorFixture, logRowsAreKeptForSevenDays)
{
    auto has = [&](const char *id) {
        return service->recordedResult(QString::fromUtf8(id)).has_value();
    };
    service->recordActionResult(2009, "old", R"({"a":1})");
    // One second short of seven days, so writing "middle" must leave "old" in place.
    clock->advanceSeconds(7 * 24 * 3600 - 1);
    service->recordActionResult(2009, "middle", "{}");
    EXPECT_TRUE(has("old"));
    // "old" is now seven days and one second old and is gone after the next write, while "middle"
    // is 2 seconds old and stays.
    clock->advanceSeconds(2);
    service->recordActionResult(2009, "new", "{}");
    EXPECT_FALSE(has("old"));
    EXPECT_TRUE(has("middle"));
    EXPECT_TRUE(has("new"));

    Statement q =
        db().prepare("SELECT actionType, createdAt FROM kavHostActionLog WHERE requestId = 'new'");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.int64At(0), 2009);
    // The time is stored in UTC with a closing Z, although the fixture runs in Madrid's zone, so a
    // change of the local zone cannot shift the limit.
    EXPECT_EQ(q.textAt(1), QString::fromStdString(clock->nowUtc().toIsoText()));
    EXPECT_TRUE(q.textAt(1)->endsWith("Z"));

    // A stored result that is not an object still answers as a duplicate.
    service->recordActionResult(2009, "odd", "[1]");
    // There is no object to add the mark to, so the reply consists of the mark alone.
    EXPECT_EQ(service->duplicateReply("odd"), (Json{{"duplicate", true}}));
}

// The exact bytes of every reply and of every row the actions leave behind, log rows included,
// along one road of a table: open and add, add twice, list, settle; and a table opened empty.
TEST_F(ActionExecutorFixture, repliesAndRowsKeepTheirExactBytes)
{
    struct Step
    {
        Json request;
        const char *requestId;
        const char *reply;
    };
    const Step steps[] = {
        {request(2009, {{"tableId", "5"},
                        {"defaultSeats", 4},
                        {"lines", Json::array({line("101", "宫保鸡丁", 1250, 2),
                                               line("102", "米饭", 250, 1)})}}),
         "r-1", kGoldenR1},
        {request(2002, {{"tableId", "5"}, {"lines", Json::array({line("103", "茶", 150, 3)})}}),
         "r-2", kGoldenR2},
        {request(2001, {{"tableId", "5"}, {"guests", 3}, {"lines", Json::array({line("x7", "Café", 99, 1)})}}),
         "r-3", kGoldenR3},
        {request(1001, {{"tableId", "8"}, {"guests", 2}}), "r-4", kGoldenR4},
        {request(2001, {{"tableId", "8"}, {"lines", Json::array({line("101", "宫保鸡丁", 1250, 1)})}}),
         "r-5", kGoldenR5},
        {request(3010), "", kGoldenList},
    };
    for (const Step &step : steps) {
        Json req = step.request;
        // The listing step has an empty id and so leaves no row in the log.
        if (*step.requestId)
            req["requestId"] = step.requestId;
        // The step of 1.234567 seconds gives each action its own time and fills all six digits of
        // the fraction, so lost microseconds would show.
        clock->advanceMicroseconds(1'234'567);
        EXPECT_EQ(dumpJson(serve(req)), step.reply) << step.requestId;
    }
    EXPECT_EQ(dumpAll(db()), kGoldenRows);

    Json again = steps[0].request;
    // The first step's id comes back after table 5 has gained more lines. The expected text is the
    // stored first reply with its mark, not the table's present state.
    again["requestId"] = "r-1";
    EXPECT_EQ(dumpJson(serve(again)), kGoldenDuplicate);

    Json settle = request(
        2007, {{"tableId", "5"}, {"payMethod", "cash"}, {"receivedCents", 5000}, {"payableCents", 3349}});
    settle["requestId"] = "settle|dev|5";
    Json voidIt = request(2006, {{"tableId", "8"}});
    voidIt["requestId"] = "void|dev|8";
    clock->advanceSeconds(60);
    EXPECT_EQ(dumpJson(serve(settle)), R"({"clearedTableId":"5","ok":true})");
    EXPECT_EQ(dumpJson(serve(voidIt)), R"({"clearedTableId":"8","voided":true,"ok":true})");
    // The dump after both tables were ended, which fixes what a settle and a void leave in the
    // tables and in the log.
    EXPECT_EQ(dumpAll(db()), kGoldenEndRows);
}

TEST_F(ActionExecutorFixture, markKitchenPrintedMarksThePlacedLines)
{
    ActionResult result = service->executeAndRecord(
        request(2009, {{"tableId", "5"},
                       {"lines", Json::array({line("1", "a", 100, 1), line("2", "b", 100, 1)})}}),
        {});
    // The id comes from the placing result, and only the second line is named. The first must keep
    // status 0, so the mark goes by line and not by order.
    service->markKitchenPrinted({*result.placed->lines[1].lineId}, kUser);
    const OpenTableOrder order = service->listOpenOrders(kUser).at("5");
    EXPECT_EQ(order.lines[0].kitchenStatus, 0);
    EXPECT_EQ(order.lines[1].kitchenStatus, 1);
}

} // namespace
