/*
 * Tests the station's side of the host link from the bytes up: frame coding, address parsing and
 * peer filtering, then the client and its reconnector. Client tests mostly run against a
 * ScriptedHost on a loopback port, whose handler gets the frames the client sends: 110 is the
 * greeting, 140 a host action, 141 its reply and 200 a push. Handlers capture test locals by
 * reference, so a test changes the host's behaviour by setting a variable before its next request.
 * The expected texts treat "ok" from failureOf as success and anything else as the failure's
 * message. Time-dependent tests either use a ManualClock moved by hand or very short real pauses.
 */
#include "LinkTestSupport.h"

#include "station/hostlink/HostAddress.h"
#include "station/hostlink/HostLinkErrors.h"
#include "station/hostlink/HostLinkReconnector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace station;
using namespace station::test;

namespace {

// Builds a frame by hand, so tests can send bodies that encodeFrame, which takes a Json value,
// would not produce: broken UTF-8, broken JSON or non-objects.
QByteArray bodyFrame(const QByteArray &body)
{
    // The length counts body bytes only, without the four header bytes, and goes out highest byte
    // first: a body of 29 bytes gets the header 00 00 00 1D.
    const auto n = static_cast<quint32>(body.size());
    QByteArray out;
    out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return out + body;
}

TEST(LinkFrames, EncodesLengthBigEndianAndUtf8Unescaped)
{
    const QByteArray frame = encodeFrame(Json{{"command", 6}, {"name", "卡沃"}});
    const QByteArray body = QByteArray(R"({"command":6,"name":"卡沃"})");
    ASSERT_EQ(frame.size(), body.size() + 4);
    // 0x1D is 29: 21 ASCII bytes outside the name's characters and its quotes would not be enough
    // to tell, so note that each of the two characters takes three UTF-8 bytes. A count of
    // characters would give 25 instead.
    EXPECT_EQ(frame.left(4), QByteArray::fromHex("0000001D"));
    EXPECT_EQ(frame.mid(4), body);
}

TEST(LinkFrames, SameObjectsHoweverTheBytesAreSplit)
{
    // Two object frames surround two frames that hold valid JSON of another kind. Dropping those
    // must not disturb the reader's position, or the last frame would be lost.
    QByteArray stream = encodeFrame(Json{{"command", 110}, {"sequence", 1}});
    stream += bodyFrame("[1,2]"); // not an object: dropped
    stream += bodyFrame("42");
    stream += encodeFrame(Json{{"command", 6}, {"sequence", 2}, {"text", "宫保鸡丁"}});

    FrameReader whole(kClientMaxFrameBytes);
    const std::vector<Json> expected = whole.feed(stream);
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(expected[1]["text"], "宫保鸡丁");

    // Steps of 1 and 3 cut the four-byte header itself, while 5 and 7 make chunks that hold a
    // whole header and the start of a body. Since none divides evenly into frames, a chunk may
    // also end one frame and begin the next.
    for (int step : {1, 3, 5, 7}) {
        FrameReader reader(kClientMaxFrameBytes);
        std::vector<Json> got;
        for (qsizetype i = 0; i < stream.size(); i += step)
            for (Json &j : reader.feed(stream.mid(i, step)))
                got.push_back(std::move(j));
        EXPECT_EQ(got, expected) << "chunks of " << step;
        // After the last chunk nothing may be left over, which shows that the dropped frames were
        // consumed completely too.
        EXPECT_FALSE(reader.hasPartialFrame());
    }
}

TEST(LinkFrames, MalformedStreamsFail)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    // Each entry breaks at a different stage. C3 must be followed by a continuation byte and 28 is
    // none; C0 AF is a two-byte spelling of a one-byte character. The nested arrays are
    // well-formed and, at 10000 bytes, well within the 1 MiB bound used below, so only their depth
    // can make them fail.
    const std::vector<Case> cases = {
        {"invalid utf-8", bodyFrame("{\"a\":\"\xC3\x28\"}")},
        {"overlong utf-8", bodyFrame("{\"a\":\"\xC0\xAF\"}")},
        {"not json", bodyFrame("{command")},
        {"length past the bound", QByteArray::fromHex("FFFFFFFF")},
        {"nesting bomb", bodyFrame(QByteArray(5000, '[') + QByteArray(5000, ']'))},
    };
    for (const Case &c : cases) {
        FrameReader reader(1024 * 1024);
        EXPECT_THROW(reader.feed(c.bytes), FrameFormatError) << c.name;
        // A failure is final: once framing is broken there is no telling where the next frame
        // starts, so even a call that brings no new bytes throws again.
        EXPECT_THROW(reader.next(), FrameFormatError) << c.name << ": the reader stays spent";
    }
    // The bound is checked on the header alone, before any body byte is there.
    FrameReader reader(100);
    // 0x65 is 101, one past the bound of 100, and no body byte is needed for the refusal.
    EXPECT_THROW(reader.feed(QByteArray::fromHex("00000065")), FrameFormatError);
    FrameReader fits(100);
    // 0x64 is exactly 100, so the bound is inclusive. The result is empty because the reader is
    // still waiting for the body.
    EXPECT_TRUE(fits.feed(QByteArray::fromHex("00000064")).empty());
}

