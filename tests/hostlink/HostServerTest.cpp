#include "LinkTestSupport.h"

#include "station/hostlink/LinkMessages.h"
#include "station/hostlink/RetryOnceOnHostFailure.h"
#include "tests/support/UnreadableActionLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QDir>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <sys/ioctl.h>
#include <sys/resource.h>

using namespace station;
using namespace station::test;

namespace {

QByteArray bodyFrame(const QByteArray &body)
{
    const auto n = static_cast<quint32>(body.size());
    QByteArray out;
    out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return out + body;
}

// A well-behaved station still gets its listing.
void expectHostServes(TestHost &host)
{
    auto client = host.client();
    EXPECT_EQ(failureOf(client->hostListPendingTickets(kLinkUser)), "ok");
}

TEST(HostServer, RawByteCasesDropOnlyTheirConnection)
{
    // Frames as their length and body; each goes out with its tag unless the case says not, and
    // the bytes of all of them are cut at the given offsets into separate writes.
    struct Case
    {
        const char *name;
        std::vector<QByteArray> frames;
        std::vector<int> cuts;
        std::size_t replies; // frames the host answers before anything else happens
        bool dropped;
        std::function<QByteArray(RawPeer &, const QByteArray &frame, std::size_t i)> tag = nullptr;
    };
    const QByteArray ping5 = encodeFrame(Json{{"command", 6}, {"sequence", 5}});
    const QByteArray ping6 = encodeFrame(Json{{"command", 6}, {"sequence", 6}});
    const auto untaggedFirst = [](RawPeer &peer, const QByteArray &frame, std::size_t i) {
        return i == 0 ? frame : peer.tagged(frame);
    };
    const auto sentTwice = [](RawPeer &peer, const QByteArray &frame, std::size_t) {
        const QByteArray once = peer.tagged(frame);
        return once + once;
    };
    const auto wrongTag = [](RawPeer &peer, const QByteArray &frame, std::size_t) {
        QByteArray bytes = peer.tagged(frame);
        bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 1);
        return bytes;
    };
    const std::vector<Case> cases = {
        {"header split over reads", {ping5}, {3, 7, 40}, 1, false},
        {"two frames in one read", {ping5, ping6}, {}, 2, false},
        {"a body that is not an object", {bodyFrame("[1,2,3]"), ping6}, {}, 1, false},
        {"invalid utf-8", {bodyFrame("{\"command\":6,\"x\":\"\xFF\"}")}, {}, 0, true},
        {"a length of 0xFFFFFFFF",
         {QByteArray::fromHex("FFFFFFFF") + QByteArray(64, 'x')},
         {},
         0,
         true},
        {"a nesting bomb",
         {bodyFrame("{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}")},
         {},
         0,
         true},
        {"1e300 as the sequence", {bodyFrame(R"({"command":6,"sequence":1e300})")}, {}, 0, true},
        {"a text as the command", {bodyFrame(R"({"command":"6","sequence":1})")}, {}, 0, true},
        {"a frame without its tag", {ping5, ping6}, {}, 0, true, untaggedFirst},
        {"a frame sent twice",
         {ping5},
         {static_cast<int>(ping5.size()) + kFrameTagBytes},
         1,
         true,
         sentTwice},
        {"a tag with one bit changed", {ping5}, {}, 0, true, wrongTag},
    };
    TestHost host;
    RawPeer bystander(host.port());
    for (const Case &c : cases) {
        RawPeer peer(host.port());
        QByteArray bytes;
        for (std::size_t i = 0; i < c.frames.size(); ++i)
            bytes += c.tag ? c.tag(peer, c.frames[i], i) : peer.tagged(c.frames[i]);
        int from = 0;
        std::vector<int> cuts = c.cuts;
        cuts.push_back(static_cast<int>(bytes.size()));
        for (int cut : cuts) {
            // Handed to the system and read by the host, in this process, before the next piece.
            peer.write(bytes.mid(from, cut - from));
            peer.socket().flush();
            from = cut;
            runPendingEvents();
        }
        if (c.dropped) {
            EXPECT_TRUE(peer.waitClosed()) << c.name;
        } else {
            EXPECT_TRUE(peer.waitFrames(c.replies)) << c.name;
            EXPECT_TRUE(peer.isConnected()) << c.name;
        }
        EXPECT_EQ(peer.frames.size(), c.replies) << c.name;
        expectHostServes(host);
        EXPECT_TRUE(bystander.isConnected()) << c.name;
    }

    // 1e300 inside the action data is the action's failure, not the connection's.
    RawPeer peer(host.port());
    Json action{{"command", 140},
                {"sequence", 9},
                {"actionType", 2009},
                {"userId", kLinkUser},
                {"cashierUid", 31},
                {"actionData", openAndAddData("5", Json{{"defaultSeats", 1e300}})}};
    peer.send(action);
    ASSERT_TRUE(peer.waitFrames(1));
    EXPECT_EQ(peer.frames[0]["code"], -1);
    EXPECT_THAT(peer.frames[0]["message"].get<std::string>(),
                ::testing::StartsWith("RangeError: "));
    EXPECT_TRUE(peer.isConnected());
}

TEST(HostServer, AFrameMustFinishInTime)
{
    HostServerOptions options;
    options.limits.frameDeadline = std::chrono::milliseconds(200);
    TestHost host(options);
    const QByteArray hello = encodeFrame(Json{{"command", 110}, {"sequence", 1}});
    for (const QByteArray &start : {QByteArray::fromHex("000000"), hello.left(hello.size() - 2)}) {
        RawPeer slow(host.port());
        slow.write(start);
        EXPECT_TRUE(slow.waitClosed()) << start.size() << " bytes";
        expectHostServes(host);
    }
}

TEST(HostServer, AnswersPingHelloAndUnknownCommands)
{
    TestHost host;
    RawPeer peer(host.port());
    peer.send(Json{{"command", 6}, {"sequence", 5}});
    peer.send(Json{{"command", 99}, {"sequence", 5}});
    peer.send(Json{{"command", 110}, {"sequence", 7}});
    peer.send(Json{{"command", 140}, {"actionType", 3010}, {"userId", kLinkUser}});
    ASSERT_TRUE(peer.waitFrames(4));
    EXPECT_EQ(dumpJson(peer.frames[0]), R"({"command":6,"sequence":5,"ok":true})");
    EXPECT_EQ(dumpJson(peer.frames[1]),
              R"({"command":141,"sequence":5,"code":-1,"message":"未知命令 99"})");
    const Json &hello = peer.frames[2];
    EXPECT_EQ(hello["product"], "VAVAre");
    EXPECT_EQ(hello["name"], "卡沃Pos");
    EXPECT_EQ(hello["role"], "host");
    EXPECT_EQ(hello["storeId"], "7");
    EXPECT_EQ(hello["port"], host.port());
    EXPECT_TRUE(tryParseDateTime(hello["startedAt"].get<std::string>()));
    EXPECT_EQ(peer.frames[3]["sequence"], 0) << "an action without sequence is answered with 0";
    EXPECT_EQ(dumpJson(peer.frames[3]["data"]), R"({"tickets":[]})");
}

