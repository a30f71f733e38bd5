/*
 * Records what the station client and the host server put on the wire and compares it, frame by
 * frame, with stored tables. One test drives a real client against a scripted host, the other
 * drives a real server with a raw peer over a temporary database. In both, the received bytes are
 * cut into frame bodies, values that change from run to run are swapped for fixed markers, and the
 * named results go to one comparison. A third test opens no socket and passes requests through the
 * station's encoders and the host's decoders in memory. The golden comparison goes by position, so
 * the order of requests, the name lists and the tables have to change together.
 */
#include "LinkGoldenFrames.h"
#include "LinkTestSupport.h"

#include "station/core/Clock.h"
#include "tests/support/TimeZoneScope.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace station;
using namespace station::test;

namespace {

using Frames = std::vector<std::pair<std::string, std::string>>;

// The bodies of the frames in bytes as they travelled: the first `untagged` frames bare, every
// later one followed by its tag.
std::vector<std::string> frameBodies(const QByteArray &bytes, int untagged)
{
    // `at` is the offset of the next length prefix. It moves by the length a frame claims, not by
    // the bytes found, which is what lets the final check notice a cut-off frame.
    std::vector<std::string> bodies;
    qsizetype at = 0;
    while (at + 4 <= bytes.size()) {
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData() + at);
        // The length is four bytes, highest first: 00 00 01 02 gives 256 + 2 = 258 bytes of body.
        const qsizetype n = (qsizetype(p[0]) << 24) | (qsizetype(p[1]) << 16) |
                            (qsizetype(p[2]) << 8) | qsizetype(p[3]);
        bodies.push_back(bytes.mid(at + 4, n).toStdString());
        at += 4 + n;
        // The count already includes the body just added. With `untagged` 1, the first frame gives
        // 1 > 1, so no tag is skipped; the second gives 2 > 1 and its tag is stepped over.
        if (static_cast<int>(bodies.size()) > untagged)
            at += kFrameTagBytes;
    }
    // A short last body leaves `at` beyond the end, and a stray part of a prefix leaves it before
    // the end, so both fail here. A wrong `untagged` count shifts the later prefixes and usually
    // ends here too.
    EXPECT_EQ(at, bytes.size()) << "whole frames only";
    return bodies;
}