TEST(LinkAddresses, ParsesHostAndPort)
{
    struct Case
    {
        const char *text;
        const char *host;
        int port;
    };
    // Scheme, path and surrounding blanks are removed, and the port falls back to 9316 when it is
    // absent or not a number. The scheme has no say in the port: http without a port also gives
    // 9316, not 80.
    const std::vector<Case> cases = {
        {"192.168.1.10", "192.168.1.10", 9316},
        {"192.168.1.10:9400", "192.168.1.10", 9400},
        {"http://127.0.0.1:9317", "127.0.0.1", 9317},
        {"http://127.0.0.1", "127.0.0.1", 9316},
        {"tcp://10.0.0.2:9320/x", "10.0.0.2", 9320},
        {"  10.0.0.3  ", "10.0.0.3", 9316},
        {"https://host.local:9400/path", "host.local", 9400},
        {"pos-host:abc", "pos-host", 9316},
    };
    for (const Case &c : cases) {
        const HostAddress a = parseHostAddress(QString::fromUtf8(c.text));
        EXPECT_EQ(a.host.toStdString(), c.host) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
    }
    // The normal form leaves out the default port, so an address typed with :9316 and one typed
    // without it compare equal.
    EXPECT_EQ(normalizeHostAddress(QStringLiteral(" http://10.0.0.9:9316/a/b ")),
              QStringLiteral("10.0.0.9"));
}

TEST(LinkAddresses, AcceptsOnlyLocalNetworkPeers)
{
    struct Case
    {
        const char *address;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", true},
        {"127.8.9.10", true},
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"172.15.0.1", false},
        {"192.168.0.20", true},
        {"192.169.0.1", false},
        {"169.254.10.1", true},
        {"8.8.8.8", false},
        {"100.64.0.1", true},
        {"::1", true},
        {"fe80::1", true},
        {"fd12:3456::1", true},
        {"fc00::1", true},
        {"2001:db8::1", false},
        {"::ffff:192.168.1.5", true},
        {"::ffff:8.8.8.8", false},
        {"0.0.0.0", false},
        {"100.127.255.254", true},
        {"100.63.255.255", false},
        {"100.128.0.1", false},
        {"::ffff:100.100.1.2", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isLanPeerAddress(QHostAddress(QString::fromLatin1(c.address))), c.accepted)
            << c.address;
}