TEST(HostServer, RepliesThenPushesToEveryStationAndStartsTheHook)
{
    TestHost host;
    RawPeer a(host.port());
    RawPeer b(host.port());
    a.send(Json{{"command", 140},
                {"sequence", 1},
                {"actionType", 2009},
                {"userId", kLinkUser},
                {"cashierUid", 31},
                {"requestId", "r-1"},
                {"actionData", openAndAddData("5")}});
    ASSERT_TRUE(a.waitFrames(2));
    ASSERT_TRUE(b.waitFrames(1));
    EXPECT_EQ(a.frames[0]["command"], 141);
    EXPECT_EQ(a.frames[0]["code"], 0);
    EXPECT_EQ(a.frames[1]["command"], 200) << "the sender's reply comes before the push";
    EXPECT_EQ(a.frames[1]["data"], a.frames[0]["data"]);
    EXPECT_EQ(b.frames[0], a.frames[1]);
    EXPECT_EQ(b.frames[0]["cashierUid"], 31);
    ASSERT_EQ(host.hookEvents.size(), 1u);
    EXPECT_TRUE(host.hookEvents[0].print);
    EXPECT_EQ(host.hookEvents[0].tableId, QStringLiteral("5"));
    EXPECT_EQ(host.hookEvents[0].placed.lines.size(), 2u);

    // A duplicate and a listing push nothing and start no hook.
    a.send(Json{{"command", 140},
                {"sequence", 2},
                {"actionType", 2009},
                {"userId", kLinkUser},
                {"cashierUid", 31},
                {"requestId", "r-1"},
                {"actionData", openAndAddData("5")}});
    a.send(Json{{"command", 140}, {"sequence", 3}, {"actionType", 3010}, {"userId", kLinkUser}});
    ASSERT_TRUE(a.waitFrames(4));
    EXPECT_EQ(a.frames[2]["data"]["duplicate"], true);
    EXPECT_EQ(a.frames[3]["data"]["tickets"].size(), 1u);
    // A ping from each after them: its reply comes after anything the host wrote to it before.
    a.send(Json{{"command", 6}, {"sequence", 4}});
    ASSERT_TRUE(a.waitFrames(5));
    b.send(Json{{"command", 6}, {"sequence", 1}});
    ASSERT_TRUE(b.waitFrames(2));
    EXPECT_EQ(a.frames.size(), 5u);
    EXPECT_EQ(a.frames[4]["command"], 6);
    EXPECT_EQ(b.frames.size(), 2u);
    EXPECT_EQ(b.frames[1]["command"], 6);
    EXPECT_EQ(host.hookEvents.size(), 1u);
    EXPECT_EQ(host.pendingLines(), 2);
}

// The host station's own screens hear of the host's changes in this process: told together once
// the event loop is back from the actions that came together, in their order; a failed action
// tells nothing.
TEST(HostServer, ActionsThatComeTogetherAreToldToThisProcessTogether)
{
    TestHost host;
    RawPeer peer(host.port());
    std::vector<std::vector<QString>> told;
    Subscription listening =
        host.server->onCommittedChanges([&](const std::vector<HostPushEvent> &events) {
            std::vector<QString> tables;
            for (const HostPushEvent &event : events)
                tables.push_back(event.order ? event.order->tableId : *event.clearedTableId);
            told.push_back(tables);
        });
    std::int64_t sequence = 0;
    const auto action = [&](int actionType, Json data) {
        ++sequence;
        return peer.tagged(encodeFrame(Json{{"command", 140},
                                            {"sequence", sequence},
                                            {"actionType", actionType},
                                            {"userId", kLinkUser},
                                            {"cashierUid", 31},
                                            {"requestId", "together-" + std::to_string(sequence)},
                                            {"actionData", std::move(data)}}));
    };
    const auto replies = [&](std::size_t n) {
        return waitUntil([&] {
            return std::ranges::count_if(peer.frames, [](const Json &f) {
                       return f.value("command", 0) == 141;
                   }) >= static_cast<std::ptrdiff_t>(n);
        });
    };

    peer.write(action(2009, openAndAddData("5")));
    ASSERT_TRUE(replies(1));
    ASSERT_TRUE(waitUntil([&] { return told.size() == 1; }));
    EXPECT_EQ(told[0], std::vector<QString>{QStringLiteral("5")});

    // Three in one write: the second fails (the table is not open) and is not told.
    QByteArray three = action(2009, openAndAddData("6"));
    three += action(2006, Json{{"tableId", "8"}});
    three += action(2006, Json{{"tableId", "5"}});
    peer.write(three);
    ASSERT_TRUE(replies(4));
    ASSERT_TRUE(waitUntil([&] { return told.size() == 2; }));
    EXPECT_EQ(told[1], (std::vector<QString>{QStringLiteral("6"), QStringLiteral("5")}));
    EXPECT_FALSE(peer.readFailed);
}

// A listing leaves for the system as an action's reply does, in the turn of the event loop that
// served it: what this process does next with the changes (the host station's own screens,
// told once the event loop is back) runs behind it, not in front of it. The listing asked for in
// the same write as an action, and the same write without the listing, which leaves only the
// action's reply and push.
TEST(HostServer, AListingLeavesBeforeTheChangesAreToldToThisProcess)
{
    for (const bool listing : {true, false}) {
        SCOPED_TRACE(listing ? "with a listing" : "without a listing");
        TestHost host;
        RawPeer peer(host.port());
        const int fd = static_cast<int>(peer.socket().socketDescriptor());
        // The bytes the station had by then: read already, or waiting to be read.
        std::optional<qsizetype> arrivedWhenTold;
        Subscription listening =
            host.server->onCommittedChanges([&](const std::vector<HostPushEvent> &) {
                int waiting = 0;
                if (!arrivedWhenTold && ::ioctl(fd, FIONREAD, &waiting) == 0)
                    arrivedWhenTold = peer.bytes.size() + waiting;
            });
        QByteArray both = peer.tagged(encodeFrame(Json{{"command", 140},
                                                       {"sequence", 1},
                                                       {"actionType", 2009},
                                                       {"userId", kLinkUser},
                                                       {"cashierUid", 31},
                                                       {"requestId", "first"},
                                                       {"actionData", openAndAddData("5")}}));
        if (listing)
            both += peer.tagged(encodeFrame(Json{
                {"command", 140}, {"sequence", 2}, {"actionType", 3010}, {"userId", kLinkUser}}));
        peer.write(both);
        ASSERT_TRUE(peer.waitFrames(listing ? 3 : 2));
        ASSERT_TRUE(arrivedWhenTold.has_value());
        EXPECT_EQ(*arrivedWhenTold, peer.bytes.size())
            << "every frame written for the requests had left when the changes were told";
        if (listing) {
            EXPECT_EQ(peer.frames[2]["data"]["tickets"].size(), 1u);
        }
    }
}

TEST(HostServer, PrintFlagFollowsTheActionData)
{
    struct Case
    {
        Json value;
        bool print;
    };
    const std::vector<Case> cases = {{Json(1), true},       {Json(true), true}, {Json("1"), true},
                                     {Json(nullptr), true}, {Json(0), false},   {Json("0"), false},
                                     {Json("yes"), false},  {Json(2), false}};
    for (const Case &c : cases)
        EXPECT_EQ(kitchenPrintWanted(Json{{"isKitchenPrintOnPendingOrder", c.value}}), c.print)
            << dumpJson(c.value);
    EXPECT_TRUE(kitchenPrintWanted(Json::object()));
    EXPECT_TRUE(kitchenPrintWanted(Json("not an object")));

    TestHost host;
    RawPeer a(host.port());
    a.send(Json{{"command", 140},
                {"sequence", 1},
                {"actionType", 2009},
                {"userId", kLinkUser},
                {"cashierUid", 31},
                {"actionData", openAndAddData("5", Json{{"isKitchenPrintOnPendingOrder", 0}})}});
    ASSERT_TRUE(a.waitFrames(2));
    ASSERT_TRUE(waitUntil([&] { return host.hookEvents.size() == 1; }));
    EXPECT_FALSE(host.hookEvents[0].print);
}

TEST(HostServer, RefusesOtherMerchantsAndSettlesOfAnotherAmount)
{
    TestHost host;
    auto client = host.client();
    EXPECT_EQ(failureOf(client->sendHostAction(openAndAddData("5"), 2009, 31, "dev", kLinkUser + 1,
                                               "x-1")),
              "Bad state: 不是本店商户的操作，已拒绝");
    EXPECT_EQ(host.pendingLines(), 0);

    runTask(client->sendHostAction(openAndAddData("5"), 2009, 31, "dev", kLinkUser, "x-2"));
    // 2 × 1250 + 200 = 2700 cents are open on table 5.
    auto settle = [&](std::int64_t payable, const char *requestId) {
        Json data{{"tableId", "5"},
                  {"payMethod", "card"},
                  {"receivedCents", payable},
                  {"payableCents", payable}};
        return failureOf(client->sendHostAction(data, hostActions::kSettleOrder, 31, "dev",
                                                kLinkUser, requestId));
    };
    EXPECT_EQ(settle(100, "settle|a"), "Bad state: 应付金额与主机挂单金额不一致，请刷新后重试");
    EXPECT_EQ(host.pendingLines(), 2) << "a refused settle clears nothing";
    EXPECT_EQ(settle(2700, "settle|a"), "ok") << "a refused request id may be sent again";
    EXPECT_EQ(host.pendingLines(), 0);
    // The log answers a request id it knows before any amount is looked at.
    runTask(client->sendHostAction(openAndAddData("5"), 2009, 31, "dev", kLinkUser, "x-3"));
    EXPECT_EQ(settle(100, "settle|a"), "ok");
    EXPECT_EQ(host.pendingLines(), 2) << "the resend is answered from the log and ends nothing";
}