std::string replaced(std::string text, const std::string &what, const std::string &with)
{
    // An empty search text matches at every position, so the loop below would insert without end.
    // It arises when a frame has no nonce or proof, as the callers then pass an empty string.
    if (what.empty())
        return text;
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not replaced again.
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// N is deduced from the table, so adding a golden frame needs no separate count here.
template <std::size_t N>
void expectFrames(const Frames &actual, const GoldenFrame (&golden)[N], const char *direction)
{
    EXPECT_EQ(actual.size(), N) << direction;
    // Stops at the shorter list, so a missing or extra frame is reported by the size check above
    // without reading past either end.
    for (std::size_t i = 0; i < std::min(actual.size(), N); ++i) {
        EXPECT_EQ(actual[i].first, golden[i].name) << direction << " #" << i;
        EXPECT_EQ(actual[i].second, golden[i].body) << direction << " " << actual[i].first;
    }
    // HasFailure covers the whole running test, so an earlier failed expectation also triggers the
    // dump. It prints every actual frame, tab-separated, with the markers already in place.
    if (::testing::Test::HasFailure()) {
        for (const auto &[name, body] : actual)
            std::cout << "GOLDEN\t" << direction << '\t' << name << '\t' << body << '\n';
    }
}

// Leaves the line and batch ids unset, as for a line newly put in the cart; a line the host
// already holds gets them from the caller.
OrderLine cartLine(const char *productId, const char *name, std::int64_t cents,
                   std::int64_t quantity)
{
    OrderLine line;
    line.productId = QString::fromUtf8(productId);
    line.name = QString::fromUtf8(name);
    line.unitPriceCents = cents;
    line.quantity = quantity;
    return line;
}

// Every frame a station sends, as a real client writes it to a host on 127.0.0.1: the greeting,
// a ping and each action its order roads send. The nonce and proof of the hello are its own each
// time and stand as N_s and P_s.
TEST(LinkGoldenFrames, WhatTheStationSendsKeepsItsBytes)
{
    ScriptedHost host;
    OpenTableOrder order;
    order.tableId = QStringLiteral("5");
    order.guests = 4;
    order.openedAt = DateTime::local(2025, 3, 1, 12, 0, 1);
    order.lines = {cartLine("11", "宫保鸡丁", 1250, 2)};
    // The handler refers to `host` and `order`, so both are declared before the client and outlive
    // it. The replies only need to satisfy the client, since this test compares what the station
    // sends.
    host.handler = [&](FrameConnection &c, const Json &frame) {
        const std::int64_t command = jsonInt64Or(frame, "command", 0);
        if (command == 110) {
            host.answerHello(c, frame);
            return;
        }
        if (command == 6) {
            c.send(Json{{"command", 6}, {"sequence", frame["sequence"]}, {"ok", true}});
            return;
        }
        // Each action reply repeats the request's sequence, and its data takes the shape that fits
        // the action type: a ticket list for 3010, a cleared table for 2006 and 2007, one ticket
        // for the rest.
        Json reply{{"command", 141}, {"sequence", frame["sequence"]}, {"code", 0}, {"message", ""}};
        const std::int64_t action = jsonInt64Or(frame, "actionType", 0);
        if (action == 3010)
            reply["data"] = Json{{"tickets", Json::array()}};
        else if (action == 2006 || action == 2007)
            reply["data"] = Json{{"clearedTableId", "5"}, {"ok", true}};
        else
            reply["data"] = Json{{"ticket", tableOrderToJson(order)}};
        c.send(reply);
    };
    std::shared_ptr<HostLinkClient> client =
        createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(host.port()), shortLinkOptions());
    // Connecting comes first because the code below takes frame 0 to be the hello: it is the only
    // frame cut without a tag and the source of the nonce and proof.
    runTask(client->connectHostLink());

    Json ping = Json::object();
    ping["command"] = 6;
    runTask(client->hostLinkRequest(std::move(ping)));

    SubmitOrderRequest open;
    open.cashierUid = 31;
    open.deviceId = QStringLiteral("D-TEST-1");
    open.guests = 4;
    open.openTable = true;
    open.requestId = QStringLiteral("submit|D-TEST-1|1");
    open.tableId = QStringLiteral("5");
    open.userId = kLinkUser;
    // The second name mixes multi-byte characters with a quote and a backslash, so the golden body
    // pins both the text encoding and the JSON escapes.
    open.lines = {cartLine("11", "宫保鸡丁", 1250, 2), cartLine("12", "米\"饭\\", 200, 1)};
    runTask(client->hostSubmitOrderAction(open));

    // Copies the opening request, so cashier, device, table and user carry over. With `openTable`
    // off and `hasLines` on, the same call goes out as action 2002.
    SubmitOrderRequest modify = open;
    modify.openTable = false;
    modify.hasLines = true;
    modify.guests.reset();
    modify.defaultSeats = 6;
    modify.requestId = QStringLiteral("submit|D-TEST-1|2");
    // A line already on the ticket: its ids, batch time, batch cashier and kitchen status are set
    // so that the frame shows how each of them is written.
    OrderLine held = cartLine("11", "宫保鸡丁", 1250, 3);
    held.lineId = QStringLiteral("174082680123456701");
    held.batchId = QStringLiteral("174082680123456700");
    held.batchCreatedAt = DateTime::local(2025, 3, 1, 12, 0, 1);
    held.batchCashierUid = 31;
    held.kitchenStatus = 1;
    modify.lines = {held};
    runTask(client->hostSubmitOrderAction(modify));

    // Starts again from `open`, not `modify`, so `hasLines` is back at its default and the request
    // goes out as 2001. The cleared request id pins the form of an action without one.
    SubmitOrderRequest add = open;
    add.openTable = false;
    add.guests = 3;
    add.requestId.clear();
    add.lines = {cartLine("x7", "Café", 99, 1)};
    runTask(client->hostSubmitOrderAction(add));

    runTask(client->listOpenOrders(kLinkUser));

    VoidOrderRequest voidIt;
    voidIt.cashierUid = 31;
    voidIt.deviceId = QStringLiteral("D-TEST-1");
    voidIt.openedAt = QStringLiteral("2025-03-01T12:00:01.234567");
    voidIt.requestId = QStringLiteral("void|D-TEST-1|5@1740826801");
    voidIt.tableId = QStringLiteral("5");
    voidIt.userId = kLinkUser;
    voidIt.itemCount = 6;
    voidIt.attempt = 1740826801234;
    runTask(client->hostVoidAction(voidIt));
    // Sends the same void again with its optional values unset and its request id empty, to pin
    // the frame when they are absent.
    voidIt.openedAt.reset();
    voidIt.itemCount.reset();
    voidIt.attempt.reset();
    voidIt.requestId.clear();
    runTask(client->hostVoidAction(voidIt));

    SettleOrderRequest settle;
    settle.cashierUid = 31;
    settle.deviceId = QStringLiteral("D-TEST-1");
    settle.openedAt = QStringLiteral("2025-03-01T12:00:01.234567");
    settle.payMethod = SalePayMethod::card;
    settle.payableCents = 3349;
    settle.receivedCents = 3349;
    settle.remark = QStringLiteral("发票 \"B\"");
    settle.requestId = QStringLiteral("settle|D-TEST-1|5@1740826801");
    settle.tableId = QStringLiteral("5");
    settle.userId = kLinkUser;
    settle.attempt = 1740826801235;
    runTask(client->hostSettleAction(settle));
    // The second settle switches to cash with 5000 received for 3349 payable. Unlike the bare
    // void, it keeps its request id; only the remark, opening time and attempt are dropped.
    settle.payMethod = SalePayMethod::cash;
    settle.receivedCents = 5000;
    settle.remark = QString();
    settle.openedAt.reset();
    settle.attempt.reset();
    runTask(client->hostSettleAction(settle));

    const std::vector<std::string> bodies = frameBodies(host.raw, 1);
    // Checks the cutting of the raw bytes against the frames the scripted host's own connection
    // parsed, so that index 0 means the same frame in both lists.
    ASSERT_EQ(host.received.size(), bodies.size());
    const std::string nonce = host.received[0].value("nonce", std::string());
    const std::string proof = host.received[0].value("proof", std::string());
    // In sending order. A frame beyond the list is named "?" below, so it shows up as a mismatch
    // and does not read past the array.
    const char *names[] = {
        "hello",        "ping",      "open and add 2009", "modify 2002", "add 2001",
        "listing 3010", "void 2006", "void 2006 bare",    "settle 2007", "settle 2007 bare"};
    Frames frames;
    for (std::size_t i = 0; i < bodies.size(); ++i)
        frames.emplace_back(i < std::size(names) ? names[i] : "?",
                            replaced(replaced(bodies[i], nonce, "N_s"), proof, "P_s"));
    expectFrames(frames, kStationFrames, "station");
}