TEST(LinkClient, SequencesWrapAfterTheLargest)
{
    HostLinkClient client(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(client.nextSequence(), 1);
    // 2147483647 is the largest signed 32-bit value. Starting one below it, the next number is
    // that maximum, and the one after goes back to 1, so neither zero nor a negative number is
    // handed out.
    client.setLastSequence(2147483646);
    EXPECT_EQ(client.nextSequence(), 2147483647);
    EXPECT_EQ(client.nextSequence(), 1);
}

TEST(LinkClient, RequestWithoutConnectionFails)
{
    HostLinkClient client(QStringLiteral("127.0.0.1"));
    // hostLinkRequest needs a link that is already up and does not open one. sendHostAction, used
    // in the tests below, connects first when it has to.
    EXPECT_EQ(failureOf(client.hostLinkRequest(Json{{"command", 6}})), "尚未连接主机");
}

TEST(LinkClient, ReadsOddRepliesAsTheirFailures)
{
    struct Case
    {
        const char *name;
        Json reply; // sequence is filled in
        std::string failure;
    };
    // An action succeeds only with command 141 and code 0. A missing code counts as failure, and a
    // missing or null message is replaced by a general text, while a message from the host is
    // passed on unchanged. A reply with the right sequence but another command is a failure of its
    // own, even when it says ok.
    const std::vector<Case> cases = {
        {"failure without message", Json{{"command", 141}, {"code", -1}}, "主机操作失败"},
        {"no code", Json{{"command", 141}}, "主机操作失败"},
        {"null message", Json{{"command", 141}, {"code", -3}, {"message", nullptr}},
         "主机操作失败"},
        {"host's message",
         Json{{"command", 141}, {"code", -1}, {"message", "Bad state: 实收金额不足"}},
         "Bad state: 实收金额不足"},
        {"other command", Json{{"command", 6}, {"ok", true}}, "Bad state: 主机响应命令异常"},
        {"success", Json{{"command", 141}, {"code", 0}, {"message", ""}, {"data", {{"x", 1}}}},
         "ok"},
    };
    ScriptedHost host;
    Json nextReply;
    host.handler = [&](FrameConnection &c, const Json &f) {
        if (f["command"] == 110) {
            host.answerHello(c, f);
            return;
        }
        // A push and a reply for another sequence come first: neither completes the request.
        c.send(Json{{"command", 200}, {"data", Json::object()}});
        // This one has the right command and a success code, so only its sequence tells the client
        // that it is not the answer. If it were taken, every failure case would come out as "ok".
        c.send(Json{{"command", 141}, {"sequence", 999999}, {"code", 0}});
        Json r = nextReply;
        // The client matches a reply to its request by this number, so it must be copied from the
        // request being answered.
        r["sequence"] = f["sequence"];
        c.send(r);
    };
    auto client =
        createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(host.port()), shortLinkOptions());
    for (const Case &c : cases) {
        // The handler reads nextReply when the request arrives, so it has to be set before the
        // action is sent.
        nextReply = c.reply;
        EXPECT_EQ(failureOf(client->sendHostAction(Json::object(), 3010, 0, QString(), kLinkUser)),
                  c.failure)
            << c.name;
    }
    // Failed replies leave the link up: the cases above all ran over the connection that the first
    // one opened.
    ASSERT_EQ(host.connections.size(), 1u) << "one connection serves every request";
    const Json &sent = host.received.back();
    EXPECT_EQ(sent["command"], 140);
    EXPECT_FALSE(sent.contains("requestId")) << "an empty request id is not sent";
}