// A void or settle names its occupancy by the openedAt text the host sent: a request the log
// does not know executes nothing on another occupancy; one it knows is answered from the log
// first; one without the member (an older station) means whatever is open.
TEST(HostServer, AVoidOrSettleOfAnotherOccupancyExecutesNothing)
{
    TestHost host;
    auto client = host.client();
    runTask(client->sendHostAction(openAndAddData("5"), 2009, 31, "dev", kLinkUser, "x-1"));
    const std::string opened = runTask(client->hostListPendingTickets(kLinkUser))
                                   .at(QStringLiteral("5"))
                                   .openedAt.toIsoText();
    auto send = [&](int actionType, const std::string &openedAt, const char *requestId) {
        Json data{{"tableId", "5"},
                  {"payMethod", "card"},
                  {"receivedCents", 2700},
                  {"payableCents", 2700}};
        if (!openedAt.empty())
            data["openedAt"] = openedAt;
        return failureOf(client->sendHostAction(data, actionType, 31, "dev", kLinkUser, requestId));
    };
    const std::string refusal = "Bad state: 该桌已重新开台，原订单已结束，本次操作未执行";
    for (int actionType : {hostActions::kSettleOrder, hostActions::kVoidOrder}) {
        SCOPED_TRACE(actionType);
        EXPECT_EQ(send(actionType, "2020-01-01T12:00:00.000", "other"), refusal);
        EXPECT_EQ(host.pendingLines(), 2);
    }
    EXPECT_EQ(send(hostActions::kSettleOrder, opened, "settle|a"), "ok");
    EXPECT_EQ(host.pendingLines(), 0);

    // Opened again (in a later second): the settle's resend is answered from the log and ends
    // nothing.
    const std::int64_t openedSecond = tryParseDateTime(opened)->millisecondsSinceEpoch() / 1000;
    waitUntil([&] { return SystemClock().now().millisecondsSinceEpoch() / 1000 > openedSecond; });
    runTask(client->sendHostAction(openAndAddData("5"), 2009, 31, "dev", kLinkUser, "x-2"));
    Json data{{"tableId", "5"},
              {"payMethod", "card"},
              {"receivedCents", 2700},
              {"payableCents", 2700},
              {"openedAt", opened}};
    const Json again = runTask(
        client->sendHostAction(data, hostActions::kSettleOrder, 31, "dev", kLinkUser, "settle|a"));
    EXPECT_EQ(again.value("duplicate", false), true);
    EXPECT_EQ(host.pendingLines(), 2);
    EXPECT_EQ(send(hostActions::kVoidOrder, opened, "void|a"), refusal);
    EXPECT_EQ(host.pendingLines(), 2);
    EXPECT_EQ(send(hostActions::kVoidOrder, "", "void|b"), "ok");
    EXPECT_EQ(host.pendingLines(), 0);
}

// A void or settle refused is told only once its refusal is remembered (so that no copy of the
// press is carried out later): one the host cannot remember ends the connection unanswered, as a
// lost answer does, and the station asks again; once the host can remember it, it is refused.
TEST(HostServer, ARefusalTheHostCannotRememberIsNotTold)
{
    TestHost host;
    auto client = host.client();
    runTask(client->sendHostAction(openAndAddData("5"), 2009, 31, "dev", kLinkUser, "x-1"));
    host.service->actionLog().ensureActionLogTable();
    Database &db = posDbHandle(*host.database);
    db.exec("CREATE TRIGGER refusalsFail BEFORE INSERT ON kavHostActionRefusal BEGIN SELECT "
            "RAISE(ABORT, 'disk full'); END;");
    // 2 × 1250 + 200 = 2700 cents are open on table 5.
    auto settle = [&](std::int64_t payable) {
        Json data{{"tableId", "5"},
                  {"payMethod", "card"},
                  {"receivedCents", payable},
                  {"payableCents", payable},
                  {"attempt", 1}};
        return failureOf(client->sendHostAction(data, hostActions::kSettleOrder, 31, "dev",
                                                kLinkUser, "settle|a"));
    };
    const std::string otherAmount = "Bad state: 应付金额与主机挂单金额不一致，请刷新后重试";
    EXPECT_EQ(settle(100), "主机连接已断开");
    EXPECT_FALSE(client->isConnected());
    db.exec("DROP TRIGGER refusalsFail");
    EXPECT_EQ(settle(100), otherAmount);
    EXPECT_EQ(settle(2700), otherAmount) << "a copy of the refused press stays refused";
    EXPECT_EQ(host.pendingLines(), 2);
}

// Only the host's decision about an action is answered as a failure: a refusal of it as it
// stands. A failure of the host itself (an action log that cannot be read or takes no entry, a
// database that fails the action) says nothing of the action: the connection ends unanswered,
// as a lost answer does, nothing of it is remembered as a refusal, and the same press is
// answered as it should be once the host works again.
TEST(HostServer, OnlyTheHostsDecisionAboutAnActionIsAnsweredAsAFailure)
{
    const auto unreadableLog = [](Database &db) -> std::function<void()> {
        auto broken = std::make_shared<UnreadableActionLog>(db);
        return [broken]() mutable { broken.reset(); };
    };
    struct Case
    {
        const char *name;
        // The settle was carried out before the fault came.
        bool carriedOutBefore;
        // Sets the fault up on the host database and gives what takes it away.
        std::function<std::function<void()>(Database &)> fault;
        // The settle's payable amount; 2 × 1250 + 200 = 2700 cents are open.
        std::int64_t payable;
        // The answer; "主机连接已断开" when none came.
        std::string answer;
    };
    const Case cases[] = {
        {"a settle carried out before, its log entry unreadable", true, unreadableLog, 2700,
         "主机连接已断开"},
        {"an action log that takes no entry", false, unreadableLog, 2700, "主机连接已断开"},
        {"a database that fails the action", false,
         [](Database &db) -> std::function<void()> {
             db.exec("CREATE TRIGGER itemsFail BEFORE DELETE ON pendingOrderItem BEGIN SELECT "
                     "RAISE(ABORT, 'disk I/O error'); END;");
             return [&db] { db.exec("DROP TRIGGER itemsFail"); };
         },
         2700, "主机连接已断开"},
        {"a settle of another amount than the host's", false,
         [](Database &) { return std::function<void()>([] {}); }, 100,
         "Bad state: 应付金额与主机挂单金额不一致，请刷新后重试"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        auto client = host.client();
        runTask(client->sendHostAction(openAndAddData("5"), 2009, 31, "dev", kLinkUser, "x-1"));
        host.service->actionLog().ensureActionLogTable();
        // One press: the same request id and attempt every time.
        const auto settle = [&](std::int64_t payable) -> std::pair<std::string, bool> {
            Json data{{"tableId", "5"},
                      {"payMethod", "card"},
                      {"receivedCents", payable},
                      {"payableCents", payable},
                      {"attempt", 1}};
            bool duplicate = false;
            const std::string outcome = failureOf([&]() -> QCoro::Task<void> {
                const Json answer = co_await client->sendHostAction(
                    data, hostActions::kSettleOrder, 31, "dev", kLinkUser, "settle|a");
                duplicate = answer.value("duplicate", false);
            }());
            return {outcome, duplicate};
        };
        if (c.carriedOutBefore) {
            ASSERT_EQ(settle(2700).first, "ok");
        }
        const std::function<void()> mend = c.fault(posDbHandle(*host.database));
        EXPECT_EQ(settle(c.payable).first, c.answer);
        const bool decided = c.answer != "主机连接已断开";
        EXPECT_EQ(client->isConnected(), decided);
        EXPECT_EQ(host.pendingLines(), c.carriedOutBefore ? 0 : 2);
        mend();
        // The same press on the amount the host holds: a refusal stays refused; what was no
        // decision is carried out now, or answered from the log, once.
        const auto [outcome, duplicate] = settle(2700);
        EXPECT_EQ(outcome, decided ? c.answer : "ok");
        EXPECT_EQ(duplicate, c.carriedOutBefore);
        EXPECT_EQ(host.pendingLines(), decided ? 2 : 0);
    }
}

TEST(HostServer, TwoStationsOpeningOneTable)
{
    TestHost host;
    auto a = host.client();
    auto b = host.client();
    runTask(a->connectHostLink());
    runTask(b->connectHostLink());
    auto first = a->sendHostAction(openAndAddData("5"), 2009, 31, "a", kLinkUser, "open-a");
    auto second = b->sendHostAction(openAndAddData("5"), 2009, 32, "b", kLinkUser, "open-b");
    const std::string outcomeB = failureOf(std::move(second));
    const std::string outcomeA = failureOf(std::move(first));
    std::vector<std::string> outcomes{outcomeA, outcomeB};
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes[0], "Bad state: 已被其他设备开台了，请刷新后操作");
    EXPECT_EQ(outcomes[1], "ok");
    EXPECT_EQ(host.pendingLines(), 2);
}