// Every frame a host on 127.0.0.1 sends back, on a clock of its own: the challenge, the answers
// to a stranger, the greeting, the pong, each action's reply and push, a duplicate, failures and
// a refused hello. Nonces, proofs and the port are its own each time and stand as N_h, P_h and
// PORT.
TEST(LinkGoldenFrames, WhatTheHostAnswersKeepsItsBytes)
{
    // Set before the clock's local start time is built, so that the times do not depend on the
    // zone of the machine running the test.
    TimeZoneScope madrid{"Europe/Madrid"};
    QTemporaryDir dir;
    // The directories are redirected before the database is opened, so that it is created in the
    // temporary directory.
    AppPaths::overrideDirs(dir.filePath("support"), dir.filePath("config"));
    PosDatabasePtr database = openDatabases(VavAreDatabaseRole::host);
    // The service and the server share this clock, and it moves only when the test advances it.
    auto clock = std::make_shared<ManualClock>(DateTime::local(2025, 3, 1, 12, 0, 0));
    auto service =
        std::make_shared<HostActionService>(std::make_shared<PosRepository>(database), clock);
    // Port 0 lets the system pick a free port, so one attempt is enough. The real number is known
    // only after binding and is replaced by PORT further down.
    HostServerOptions options;
    options.bindHost = QHostAddress::LocalHost;
    options.preferredPort = 0;
    options.portAttempts = 1;
    options.clock = clock;
    auto server =
        std::make_unique<HostActionServer>(nullptr, QStringLiteral("7"), QStringLiteral("测试店"),
                                           service, kLinkUser, testStoreKey(), options);
    server->bindHostServer();
    const int port = server->boundPort();

    Frames frames;
    {
        // An unproven peer keeps the challenge as its first frame; a proven one would greet by
        // itself and clear its frames, leaving no chance to record the refusals before the proof.
        RawPeer peer(port, RawPeer::unproven);
        ASSERT_TRUE(peer.waitFrames(1));
        const std::string hostNonce = peer.challenge().toStdString();
        // Total frames expected so far, starting with the challenge. The wait compares it with all
        // frames received, so each answer has to be counted, pushes included.
        std::size_t heard = 1;
        // Moves the clock 1.234567 s before each send, so successive requests carry different
        // times with visible microseconds: 12:00:01.234567 for the first, 12:00:02.469134 for the
        // second. A timed-out wait fails the test but leaves only this lambda.
        const auto exchange = [&](const Json &frame, std::size_t answers = 1) {
            clock->advanceMicroseconds(1'234'567);
            peer.send(frame);
            heard += answers;
            ASSERT_TRUE(peer.waitFrames(heard)) << dumpJson(frame);
        };
        const auto action = [&](std::int64_t sequence, int type, Json data, const char *requestId) {
            Json frame{{"command", 140}, {"sequence", sequence}, {"actionType", type},
                       {"userId", 7},    {"cashierUid", 31},     {"deviceId", "dev"}};
            // An empty id leaves the key out of the frame altogether, which differs from sending
            // an empty string.
            if (*requestId)
                frame["requestId"] = requestId;
            frame["actionData"] = std::move(data);
            return frame;
        };
        const Json rice = lineJson("102", "米饭", 250, 1);
        exchange(Json{{"command", 6}, {"sequence", 1}});
        exchange(action(2, 3010, Json::object(), ""));
        // The greeting bypasses `exchange`, so the clock stands still and `heard` is raised by
        // hand. It reads the nonce from the first frame, which must still be the challenge.
        peer.greet(3);
        heard += 1;
        ASSERT_TRUE(peer.waitFrames(heard));
        // From here on the peer tags what it sends and expects tags on what it reads; the
        // exchanges below depend on that.
        ASSERT_TRUE(peer.isTagged());
        exchange(Json{{"command", 6}, {"sequence", 4}});
        // An action that changes a table is answered by two frames, the reply and then the push,
        // hence the count of 2.
        exchange(action(5, 2009,
                        {{"tableId", "5"},
                         {"defaultSeats", 4},
                         {"lines", Json::array({lineJson("101", "宫保鸡丁", 1250, 2), rice})}},
                        "r-1"),
                 2);
        exchange(action(6, 2002,
                        {{"tableId", "5"}, {"lines", Json::array({lineJson("103", "茶", 150, 3)})}},
                        "r-2"),
                 2);
        exchange(action(7, 2001,
                        {{"tableId", "5"},
                         {"guests", 3},
                         {"lines", Json::array({lineJson("x7", "Café", 99, 1)})}},
                        "r-3"),
                 2);
        // Opens table 8 without lines, so that the voids below have a table of their own and table
        // 5 stays free for the settle.
        exchange(action(8, 1001, {{"tableId", "8"}, {"guests", 2}}, "r-4"), 2);
        exchange(action(9, 3010, Json::object(), ""));
        exchange(action(10, 3010, Json::object(), "list-1"));
        // Reuses the id "r-1" under a new sequence and with other data. It gets the duplicate
        // reply and no push, so only one frame is awaited.
        exchange(action(11, 2009, {{"tableId", "5"}, {"lines", Json::array({rice})}}, "r-1"));
        // The payable amount is the sum of the lines sent to table 5: 2 × 1250 + 250 + 3 × 150 +
        // 99 = 3299. The repeated "r-1" adds nothing; another rice would make it 3549.
        exchange(action(12, 2007,
                        {{"tableId", "5"},
                         {"payMethod", "cash"},
                         {"receivedCents", 5000},
                         {"payableCents", 3299}},
                        "settle|dev|5"),
                 2);
        exchange(action(13, 2006, {{"tableId", "8"}}, "void|dev|8"), 2);
        // Table 8 was cleared by the request before. The new id keeps this from being answered as
        // a duplicate, so it records a failure reply, which has no push.
        exchange(action(14, 2006, {{"tableId", "8"}}, "void|dev|8b"));
        exchange(Json{{"command", 99}, {"sequence", 15}});

        const char *names[] = {"challenge",
                               "ping refused before the proof",
                               "action refused before the proof",
                               "hello reply",
                               "pong",
                               "open and add 2009 reply",
                               "open and add 2009 push",
                               "modify 2002 reply",
                               "modify 2002 push",
                               "add 2001 reply",
                               "add 2001 push",
                               "open only 1001 reply",
                               "open only 1001 push",
                               "listing 3010 reply",
                               "listing 3010 reply recorded",
                               "duplicate reply",
                               "settle 2007 reply",
                               "settle 2007 push",
                               "void 2006 reply",
                               "void 2006 push",
                               "failure reply",
                               "unknown command reply"};
        // Four frames come bare: the challenge, the two refusals and the hello reply. Tags begin
        // with the pong.
        const std::vector<std::string> bodies = frameBodies(peer.bytes, 4);
        const std::string proof = peer.frames[3].value("proof", std::string());
        // The port is matched together with its key and the comma after it, so the same digits
        // elsewhere in a body stay as they are.
        for (std::size_t i = 0; i < bodies.size(); ++i)
            frames.emplace_back(
                i < std::size(names) ? names[i] : "?",
                replaced(replaced(replaced(bodies[i], hostNonce, "N_h"), proof, "P_h"),
                         "\"port\":" + std::to_string(port) + ",", "\"port\":PORT,"));
    }
    {
        // A second connection, because the first has already proven itself. This hello has all its
        // fields but a proof that does not match, so the refusal is what gets recorded.
        RawPeer stranger(port, RawPeer::unproven);
        ASSERT_TRUE(stranger.waitFrames(1));
        stranger.send(Json{{"command", 110},
                           {"sequence", 1},
                           {"nonce", newLinkNonce()},
                           {"deviceNumber", "D-X"},
                           {"proof", "bm90IGEgcHJvb2Y="}});
        ASSERT_TRUE(stranger.waitFrames(2));
        // Both frames are bare, since a refused hello starts no tags. Index 1 skips this
        // connection's own challenge, whose nonce is different each run.
        frames.emplace_back("hello refused", frameBodies(stranger.bytes, 2).at(1));
    }
    expectFrames(frames, kHostFrames, "host");

    // Users go before what they use: the server holds the service, and the service holds a
    // repository on the database. The directory override is lifted only once the database is
    // closed.
    server.reset();
    service.reset();
    closePosDatabase(*database);
    AppPaths::clearOverride();
}