TEST(LinkClient, RefusesAHostThatIsNotOurs)
{
    // Two refusals are kept apart: this one for a peer that does not answer as a host at all, and
    // the next for a host that cannot show it holds this store's key.
    const std::string notOurs = "连接的不是本店主机";
    const std::string authFailed = kHostAuthFailed;
    using Reply = std::function<Json(const ScriptedHost &, const Json &)>;
    struct Case
    {
        const char *name;
        Reply hello;
        // An empty optional means the station does not know its store. Even a correct host is then
        // refused, because there is nothing to compare its store id with.
        std::optional<QString> expectedStore;
        std::string outcome;
    };
    const auto usual = [](const ScriptedHost &host, const Json &h) { return host.helloReply(h); };
    const std::vector<Case> cases = {
        {"our host", usual, QStringLiteral("7"), "ok"},
        {"our host, whatever its port member says",
         [](const ScriptedHost &host, const Json &h) {
             Json r = host.helloReply(h);
             // The member is changed after the proof was made and the greeting still succeeds, so
             // the port in the reply does not count. The proof is checked against the port the
             // station actually connected to.
             r["port"] = 2;
             return r;
         },
         QStringLiteral("7"), "ok"},
        {"a station that knows no store", usual, std::nullopt, authFailed},
        {"another store",
         [](const ScriptedHost &host, const Json &h) { return host.helloReply(h, "VAVAre", "99"); },
         QStringLiteral("7"), authFailed},
        {"another store's key",
         [](const ScriptedHost &host, const Json &h) {
             return host.helloReply(h, "VAVAre", "7", otherStoreKey());
         },
         QStringLiteral("7"), authFailed},
        {"an echo of the store id without a proof",
         [](const ScriptedHost &host, const Json &h) {
             Json r = host.helloReply(h);
             r.erase("proof");
             return r;
         },
         QStringLiteral("7"), authFailed},
        {"a proof recorded for another station nonce",
         [](const ScriptedHost &host, const Json &h) {
             Json recorded = h;
             // The reply still carries the sequence of the real greeting, but its proof is made
             // over a fresh nonce. The station's own nonce is what ties a proof to one greeting
             // and makes an earlier one useless.
             recorded["nonce"] = newLinkNonce().toStdString();
             return host.helloReply(recorded);
         },
         QStringLiteral("7"), authFailed},
        // What a relay passes on: the proof of a host at another port or address.
        {"a proof for another port, the port member saying it is this one",
         [](const ScriptedHost &host, const Json &h) {
             // The opposite of the case with the changed port member: here the member is right and
             // the proof was made for the next port, and the proof decides.
             Json r = ScriptedHost::helloReplyFor(h, QHostAddress::LocalHost, host.port() + 1);
             r["port"] = host.port();
             return r;
         },
         QStringLiteral("7"), authFailed},
        {"a proof for another address",
         [](const ScriptedHost &host, const Json &h) {
             return ScriptedHost::helloReplyFor(h, QHostAddress(QStringLiteral("127.0.0.2")),
                                                host.port());
         },
         QStringLiteral("7"), authFailed},
        {"the host refused our proof",
         [](const ScriptedHost &, const Json &h) {
             // Also an answer with ok false, like the "not ok" case below, but its message names
             // the refusal of the proof, which makes the outcome an authentication failure rather
             // than a foreign host.
             return Json{{"command", 110},
                         {"sequence", h["sequence"]},
                         {"ok", false},
                         {"message", kHostAuthRefused}};
         },
         QStringLiteral("7"), authFailed},
        {"another product",
         [](const ScriptedHost &host, const Json &h) { return host.helloReply(h, "Echo"); },
         QStringLiteral("7"), notOurs},
        {"a bare echo",
         [](const ScriptedHost &, const Json &h) {
             return Json{{"sequence", h["sequence"]}};
         },
         QStringLiteral("7"), notOurs},
        {"not ok",
         [](const ScriptedHost &host, const Json &h) {
             Json r = host.helloReply(h);
             r["ok"] = false;
             return r;
         },
         QStringLiteral("7"), notOurs},
        {"a client role",
         [](const ScriptedHost &host, const Json &h) {
             Json r = host.helloReply(h);
             r["role"] = "client";
             return r;
         },
         QStringLiteral("7"), notOurs},
    };
    for (const Case &c : cases) {
        // Each case gets its own host and client, so no link or accepted greeting carries over
        // from the case before.
        ScriptedHost host;
        bool pushed = false;
        host.handler = [&](FrameConnection &conn, const Json &f) {
            // What a host pushes around its hello is never applied unless it proves the key.
            conn.send(
                Json{{"command", 200}, {"userId", kLinkUser}, {"data", {{"clearedTableId", "5"}}}});
            ScriptedHost::answerHello(conn, f, c.hello(host, f));
        };
        HostLinkOptions options = shortLinkOptions();
        options.expectedStoreId = c.expectedStore;
        auto client =
            createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(host.port()), options);
        Subscription pushes = client->hostPushEvents([&](const HostPushEvent &) { pushed = true; });
        const std::string outcome = failureOf(client->connectHostLink());
        EXPECT_EQ(outcome, c.outcome) << c.name;
        // A refused greeting must leave no usable link behind, not just report a failure.
        EXPECT_EQ(client->isConnected(), c.outcome == "ok") << c.name;
        EXPECT_FALSE(pushed) << c.name;
    }
}

TEST(LinkClient, ProvesTheKeyInItsHello)
{
    ScriptedHost host;
    host.handler = [&](FrameConnection &conn, const Json &f) { host.answerHello(conn, f); };
    auto client =
        createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(host.port()), shortLinkOptions());
    ASSERT_EQ(failureOf(client->connectHostLink()), "ok");
    ASSERT_EQ(host.received.size(), 1u);
    const Json &hello = host.received[0];
    EXPECT_EQ(hello["command"], 110);
    EXPECT_EQ(hello["deviceNumber"], kLinkDevice);
    const QString nonce = QString::fromStdString(hello["nonce"].get<std::string>());
    EXPECT_TRUE(isLinkNonce(nonce));
    // The proof binds the store key, both nonces, the store id and the device number. It already
    // covers the host's nonce although this is the first frame the host receives, so the station
    // has to learn that nonce before it greets.
    EXPECT_EQ(QString::fromStdString(hello["proof"].get<std::string>()),
              stationProof(testStoreKey(), ScriptedHost::nonce(), nonce, QStringLiteral("7"),
                           QString::fromLatin1(kLinkDevice)));

    // A station without a key greets nobody.
    auto keyless =
        createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(host.port()), shortLinkOptions({}));
    EXPECT_EQ(failureOf(keyless->connectHostLink()), kHostAuthFailed);
}