TEST(HostServer, MovesOnOnlyFromAPortInUse)
{
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::LocalHost, 0));
    HostServerOptions options;
    options.preferredPort = blocker.serverPort();
    options.portAttempts = 3;
    std::vector<std::string> warnings;
    static std::vector<std::string> *s_warnings = nullptr;
    s_warnings = &warnings;
    QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &ctx, const QString &msg) {
            if (type == QtWarningMsg && ctx.category &&
                std::string(ctx.category) == "VavAreHostServer")
                s_warnings->push_back(msg.toStdString());
        });
    {
        TestHost host(options);
        qInstallMessageHandler(previous);
        // The next port is usually free; another program on this machine may hold it too.
        const int moved = host.port() - options.preferredPort;
        ASSERT_GE(moved, 1);
        ASSERT_LT(moved, options.portAttempts);
        ASSERT_EQ(warnings.size(), static_cast<size_t>(moved) + 1);
        for (int k = 0; k < moved; ++k)
            EXPECT_EQ(warnings[k],
                      "port " + std::to_string(options.preferredPort + k) + " in use, trying next");
        EXPECT_EQ(warnings[moved], "preferred port " + std::to_string(options.preferredPort) +
                                       " busy; listening on " + std::to_string(host.port()) +
                                       " instead");
        auto client = host.client();
        EXPECT_EQ(failureOf(client->connectHostLink()), "ok");
    }
    qInstallMessageHandler(previous);

    // Every port of the range taken.
    QTcpServer second;
    ASSERT_TRUE(second.listen(QHostAddress::LocalHost, 0));
    HostServerOptions one;
    one.preferredPort = second.serverPort();
    one.portAttempts = 1;
    QTemporaryDir dir;
    AppPaths::overrideDirs(dir.filePath("s"), dir.filePath("c"));
    PosDatabasePtr db = openDatabases(VavAreDatabaseRole::host);
    one.bindHost = QHostAddress::LocalHost;
    HostActionServer server(
        {}, "7", "店", std::make_shared<HostActionService>(std::make_shared<PosRepository>(db)),
        kLinkUser, testStoreKey(), one);
    try {
        server.bindHostServer();
        ADD_FAILURE() << "bound a taken port";
    } catch (const StateError &e) {
        const std::string port = std::to_string(one.preferredPort);
        EXPECT_THAT(e.text(),
                    ::testing::StartsWith("Bad state: 主机端口 " + port + "\u2013" + port +
                                          " 均被占用（常见原因：MarvixHostService 占用 " + port +
                                          "），请关闭冲突服务后重试\uFF1A"));
    }
    EXPECT_FALSE(server.isListening());
    closePosDatabase(*db);
    AppPaths::clearOverride();
}

TEST(HostServer, CapsConnections)
{
    HostServerOptions options;
    options.maxConnections = 2;
    TestHost host(options);
    RawPeer a(host.port());
    RawPeer b(host.port());
    ASSERT_TRUE(waitUntil([&] { return host.server->clientCount() == 2; }));
    RawPeer c(host.port());
    EXPECT_TRUE(c.waitClosed());
    EXPECT_TRUE(a.isConnected());
    a.send(Json{{"command", 6}, {"sequence", 1}});
    EXPECT_TRUE(a.waitFrames(1));
}

TEST(HostServer, AConnectionWithoutHelloIsClosedInTime)
{
    // The wait for the hello runs on the test's clock: all three are in before it passes.
    auto clock = std::make_shared<ManualClock>(DateTime::local(2025, 3, 1, 12, 0));
    HostServerOptions options;
    options.helloDeadline = std::chrono::milliseconds(200);
    options.clock = clock;
    TestHost host(options);
    RawPeer greeted(host.port());
    RawPeer silent(host.port(), RawPeer::unproven);
    RawPeer pinging(host.port(), RawPeer::unproven); // answered, but a ping is no hello
    pinging.send(Json{{"command", 6}, {"sequence", 2}});
    ASSERT_TRUE(pinging.waitFrames(2));
    ASSERT_TRUE(greeted.isTagged());
    EXPECT_TRUE(silent.isConnected());
    clock->advanceMicroseconds(200'000);

    EXPECT_TRUE(silent.waitClosed());
    EXPECT_TRUE(pinging.waitClosed());
    // The greeted one came first: a deadline of its own would have closed it before them. Its
    // ping is answered.
    EXPECT_TRUE(greeted.isConnected());
    greeted.send(Json{{"command", 6}, {"sequence", 3}});
    EXPECT_TRUE(greeted.waitFrames(1));
}

TEST(HostServer, IdleConnectionsDoNotLockTheStationsOut)
{
    HostServerOptions options;
    options.unprovenGrace = std::chrono::milliseconds(0);
    TestHost host(options);
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(host.port()));
    }
    ASSERT_TRUE(waitUntil([&] {
        return std::none_of(idle.begin(), idle.end(), [](const auto &s) {
            return s->state() == QAbstractSocket::HostLookupState ||
                   s->state() == QAbstractSocket::ConnectingState;
        });
    }));
    ASSERT_TRUE(waitUntil([&] { return host.server->unauthenticatedCount() > 0; }));

    auto station = host.client();
    EXPECT_EQ(failureOf(station->hostListPendingTickets(kLinkUser)), "ok");
    EXPECT_TRUE(station->isConnected());
    EXPECT_LE(host.server->unauthenticatedCount(), 4);
}

TEST(HostServer, APeerAddressHoldsOnlyItsShare)
{
    HostServerOptions options;
    options.maxUnauthenticatedPerPeer = 2;
    options.unprovenGrace = std::chrono::milliseconds(0);
    TestHost host(options);
    // The newest connection of a full share takes the place of the oldest that has not proved
    // the key.
    RawPeer first(host.port(), RawPeer::unproven);
    RawPeer second(host.port(), RawPeer::unproven);
    ASSERT_TRUE(waitUntil([&] { return host.server->clientCount() == 2; }));
    RawPeer third(host.port(), RawPeer::unproven);
    EXPECT_TRUE(first.waitClosed());
    third.greet();
    second.greet();
    ASSERT_TRUE(third.waitFrames(2));
    ASSERT_TRUE(second.waitFrames(2));
    EXPECT_EQ(third.frames[1]["ok"], true);

    // Proven connections are not part of the share: the stations of a store may sit behind one
    // address.
    RawPeer fourth(host.port(), RawPeer::unproven);
    RawPeer fifth(host.port(), RawPeer::unproven);
    ASSERT_TRUE(waitUntil([&] { return host.server->clientCount() == 4; }));
    EXPECT_TRUE(fourth.isConnected());
    EXPECT_TRUE(second.isConnected());
    EXPECT_TRUE(third.isConnected());
    EXPECT_EQ(host.server->unauthenticatedCount(), 2);
}