// Each request as the station encodes it is the same request where the host decodes it, and a
// settle the journal kept reads back through the same decode (rows written before the data
// named their table take the row's).
TEST(LinkGoldenFrames, EachRequestDecodesAsItWasEncoded)
{
    // Builds the whole action frame and takes it apart again as head and data, the two inputs the
    // request decoders need. The frame stays a Json value and is never turned into bytes.
    const auto frameOf = [](const ActionHead &head, Json data) {
        const Json frame = encodeActionRequest(head, 9, std::move(data));
        return std::pair{decodeActionHead(frame), actionDataOf(frame)};
    };
    SubmitOrderRequest submit;
    submit.cashierUid = 31;
    submit.deviceId = QStringLiteral("D-1");
    submit.guests = 3;
    submit.hasLines = true;
    submit.kitchenPrint = false;
    submit.requestId = QStringLiteral("r-1");
    submit.tableId = QStringLiteral("5");
    submit.userId = kLinkUser;
    submit.lines = {cartLine("11", "宫保鸡丁", 1250, 2)};
    const auto [submitHead, submitData] =
        frameOf(ActionHead{submit.actionType(), submit.userId, submit.cashierUid, submit.deviceId,
                           submit.requestId},
                encodeSubmitOrderData(submit));
    const SubmitOrderRequest submitted = decodeSubmitOrder(submitHead, submitData);
    // The action type is worked out again from the decoded fields, so this also shows that the
    // head and data together still mean a change of lines.
    EXPECT_EQ(submitted.actionType(), hostActions::kModifyLines);
    EXPECT_EQ(submitted.lines, submit.lines);
    EXPECT_EQ(submitted.guests, submit.guests);
    EXPECT_FALSE(submitted.kitchenPrint);
    EXPECT_EQ(submitted.requestId, submit.requestId);

    VoidOrderRequest voidIt;
    voidIt.tableId = QStringLiteral("5");
    voidIt.openedAt = QStringLiteral("2025-03-01T12:00:01.234567");
    voidIt.userId = kLinkUser;
    // Zero is a set value here: the comparison of optionals below fails if it comes back as
    // absent.
    voidIt.itemCount = 0;
    voidIt.attempt = 12;
    const auto [voidHead, voidData] = frameOf(
        ActionHead{hostActions::kVoidOrder, voidIt.userId, 0, {}, {}}, encodeVoidOrderData(voidIt));
    const VoidOrderRequest voided = decodeVoidOrder(voidHead, voidData);
    EXPECT_EQ(voided.openedAt, voidIt.openedAt);
    EXPECT_EQ(voided.itemCount, voidIt.itemCount);
    EXPECT_EQ(voided.attempt, voidIt.attempt);

    // Each method gets the same amounts, with 5000 received for 3349 payable even by card, so the
    // decoder is seen to carry both numbers through unchanged.
    for (SalePayMethod method : {SalePayMethod::cash, SalePayMethod::card, SalePayMethod::mixed}) {
        SettleOrderRequest settle;
        settle.cashierUid = 31;
        settle.payMethod = method;
        settle.payableCents = 3349;
        settle.receivedCents = 5000;
        settle.remark = QStringLiteral("发票");
        settle.tableId = QStringLiteral("5");
        settle.userId = kLinkUser;
        settle.attempt = 13;
        const ActionHead head{hostActions::kSettleOrder, settle.userId, settle.cashierUid, {}, {}};
        const auto [settleHead, settleData] = frameOf(head, encodeSettleData(settle));
        const SettleOrderRequest read = decodeSettleOrder(settleHead, settleData);
        EXPECT_EQ(read.payMethod, method);
        EXPECT_EQ(read.payableCents, 3349);
        EXPECT_EQ(read.receivedCents, 5000);
        EXPECT_EQ(read.remark, settle.remark);
        EXPECT_EQ(read.attempt, settle.attempt);
    }
}

} // namespace