TEST(LinkClient, TimeOutsAndLinkLoss)
{
    ScriptedHost host;
    bool answer = false;
    bool closeOnRequest = false;
    // closeOnRequest is tested before answer, so the later steps can switch it on and off while
    // answer stays true. With both false a request is taken in and left without a reply.
    host.handler = [&](FrameConnection &c, const Json &f) {
        if (f["command"] == 110)
            host.answerHello(c, f);
        else if (closeOnRequest)
            c.close();
        else if (answer)
            c.send(Json{{"command", 141}, {"sequence", f["sequence"]}, {"code", 0}});
    };
    // The waits for the host run on the test's clock: only the one let pass ends.
    auto clock = std::make_shared<ManualClock>(DateTime::local(2025, 3, 1, 12, 0));
    HostLinkOptions options = shortLinkOptions();
    options.replyTimeout = std::chrono::milliseconds(200);
    options.clock = clock;
    auto client = createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(host.port()), options);
    int downs = 0;
    Subscription down = client->onLinkDown([&] { ++downs; });

    const auto unanswered =
        startTask(client->sendHostAction(Json::object(), 3010, 0, QString(), kLinkUser));
    // The clock may move only after the request has reached the host. Moved earlier, it could end
    // the wait for the greeting instead of the wait for the reply.
    ASSERT_TRUE(waitUntil([&] {
        return std::ranges::any_of(host.received, [](const Json &f) { return f["command"] == 140; });
    }));
    EXPECT_FALSE(unanswered->ended) << "no time has passed";
    // 200'000 microseconds are exactly the 200 ms of replyTimeout, so the wait ends on reaching
    // its limit and need not pass it.
    clock->advanceMicroseconds(200'000);
    ASSERT_TRUE(waitUntil([&] { return unanswered->ended; }));
    const std::exception_ptr timeout = unanswered->error;
    ASSERT_TRUE(timeout);
    EXPECT_TRUE(isHostLinkFailure(timeout));
    // What comes after a reply that did not come in time is not trusted: the link goes down as
    // after a cut.
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(downs, 1);

    answer = true;
    EXPECT_EQ(failureOf(client->sendHostAction(Json::object(), 3010, 0, QString(), kLinkUser)),
              "ok");

    closeOnRequest = true;
    EXPECT_EQ(failureOf(client->sendHostAction(Json::object(), 3010, 0, QString(), kLinkUser)),
              "主机连接已断开");
    EXPECT_FALSE(client->isConnected());

    // Nothing reconnects by itself; the next request does.
    closeOnRequest = false;
    EXPECT_EQ(failureOf(client->sendHostAction(Json::object(), 3010, 0, QString(), kLinkUser)),
              "ok");
    // The first connection ended with the timeout, the second with the host's close, and the third
    // is still up. That gives three connections but only two link losses.
    EXPECT_EQ(host.connections.size(), 3u);
    EXPECT_EQ(downs, 2);
}