// Everything from a connection that has not proved the key is refused; a hello that fails the
// proof closes it with one line naming the peer, never a key or a proof.
TEST(HostServer, RefusesEverythingBeforeTheProof)
{
    HostServerOptions options;
    options.peerLogWindow = std::chrono::milliseconds(0); // every line of every case
    TestHost host(options);
    RawPeer early(host.port(), RawPeer::unproven);
    ASSERT_TRUE(early.waitFrames(1));
    EXPECT_EQ(early.frames[0]["command"], kHostChallengeCommand);
    EXPECT_TRUE(isLinkNonce(early.challenge()));
    EXPECT_EQ(early.frames[0].size(), 2u);
    early.send(Json{{"command", 6}, {"sequence", 1}});
    early.send(
        Json{{"command", 140}, {"sequence", 2}, {"actionType", 3010}, {"userId", kLinkUser}});
    early.send(Json{{"command", 140},
                    {"sequence", 3},
                    {"actionType", 2009},
                    {"userId", kLinkUser},
                    {"cashierUid", 31},
                    {"actionData", openAndAddData("5")}});
    early.send(Json{{"command", 99}, {"sequence", 4}});
    ASSERT_TRUE(early.waitFrames(5));
    EXPECT_EQ(dumpJson(early.frames[1]),
              R"({"command":6,"sequence":1,"ok":false,"message":"未通过主机验证"})");
    for (int i = 2; i <= 4; ++i)
        EXPECT_EQ(dumpJson(early.frames[i]), R"({"command":141,"sequence":)" + std::to_string(i) +
                                                 R"(,"code":-1,"message":"未通过主机验证"})");
    EXPECT_EQ(host.pendingLines(), 0);

    // A proven station's order is pushed to proven stations only.
    RawPeer station(host.port());
    station.send(Json{{"command", 140},
                      {"sequence", 1},
                      {"actionType", 2009},
                      {"userId", kLinkUser},
                      {"cashierUid", 31},
                      {"actionData", openAndAddData("6")}});
    ASSERT_TRUE(station.waitFrames(2));
    EXPECT_EQ(station.frames[1]["command"], 200);
    // Its ping's refusal comes after anything the host wrote to it before.
    early.send(Json{{"command", 6}, {"sequence", 5}});
    ASSERT_TRUE(early.waitFrames(6));
    EXPECT_EQ(early.frames.size(), 6u) << "no push before the proof";
    EXPECT_EQ(early.frames[5]["command"], 6);

    RawPeer recorder(host.port(), RawPeer::unproven);
    ASSERT_TRUE(recorder.waitFrames(1));
    const Json recorded = provenHello(recorder.challenge());
    struct Case
    {
        const char *name;
        std::function<Json(const QString &hostNonce)> hello;
    };
    const std::vector<Case> cases = {
        {"no proof",
         [](const QString &) {
             return Json{{"command", 110}, {"sequence", 1}};
         }},
        {"a wrong key", [](const QString &n) { return provenHello(n, 1, otherStoreKey()); }},
        {"another device than proved",
         [](const QString &n) {
             Json h = provenHello(n);
             h["deviceNumber"] = "D-OTHER";
             return h;
         }},
        {"a hello recorded on another connection", [&](const QString &) { return recorded; }},
        {"a nonce that is not 16 bytes",
         [](const QString &n) {
             Json h = provenHello(n);
             h["nonce"] = "c2hvcnQ=";
             return h;
         }},
    };
    for (const Case &c : cases) {
        HostWarnings warnings;
        RawPeer peer(host.port(), RawPeer::unproven);
        ASSERT_TRUE(peer.waitFrames(1)) << c.name;
        const Json hello = c.hello(peer.challenge());
        peer.send(hello);
        EXPECT_TRUE(peer.waitClosed()) << c.name;
        ASSERT_EQ(peer.frames.size(), 2u) << c.name;
        EXPECT_EQ(dumpJson(peer.frames[1]),
                  R"({"command":110,"sequence":1,"ok":false,"message":"未通过主机验证"})")
            << c.name;
        ASSERT_EQ(warnings.lines.size(), 1u) << c.name;
        EXPECT_EQ(warnings.lines[0],
                  "client 127.0.0.1 closed: its hello did not prove the store key")
            << c.name;
    }
    EXPECT_EQ(host.pendingLines(), 2);
    expectHostServes(host);
}

// Nobody without the key keeps a station out: connections from several addresses that greet
// without a valid proof, or say nothing, and hold on.
TEST(HostServer, UnprovenPeersOfManyAddressesDoNotLockTheStationOut)
{
    HostServerOptions options;
    options.helloDeadline = std::chrono::seconds(60);
    options.maxUnauthenticated = 32;
    TestHost host(options);
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 200; ++i) {
        const QHostAddress local(QStringLiteral("127.0.0.%1").arg(2 + i % 8));
        peers.push_back(
            std::make_unique<RawPeer>(host.port(), RawPeer::unproven, kClientMaxFrameBytes, local));
        if (i % 2 == 0)
            peers.back()->send(Json{{"command", 110},
                                    {"sequence", 1},
                                    {"nonce", newLinkNonce().toStdString()},
                                    {"deviceNumber", "D"},
                                    {"proof", "AAAA"}});
    }
    // Every one of them has been challenged or closed.
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(peers.begin(), peers.end(), [](const auto &peer) {
                return !peer->frames.empty() || !peer->isConnected();
            });
        }));
    EXPECT_LE(host.server->unauthenticatedCount(), 32);

    // The station's own time-outs are far shorter than the hello deadline that would free a slot.
    auto station = host.client();
    EXPECT_EQ(failureOf(station->hostListPendingTickets(kLinkUser)), "ok");
    EXPECT_TRUE(station->isConnected());
}

// Stations each from an address of their own, as in the store.
std::vector<std::shared_ptr<HostLinkClient>>
stationsFrom(TestHost &host, int first, int count, HostLinkOptions options = shortLinkOptions())
{
    std::vector<std::shared_ptr<HostLinkClient>> stations;
    for (int i = 0; i < count; ++i) {
        options.bindAddress = loopbackAddress(first + i);
        stations.push_back(host.client(options));
    }
    return stations;
}

// Strangers from 20 addresses, four connections each, reconnecting as soon as the host closes
// them: every station greeting at once meanwhile is proven and served, and the host's log holds
// a line or two per address, not one per connection.
TEST(HostServer, ReconnectingStrangersKeepNoStationOut)
{
    HostServerOptions options;
    // Each of those that hold half a frame is closed several times while the flood lasts.
    options.helloDeadline = std::chrono::milliseconds(250);
    TestHost host(options);
    HostWarnings warnings;
    std::vector<std::unique_ptr<ReconnectingStranger>> strangers;
    for (int a = 0; a < 20; ++a) {
        for (int k = 0; k < 4; ++k)
            strangers.push_back(std::make_unique<ReconnectingStranger>(
                host.port(), loopbackAddress(2 + a),
                k % 2 == 0 ? ReconnectingStranger::holdsHalfAFrame
                           : ReconnectingStranger::closesAfterTheChallenge));
    }
    const auto connects = [&] {
        int n = 0;
        for (const auto &stranger : strangers)
            n += stranger->connects();
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return connects() > 400; }))
        << "the flood is under way";

    std::vector<std::shared_ptr<HostLinkClient>> stations = stationsFrom(host, 100, 16);
    std::vector<QCoro::Task<TicketMap>> firstActions;
    for (auto &station : stations)
        firstActions.push_back(station->hostListPendingTickets(kLinkUser));
    for (std::size_t i = 0; i < firstActions.size(); ++i)
        EXPECT_EQ(failureOf(std::move(firstActions[i])), "ok") << "station " << i;

    strangers.clear();
    // Each address held back most of its lines: a first one, and at most one with the count.
    std::map<std::string, int> perAddress;
    for (const std::string &line : warnings.lines) {
        for (int a = 0; a < 20; ++a) {
            const std::string address = loopbackAddress(2 + a).toString().toStdString();
            if (line.find(address + " ") != std::string::npos ||
                line.find(address + ":") != std::string::npos)
                ++perAddress[address];
        }
    }
    for (const auto &[address, lines] : perAddress)
        EXPECT_LE(lines, 2) << address;
}

// Without strangers, 64 stations that greet at once (after a host restart, say) are all proven
// on their first try: nothing is dropped and nobody tries again.
TEST(HostServer, SixtyFourStationsGreetingAtOnceAreAllProvenAtTheFirstTry)
{
    TestHost host;
    HostWarnings warnings;
    HostLinkOptions options = shortLinkOptions();
    options.greetingRetryWindow = std::chrono::milliseconds(0);
    std::vector<std::shared_ptr<HostLinkClient>> stations = stationsFrom(host, 2, 64, options);
    std::vector<QCoro::Task<void>> greetings;
    for (auto &station : stations)
        greetings.push_back(station->connectHostLink());
    for (std::size_t i = 0; i < greetings.size(); ++i)
        EXPECT_EQ(failureOf(std::move(greetings[i])), "ok") << "station " << i;
    EXPECT_EQ(host.server->provenCount(), 64);
    EXPECT_TRUE(warnings.lines.empty()) << warnings.lines.front();
}

// Refused connections from one address give one line per window, and the count of the rest
// when the window is over.
TEST(HostServer, RefusalsLogOneLinePerAddressAndWindowWithACount)
{
    // The window runs on the test's clock: every connection comes within it, however long they
    // take, and it is over when the test says.
    auto clock = std::make_shared<ManualClock>(DateTime::local(2025, 3, 1, 12, 0));
    HostServerOptions options;
    options.maxConnections = 0; // every connection is refused
    options.peerLogWindow = std::chrono::milliseconds(200);
    options.acceptsPerSecond = 1'000'000; // no accept waits for a slice of the test's clock
    options.clock = clock;
    TestHost host(options);
    HostWarnings warnings;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 60; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->bind(loopbackAddress(2 + i % 2));
        sockets.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(host.port()));
    }
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(sockets.begin(), sockets.end(), [](const auto &s) {
            return s->state() == QAbstractSocket::UnconnectedState;
        });
    }));
    ASSERT_EQ(warnings.lines.size(), 2u);
    EXPECT_THAT(warnings.lines, ::testing::UnorderedElementsAre(
                                    "refused connection from 127.0.0.2: too many connections",
                                    "refused connection from 127.0.0.3: too many connections"));
    EXPECT_TRUE(host.server->holdsBackPeerLines());
    clock->advanceMicroseconds(250'000);
    ASSERT_TRUE(waitUntil([&] { return warnings.lines.size() == 4u; }));
    EXPECT_THAT(std::vector<std::string>(warnings.lines.begin() + 2, warnings.lines.end()),
                ::testing::UnorderedElementsAre(
                    ::testing::StartsWith("29 more lines about 127.0.0.2 held back"),
                    ::testing::StartsWith("29 more lines about 127.0.0.3 held back")));
    // A window without lines: both addresses are forgotten and nothing is left to tell.
    clock->advanceMicroseconds(250'000);
    ASSERT_TRUE(waitUntil([&] { return !host.server->holdsBackPeerLines(); }));
    EXPECT_EQ(warnings.lines.size(), 4u) << "nothing more to tell";
}

// Out of files, the system refuses the accept; the host takes up accepting again once files
// are free, instead of staying deaf.
TEST(HostServer, TakesUpAcceptingAgainAfterRunningOutOfFiles)
{
    TestHost host;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const long open = static_cast<long>(QDir(QStringLiteral("/proc/self/fd")).count());
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(open + 12);
    HostWarnings warnings;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 12; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(host.port()));
    }
    // The client sockets take the files left: the host's accept fails.
    const bool refused = waitUntil([&] {
        return std::any_of(warnings.lines.begin(), warnings.lines.end(),
                           [](const std::string &l) { return l.rfind("accept error", 0) == 0; });
    });
    const int held = host.server->clientCount();
    sockets.clear();
    const bool freed = waitUntil([&] { return host.server->clientCount() == 0; });
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(refused) << "the limit was reached";
    EXPECT_TRUE(freed);
    EXPECT_LT(held, 12);
    auto station = host.client();
    EXPECT_EQ(failureOf(station->hostListPendingTickets(kLinkUser)), "ok");
}

TEST(HostServer, AStationThatStopsReadingIsDroppedAndHoldsUpNobody)
{
    HostServerOptions options;
    options.limits.maxUnsentBytes = 2 * 1024 * 1024;
    options.limits.stallTimeout = std::chrono::seconds(60);
    TestHost host(options);
    RawPeer stuck(host.port());
    stuck.socket().setReadBufferSize(1); // takes at most a byte at a time from the system
    QObject::disconnect(&stuck.socket(), &QTcpSocket::readyRead, nullptr, nullptr);
    RawPeer reader(host.port());
    ASSERT_TRUE(waitUntil([&] { return host.server->clientCount() == 2; }));

    const Json big{{"command", 200}, {"data", {{"blob", std::string(1024 * 1024, 'x')}}}};
    constexpr std::size_t kPushes = 24;
    for (std::size_t i = 0; i < kPushes; ++i) {
        host.server->notifyHostClients(big);
        // The reader reads and checks each push before the next one.
        ASSERT_TRUE(reader.waitFrames(i + 1));
    }
    EXPECT_TRUE(
        waitUntil([&] { return host.server->clientCount() == 1; }))
        << "the station that stopped reading is dropped";
    expectHostServes(host);
}

TEST(HostServer, AStalledWriteIsDropped)
{
    HostServerOptions options;
    options.limits.stallTimeout = std::chrono::milliseconds(300);
    options.limits.maxUnsentBytes = 64 * 1024 * 1024; // only the stall may drop it here
    TestHost host(options);
    RawPeer stuck(host.port());
    stuck.socket().setReadBufferSize(1);
    QObject::disconnect(&stuck.socket(), &QTcpSocket::readyRead, nullptr, nullptr);
    ASSERT_TRUE(waitUntil([&] { return host.server->clientCount() == 1; }));
    const Json big{{"command", 200}, {"data", {{"blob", std::string(1024 * 1024, 'x')}}}};
    for (int i = 0; i < 12 && host.server->clientCount() == 1; ++i)
        host.server->notifyHostClients(big);
    EXPECT_TRUE(
        waitUntil([&] { return host.server->clientCount() == 0; }));
}

TEST(HostServer, ARetryAfterALostReplyIsADuplicate)
{
    TestHost host;
    LinkRelay relay(host.port());
    relay.standInForHost(testStoreKey(), QStringLiteral("7"));
    bool cutAfterNextAction = false;
    relay.filter = [&](const LinkRelay::WireFrame &f) -> std::vector<QByteArray> {
        if (cutAfterNextAction && f.way == LinkRelay::Way::toHost && f.body["command"] == 140) {
            cutAfterNextAction = false;
            relay.cut(f.connection);
        }
        return {f.bytes};
    };
    auto station =
        createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(relay.port()), shortLinkOptions());
    auto other = host.client();
    std::vector<HostPushEvent> otherPushes;
    Subscription sub =
        other->hostPushEvents([&](const HostPushEvent &e) { otherPushes.push_back(e); });
    runTask(other->connectHostLink());
    runTask(station->connectHostLink());

    cutAfterNextAction = true;
    int attempts = 0;
    const Json reply = runTask(retryOnceOnHostFailure([&]() -> QCoro::Task<Json> {
        ++attempts;
        return station->sendHostAction(openAndAddData("5"), 2009, 31, "dev", kLinkUser, "uuid-1");
    }));
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(reply["duplicate"], true);
    EXPECT_EQ(host.pendingLines(), 2) << "the action ran once";
    ASSERT_TRUE(waitUntil([&] { return otherPushes.size() == 1; }));
    ASSERT_TRUE(otherPushes[0].order);
    EXPECT_EQ(otherPushes[0].order->lines.size(), 2u);
    ASSERT_TRUE(waitUntil([&] { return host.hookEvents.size() == 1; }));
    // A listing's reply comes after anything the host wrote to the other station before.
    EXPECT_EQ(failureOf(other->hostListPendingTickets(kLinkUser)), "ok");
    EXPECT_EQ(host.hookEvents.size(), 1u) << "the hook ran once";
    EXPECT_EQ(otherPushes.size(), 1u);
}