// A host under a flood may drop a greeting under way: the station tries again after short
// pauses, and reports the lost link only once its window is over. Nothing else is retried here.
// The window runs on the test's clock, which moves on by 50 ms at each greeting dropped.
TEST(LinkClient, AGreetingTheHostDroppedIsTriedAgainWithinItsWindow)
{
    auto clock = std::make_shared<ManualClock>(DateTime::local(2025, 3, 1, 12, 0));
    ScriptedHost host;
    // Two greetings are dropped and the third is answered, which makes the three connections
    // expected below. Dropped tries are not reported as link losses as long as a later one
    // succeeds.
    int drops = 2;
    host.handler = [&](FrameConnection &c, const Json &f) {
        if (f["command"] == 110 && drops > 0) {
            --drops;
            clock->advanceMicroseconds(50'000);
            c.close();
            return;
        }
        host.answerHello(c, f);
    };
    HostLinkOptions options = shortLinkOptions();
    // With pauses of 100, 200 and 400 ms and 50 ms passing at each drop, the next tries would fall
    // at 50 + 100 = 150, 100 + 200 = 300 and 150 + 400 = 550. Only the last is past 450, so three
    // tries are made.
    options.greetingRetryWindow = std::chrono::milliseconds(450);
    options.clock = clock;
    auto client = createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(host.port()), options);
    int down = 0;
    Subscription downs = client->onLinkDown([&] { ++down; });
    EXPECT_EQ(failureOf(client->connectHostLink()), "ok");
    EXPECT_EQ(host.connections.size(), 3u);
    EXPECT_EQ(down, 0);
    EXPECT_FALSE(client->isLinkDown());

    // Tries at 0, 50 and 100 ms of the test's clock, after pauses of 100 and 200 ms; the next,
    // 400 ms after the third was dropped at 150, would start past the window.
    drops = 1000;
    // The window counts from this client's own first try, although the shared clock has already
    // moved 100 ms. Its three tries bring the host's total from 3 to 6 connections, and together
    // they report one loss.
    auto dropped = createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(host.port()), options);
    Subscription droppedDowns = dropped->onLinkDown([&] { ++down; });
    EXPECT_EQ(failureOf(dropped->connectHostLink()), "主机连接已断开");
    EXPECT_EQ(host.connections.size(), 6u);
    EXPECT_EQ(down, 1);
    EXPECT_TRUE(dropped->isLinkDown());
}

// While the host cannot be reached, the link is tried again after the first pause, then twice as
// long each time, never longer than the longest pause.
TEST(LinkReconnector, TriesAgainFurtherApartUpToTheLongestPause)
{
    // Listening on port 0 lets the system pick a free port, and closing the server leaves that
    // port without a listener, so connecting to it fails at once. The number has to be read before
    // close, after which serverPort returns 0.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const int port = closed.serverPort();
    closed.close();
    HostLinkOptions options = shortLinkOptions();
    options.reconnectFirstPause = std::chrono::milliseconds(20);
    options.reconnectLongestPause = std::chrono::milliseconds(80);
    auto client = createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(port), options);
    HostLinkReconnector reconnector(client);
    std::vector<long> pauses;
    // Each failed try brings the link down and records the pause planned next, so the list shows
    // how the waits grow.
    Subscription downs = client->onLinkDown(
        [&] { pauses.push_back(static_cast<long>(reconnector.nextPause().count())); });
    reconnector.start();
    ASSERT_TRUE(waitUntil([&] { return pauses.size() >= 5; }));
    // Doubling from 20 gives 40, 80 and then 160, which is cut to the limit of 80. Only the first
    // five are compared because more tries may have failed by the time the wait returns.
    EXPECT_EQ(std::vector<long>(pauses.begin(), pauses.begin() + 5),
              (std::vector<long>{20, 40, 80, 80, 80}));
    // Stopped, it plans no try, not even after the link goes down again.
    reconnector.stop();
    EXPECT_FALSE(reconnector.isTryPlanned());
    const std::size_t stopped = pauses.size();
    // Stopping the reconnector does not stop the client: an explicit connect still tries, fails
    // and reports the link down. Without that report the last check would prove nothing.
    EXPECT_NE(failureOf(client->connectHostLink()), "ok");
    ASSERT_GT(pauses.size(), stopped) << "the link went down once more";
    EXPECT_FALSE(reconnector.isTryPlanned()) << "no try after stop";
}

TEST(LinkClient, ConnectFailuresAreSocketFailures)
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const int port = closed.serverPort();
    closed.close();
    auto client =
        createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(port), shortLinkOptions());
    std::exception_ptr failure;
    // The exception itself is kept, not just its text, because both its kind and its wording are
    // checked. Only the start of the text is compared, as the rest describes the socket error.
    try {
        runTask(client->connectHostLink());
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    EXPECT_TRUE(isHostLinkFailure(failure));
    EXPECT_THAT(errorText(failure), ::testing::StartsWith("SocketException: "));
    EXPECT_FALSE(client->isConnected());
}

TEST(LinkClient, ConcurrentConnectsShareOneConnection)
{
    ScriptedHost host;
    host.handler = [&](FrameConnection &c, const Json &f) {
        if (f["command"] == 110)
            host.answerHello(c, f);
        else
            c.send(Json{{"command", 141},
                        {"sequence", f["sequence"]},
                        {"code", 0},
                        {"data", {{"n", f["actionType"]}}}});
    };
    auto client =
        createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(host.port()), shortLinkOptions());
    int established = 0;
    Subscription sub = client->onLinkEstablished([&] { ++established; });
    // Both actions are started while no link exists, so both need one. The second has to join the
    // connection attempt of the first rather than open its own.
    auto a = client->sendHostAction(Json::object(), 1, 0, QString(), kLinkUser);
    auto b = client->sendHostAction(Json::object(), 2, 0, QString(), kLinkUser);
    // The results are awaited in the reverse order, and each reply echoes the action type of its
    // request. A mix-up of the two replies would show as swapped numbers.
    const Json rb = runTask(std::move(b));
    const Json ra = runTask(std::move(a));
    EXPECT_EQ(ra["n"], 1);
    EXPECT_EQ(rb["n"], 2);
    EXPECT_EQ(host.connections.size(), 1u);
    EXPECT_EQ(established, 1);
}

TEST(LinkClient, TurnsPushesIntoEvents)
{
    ScriptedHost host;
    const Json ticket = Json{{"tableId", "5"}, {"guests", 3}, {"lines", Json::array()}};
    host.handler = [&](FrameConnection &c, const Json &f) {
        // The greeting is answered before any push is sent, so the host has proved its key by the
        // time the pushes are read.
        host.answerHello(c, f);
        for (const Json &data :
             {Json{{"ticket", ticket}, {"clearedTableId", "5"}}, Json{{"clearedTableId", ""}},
              Json{{"clearedTableId", 8}}, Json{{"other", 1}}})
            c.send(Json{{"command", 200},
                        {"actionType", 2009},
                        {"userId", 7},
                        {"cashierUid", 31},
                        {"data", data}});
        c.send(Json{{"command", 200}, {"data", "not an object"}});
        c.send(Json{{"command", 200}, {"userId", 7}, {"data", {{"clearedTableId", "9"}}}});
        // The last frame: once it is in, every push before it has been taken or left.
        c.send(Json{{"command", 200}, {"userId", 7}, {"data", {{"clearedTableId", "last"}}}});
    };
    auto client =
        createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(host.port()), shortLinkOptions());
    std::vector<HostPushEvent> events;
    Subscription sub = client->hostPushEvents([&](const HostPushEvent &e) { events.push_back(e); });
    runTask(client->connectHostLink());
    ASSERT_TRUE(waitUntil([&] {
        return !events.empty() && events.back().clearedTableId == QStringLiteral("last");
    }));
    events.pop_back();
    // Seven pushes arrive and four become events, one of them the closing marker removed above. An
    // empty table id, data with neither known member and data that is no object produce nothing.
    ASSERT_EQ(events.size(), 3u);
    ASSERT_TRUE(events[0].order);
    EXPECT_FALSE(events[0].clearedTableId) << "a ticket wins over a cleared table";
    EXPECT_EQ(events[0].order->guests, 3);
    EXPECT_EQ(events[0].userId, 7);
    EXPECT_EQ(events[0].cashierUid, 31);
    // The host sent the number 8 here, and the event carries it as text.
    EXPECT_EQ(events[1].clearedTableId, QStringLiteral("8"));
    // This push had no actionType or cashierUid, so neither is required for an event.
    EXPECT_EQ(events[2].clearedTableId, QStringLiteral("9"));
}

TEST(LinkClient, DisconnectFailsWaitingRequests)
{
    ScriptedHost host;
    host.handler = [&](FrameConnection &c, const Json &f) {
        if (f["command"] == 110)
            host.answerHello(c, f);
    };
    auto client =
        createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(host.port()), shortLinkOptions());
    runTask(client->connectHostLink());
    // The action is under way before its result is awaited, which the wait below relies on.
    auto waiting = client->sendHostAction(Json::object(), 3010, 0, QString(), kLinkUser);
    // The request has reached the host, which does not answer it.
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(host.received.begin(), host.received.end(),
                           [](const Json &f) { return f.value("actionType", 0) == 3010; });
    }));
    client->disconnectHostLink();
    // A request still waiting when the station itself disconnects ends with the same failure as
    // one cut off by the host, so it does not have to wait for its timeout.
    EXPECT_EQ(failureOf(std::move(waiting)), "主机连接已断开");
    EXPECT_FALSE(client->isConnected());
}

} // namespace