// A relay between a station and the host passes the greeting on (and stands in for the host's
// proof, as one at the host's own address could), then meddles with the frames of one way: the
// station's actions, the host's pushes or the host's replies. The first frame that was not sent
// as it arrives ends the connection with one line at the end that received it, and nothing of it
// or after it is executed or applied.
TEST(HostServer, ARelayInTheMiddleCanOnlyPassTheLinkOnAsItIs)
{
    using Way = LinkRelay::Way;
    using Meddle =
        std::function<std::vector<QByteArray>(const LinkRelay::WireFrame &, QByteArray &held)>;
    enum class Frames { actions, pushes, replies };
    struct Case
    {
        const char *name;
        Frames frames;
        Meddle meddle;
        // Of the two frames meddled with: how many were executed or applied.
        int applied;
    };
    const QByteArray forgedVoid = encodeFrame(Json{{"command", 140},
                                                   {"sequence", 77},
                                                   {"actionType", 2006},
                                                   {"userId", kLinkUser},
                                                   {"cashierUid", 31},
                                                   {"actionData", {{"tableId", "5"}}}});
    const QByteArray forgedPush = encodeFrame(
        Json{{"command", 200}, {"userId", kLinkUser}, {"data", {{"clearedTableId", "5"}}}});
    // A listing of no open orders in answer to the request the real reply answers.
    const auto forgedListing = [](const LinkRelay::WireFrame &f) {
        return encodeFrame(Json{{"command", 141},
                                {"sequence", f.body["sequence"]},
                                {"code", 0},
                                {"message", ""},
                                {"data", {{"tickets", Json::array()}}}});
    };
    // Before the first frame: a frame of the relay's with a tag of zeros, or with none.
    const auto before = [](std::function<QByteArray(const LinkRelay::WireFrame &)> frame,
                           QByteArray tag) -> Meddle {
        return [frame, tag](const LinkRelay::WireFrame &f, QByteArray &) {
            return f.number == 0 ? std::vector<QByteArray>{frame(f) + tag, f.bytes}
                                 : std::vector<QByteArray>{f.bytes};
        };
    };
    const auto constant = [](QByteArray frame) {
        return [frame](const LinkRelay::WireFrame &) { return frame; };
    };
    const QByteArray zeroTag(kFrameTagBytes, '\0');
    const Meddle replayed = [](const LinkRelay::WireFrame &f, QByteArray &) {
        return f.number == 0 ? std::vector<QByteArray>{f.bytes, f.bytes}
                             : std::vector<QByteArray>{f.bytes};
    };
    const Meddle reordered = [](const LinkRelay::WireFrame &f, QByteArray &held) {
        if (f.number == 0) {
            held = f.bytes;
            return std::vector<QByteArray>{};
        }
        return f.number == 1 ? std::vector<QByteArray>{f.bytes, held}
                             : std::vector<QByteArray>{f.bytes};
    };
    const Meddle dropped = [](const LinkRelay::WireFrame &f, QByteArray &) {
        return f.number == 0 ? std::vector<QByteArray>{} : std::vector<QByteArray>{f.bytes};
    };
    const std::vector<Case> cases = {
        {"a forged void to the host", Frames::actions, before(constant(forgedVoid), zeroTag), 0},
        {"a void without a tag to the host", Frames::actions, before(constant(forgedVoid), {}), 0},
        {"an action repeated to the host", Frames::actions, replayed, 1},
        {"two actions swapped on their way to the host", Frames::actions, reordered, 0},
        {"an action that never reaches the host", Frames::actions, dropped, 0},
        {"a forged push to the station", Frames::pushes, before(constant(forgedPush), zeroTag), 0},
        {"a push without a tag to the station", Frames::pushes, before(constant(forgedPush), {}),
         0},
        {"a push repeated to the station", Frames::pushes, replayed, 1},
        {"two pushes swapped on their way to the station", Frames::pushes, reordered, 0},
        {"a push that never reaches the station", Frames::pushes, dropped, 0},
        {"a forged reply to the station", Frames::replies, before(forgedListing, zeroTag), 0},
        {"a reply without a tag to the station", Frames::replies, before(forgedListing, {}), 0},
        {"a reply repeated to the station", Frames::replies, replayed, 1},
        {"two replies swapped on their way to the station", Frames::replies, reordered, 0},
        {"a reply that never reaches the station", Frames::replies, dropped, 0},
    };
    for (const Case &c : cases) {
        const Way way = c.frames == Frames::actions ? Way::toHost : Way::toStation;
        TestHost host;
        auto cashier = host.client();
        runTask(cashier->sendHostAction(openAndAddData("5"), 2009, 31, "dev", kLinkUser, "open"));
        const int linesBefore = host.pendingLines();

        LinkRelay relay(host.port());
        relay.standInForHost(testStoreKey(), QStringLiteral("7"));
        QByteArray held;
        relay.filter = [&](const LinkRelay::WireFrame &f) {
            return f.way == way && f.number >= 0 ? c.meddle(f, held)
                                                 : std::vector<QByteArray>{f.bytes};
        };
        auto station = createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(relay.port()),
                                            shortLinkOptions());
        std::vector<QString> cleared;
        Subscription pushes = station->hostPushEvents([&](const HostPushEvent &e) {
            if (e.clearedTableId)
                cleared.push_back(*e.clearedTableId);
        });
        ASSERT_EQ(failureOf(station->connectHostLink()), "ok") << c.name;
        LoggedLines logged;

        if (c.frames == Frames::actions) {
            // Two add-ons without a request id: a repeat would run again.
            Json add =
                Json{{"tableId", "5"}, {"lines", Json::array({lineJson("13", "汤", 600, 1)})}};
            auto first = station->sendHostAction(add, 2001, 31, "dev", kLinkUser);
            auto second = station->sendHostAction(add, 2001, 31, "dev", kLinkUser);
            failureOf(std::move(second));
            failureOf(std::move(first));
            EXPECT_EQ(host.pendingLines(), linesBefore + c.applied) << c.name;
        } else if (c.frames == Frames::pushes) {
            host.server->notifyHostClients(
                Json{{"command", 200}, {"userId", kLinkUser}, {"data", {{"clearedTableId", "8"}}}});
            host.server->notifyHostClients(
                Json{{"command", 200}, {"userId", kLinkUser}, {"data", {{"clearedTableId", "9"}}}});
            // Every frame the station takes is taken before it closes the link on the one that
            // failed.
            EXPECT_TRUE(waitUntil([&] { return !station->isConnected(); }))
                << c.name;
            EXPECT_EQ(cleared.size(), static_cast<std::size_t>(c.applied)) << c.name;
            EXPECT_TRUE(std::find(cleared.begin(), cleared.end(), QStringLiteral("5")) ==
                        cleared.end())
                << c.name;
        } else {
            // Two listings under way: an answer is taken only as the host sent it.
            std::vector<std::optional<OpenOrdersListing>> listings(2);
            const auto list = [&](std::optional<OpenOrdersListing> &into) -> QCoro::Task<void> {
                into = co_await station->listOpenOrders(kLinkUser);
            };
            auto first = list(listings[0]);
            auto second = list(listings[1]);
            failureOf(std::move(second));
            failureOf(std::move(first));
            int taken = 0;
            for (const auto &listing : listings) {
                if (!listing)
                    continue;
                ++taken;
                EXPECT_TRUE(listing->tickets.count(QStringLiteral("5"))) << c.name;
            }
            EXPECT_EQ(taken, c.applied) << c.name;
        }
        EXPECT_TRUE(waitUntil([&] { return !station->isConnected(); }))
            << c.name;
        EXPECT_TRUE(waitUntil([&] { return host.server->clientCount() == 1; })) << c.name;
        EXPECT_EQ(failureOf(cashier->hostListPendingTickets(kLinkUser)), "ok") << c.name;
        EXPECT_EQ(host.pendingLines(), linesBefore + (way == Way::toHost ? c.applied : 0))
            << c.name << ": the table is still there";
        // One line, at the end that closed the connection, naming the failed tag.
        std::vector<QString> tagLines;
        for (const QString &line : logged.lines()) {
            if (line.contains(QStringLiteral("failed its tag")))
                tagLines.push_back(line);
        }
        EXPECT_EQ(tagLines.size(), 1u) << c.name;
        if (!tagLines.empty()) {
            EXPECT_TRUE(tagLines[0].startsWith(
                way == Way::toHost
                    ? QStringLiteral("client error: frame ")
                    : QStringLiteral("host link to 127.0.0.1:%1 closed: frame ").arg(relay.port())))
                << c.name << ": " << tagLines[0].toStdString();
        }
    }
}

// A peer written from the wire form in HostLinkAuth.h and FrameCodec.h alone, with HMAC-SHA256
// of its own: the host takes its hello and its tagged frames, proves itself as the form says and
// tags its reply, the answers and the push with the host's direction and counters from 0.
TEST(HostServer, APeerWrittenFromTheWireFormIsServed)
{
    TestHost host;
    const QByteArray key = testStoreKey();
    const auto hmac = [](const QByteArray &k, const QByteArray &message) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        HMAC(EVP_sha256(), k.constData(), static_cast<int>(k.size()),
             reinterpret_cast<const unsigned char *>(message.constData()),
             static_cast<size_t>(message.size()), out, &size);
        return QByteArray(reinterpret_cast<const char *>(out), static_cast<int>(size));
    };
    const auto bigEndian = [](std::uint64_t value, int bytes) {
        QByteArray out;
        for (int i = bytes - 1; i >= 0; --i)
            out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
        return out;
    };
    const auto framed = [&](const QByteArray &body) { return bigEndian(body.size(), 4) + body; };

    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                     [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(host.port()));
    // The next frame as it travelled (length and body) and the tag behind it.
    const auto next = [&](int tagBytes) -> std::pair<QByteArray, QByteArray> {
        const auto size = [&]() -> qsizetype {
            if (received.size() < 4)
                return -1;
            const auto *p = reinterpret_cast<const unsigned char *>(received.constData());
            return 4 + ((qsizetype(p[0]) << 24) | (qsizetype(p[1]) << 16) | (qsizetype(p[2]) << 8) |
                        qsizetype(p[3]));
        };
        if (!waitUntil([&] { return size() >= 0 && received.size() >= size() + tagBytes; }))
            return {};
        const qsizetype n = size();
        std::pair<QByteArray, QByteArray> out{received.left(n), received.mid(n, tagBytes)};
        received.remove(0, n + tagBytes);
        return out;
    };
    const auto body = [](const QByteArray &frame) { return parseJson(frame.mid(4).toStdString()); };

    const Json challenge = body(next(0).first);
    ASSERT_EQ(challenge["command"], kHostChallengeCommand);
    const QByteArray hostNonce = QByteArray::fromStdString(challenge["nonce"].get<std::string>());
    const QByteArray stationNonce = QByteArray("0123456789abcdef").toBase64();
    const QByteArray proof =
        hmac(key, "station|" + hostNonce + "|" + stationNonce + "|7|D-WIRE").toBase64();
    socket.write(framed(R"({"command":110,"sequence":1,"nonce":")" + stationNonce +
                        R"(","deviceNumber":"D-WIRE","proof":")" + proof + R"("})"));
    const Json reply = body(next(0).first);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(QByteArray::fromStdString(reply.value("proof", std::string())),
              hmac(key, "host|" + stationNonce + "|" + hostNonce + "|7|127.0.0.1|" +
                            QByteArray::number(host.port()))
                  .toBase64());

    const QByteArray session = hmac(key, "session|" + hostNonce + "|" + stationNonce);
    std::uint64_t sent = 0;
    const auto send = [&](const QByteArray &text) {
        const QByteArray frame = framed(text);
        socket.write(frame + hmac(session, "s" + bigEndian(sent++, 8) + frame));
    };
    std::uint64_t heard = 0;
    const auto hear = [&] {
        const auto [frame, tag] = next(kFrameTagBytes);
        EXPECT_EQ(tag, hmac(session, "h" + bigEndian(heard++, 8) + frame)) << frame.toStdString();
        return frame.isEmpty() ? Json() : body(frame);
    };
    send(R"({"command":6,"sequence":2})");
    EXPECT_EQ(hear()["ok"], true);
    send(R"({"command":140,"sequence":3,"actionType":2009,"userId":7,"cashierUid":31,)"
         R"("deviceId":"dev","requestId":"wire-1","actionData":{"tableId":"5","defaultSeats":2,)"
         R"("lines":[{"productId":"11","name":"Rice","unitPriceCents":200,"quantity":1}]}})");
    const Json answer = hear();
    EXPECT_EQ(answer["command"], 141);
    EXPECT_EQ(answer["code"], 0) << dumpJson(answer);
    EXPECT_EQ(hear()["command"], 200);
    EXPECT_EQ(host.pendingLines(), 1);
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
}

// A relay that passes the host's proof on unchanged is refused: the proof names the address and
// port the host answers at, and the station compares them with those it dialed, never with the
// reply's port member.
TEST(HostServer, AStationRefusesARelayElsewhere)
{
    struct Case
    {
        const char *name;
        QHostAddress address;
        bool hostsPort;
    };
    const std::vector<Case> cases = {
        {"another port", QHostAddress::LocalHost, false},
        {"the host's port at another address", QHostAddress(QStringLiteral("127.0.0.2")), true},
    };
    for (const Case &c : cases) {
        // The host's port at 127.0.0.2 may be held by another test's connection from that
        // address: a host on another port is taken then.
        std::unique_ptr<TestHost> host;
        std::unique_ptr<LinkRelay> relay;
        for (int attempt = 0; attempt < 5 && !(relay && relay->isListening()); ++attempt) {
            relay.reset();
            host.reset();
            host = std::make_unique<TestHost>();
            relay = std::make_unique<LinkRelay>(
                host->port(), c.address, c.hostsPort ? static_cast<quint16>(host->port()) : 0);
        }
        ASSERT_TRUE(relay->isListening()) << c.name;
        auto station = createHostLinkClient(relay->url(), shortLinkOptions());
        EXPECT_EQ(failureOf(station->connectHostLink()), kHostAuthFailed) << c.name;
        EXPECT_FALSE(station->isConnected()) << c.name;
        // Nothing after the hello reply went either way.
        for (const LinkRelay::WireFrame &f : relay->seen)
            EXPECT_EQ(f.number, -1) << c.name;
    }
}

TEST(HostServer, AnActionRefusalIsNotRetried)
{
    TestHost host;
    auto station = host.client();
    int attempts = 0;
    const std::string failure = failureOf(retryOnceOnHostFailure([&]() -> QCoro::Task<Json> {
        ++attempts;
        return station->sendHostAction(openAndAddData("5"), 2002, 31, "dev", kLinkUser, "uuid-2");
    }));
    EXPECT_EQ(failure, "Bad state: 桌台无挂单，无法加菜");
    EXPECT_EQ(attempts, 1);
}

TEST(HostServer, StoppingDropsEveryStationAndTheNextRequestReconnects)
{
    TestHost host;
    auto station = host.client();
    runTask(station->connectHostLink());
    const int port = host.port();
    host.server->stopHostServer();
    ASSERT_TRUE(waitUntil([&] { return !station->isConnected(); }));

    HostServerOptions again;
    again.bindHost = QHostAddress::LocalHost;
    again.preferredPort = port;
    again.portAttempts = 1;
    host.server = std::make_unique<HostActionServer>(OrderPlacedHook{}, "7", "店", host.service,
                                                     kLinkUser, testStoreKey(), again);
    host.server->bindHostServer();
    EXPECT_EQ(failureOf(station->hostListPendingTickets(kLinkUser)), "ok");
}

} // namespace

// The reply and the push carry the data exactly as the action log recorded it.
TEST(HostServer, ReplyAndPushCarryTheRecordedBytes)
{
    TestHost host;
    RawPeer a(host.port());
    RawPeer b(host.port());
    a.send(Json{{"command", 140},
                {"sequence", 9},
                {"actionType", 2009},
                {"userId", kLinkUser},
                {"cashierUid", 31},
                {"requestId", "r-9"},
                {"actionData", openAndAddData("6")}});
    ASSERT_TRUE(a.waitFrames(2));
    ASSERT_TRUE(b.waitFrames(1));
    const std::optional<QString> recorded = host.service->recordedResult(QStringLiteral("r-9"));
    ASSERT_TRUE(recorded);
    const std::string data = recorded->toStdString();
    EXPECT_EQ(dumpJson(a.frames[0]),
              R"({"command":141,"sequence":9,"code":0,"message":"","data":)" + data + "}");
    const std::string push =
        R"({"command":200,"actionType":2009,"userId":7,"cashierUid":31,"data":)" + data + "}";
    EXPECT_EQ(dumpJson(a.frames[1]), push);
    EXPECT_EQ(dumpJson(b.frames[0]), push);
}
