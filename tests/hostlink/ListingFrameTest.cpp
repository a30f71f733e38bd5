#include "LinkTestSupport.h"

#include "station/hostlink/ListedOrdersReader.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>

#include <functional>

using namespace station;
using namespace station::test;

namespace {

// A full floor written straight into the host database, so that its bytes do not hang on how
// placements make their ids: 2,000 tables of 10 lines, or as many as given. The values run through
// what a listing meets: texts in Chinese, with quotes, backslashes, control characters and
// characters beyond the BMP; a table id kept as text; prices and quantities as reals; batches with
// and without their orderBatch text; an empty table; a table whose lines are not stored in time
// order (read again sorted); and ten tables whose names are long enough that the text outgrows the
// room taken for the reply at first.
void seedFullFloor(Database &db, int tables = 2000)
{
    constexpr int kLines = 10;
    const char16_t *const names[] = {u"宫保鸡丁", u"Café con leche", u"quote\" and back\\slash",
                                     u"tab\tnewline\n", u"面条🍜", u"Tortilla española"};
    Statement table = db.prepare(
        "INSERT INTO tablestatus (userId, uid, tableUid, peopleCount, status, pendingOrderUid, "
        "createdDateTime, additionalInfo) VALUES (7, ?, ?, ?, 1, ?, ?, ?)");
    Statement line = db.prepare(
        "INSERT INTO pendingOrderItem (userId, uid, pendingOrderUid, productUid, sellPrice, "
        "quantity, productName, orderBatchUid, orderBatch, kitchenStatus, createdDateTime) "
        "VALUES (7, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Transaction::run(db, [&] {
        for (int t = 1; t <= tables; ++t) {
            const std::int64_t orderUid = 900000000 + t;
            const QString opened =
                QStringLiteral("2025-03-01T%1:%2:%3.%4")
                    .arg(10 + t / 3600, 2, 10, QLatin1Char('0'))
                    .arg(t / 60 % 60, 2, 10, QLatin1Char('0'))
                    .arg(t % 60, 2, 10, QLatin1Char('0'))
                    .arg(t * 37 % 1000000, 6, 10, QLatin1Char('0'));
            table.bindAll(std::int64_t(800000000 + t), std::int64_t(t), std::int64_t(1 + t % 12),
                          orderUid, opened,
                          t == 17 ? std::optional<QString>(QStringLiteral(R"({"tableId":"017"})"))
                                  : std::nullopt);
            table.run();
            table.reset();
            if (t == 30)
                continue; // opened, no lines yet
            for (int i = 0; i < kLines; ++i) {
                const std::int64_t lineUid = std::int64_t(t) * 100 + i;
                QString name = QString::fromUtf16(names[(t + i) % 6]);
                if (t > tables - 10)
                    name = name.repeated(1000);
                // The lines of one batch share their time; table 44 has a line stored after a
                // later one.
                const int batch = i / 4;
                const QString created =
                    QStringLiteral("2025-03-01T12:%1:00.000000")
                        .arg(t == 44 && i == 3 ? 59 : 10 + batch, 2, 10, QLatin1Char('0'));
                const std::optional<QString> batchText =
                    batch == 2 ? std::nullopt
                               : std::optional<QString>(
                                     QStringLiteral(R"({"CreatedDateTime":"2025-03-01T12:%1:00",)"
                                                    R"("CashierUid":%2,"Guiders":"[]"})")
                                         .arg(10 + batch)
                                         .arg(30 + t % 3));
                line.bindAll(lineUid, orderUid, std::int64_t(100 + (t * 7 + i) % 500),
                             12.5 + (i % 4) * 0.35, i % 5 == 0 ? 1.5 : 2.0, name,
                             std::int64_t(t) * 100 + batch, batchText, std::int64_t(i % 2),
                             created);
                line.run();
                line.reset();
            }
        }
    });
}

std::string sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// The listing of a full floor through a real host on 127.0.0.1: the frame's bytes as the host
// has always written them (pinned by their size and digest), the same bytes as the reply data the
// executor gives, and a tag over exactly those bytes, after which the link goes on.
TEST(HostListing, AFullFloorsListingKeepsItsExactBytes)
{
    TestHost host;
    seedFullFloor(posDbHandle(*host.database));
    RawPeer peer(host.port());
    ASSERT_TRUE(peer.isTagged());
    peer.bytes.clear();
    peer.send(
        Json{{"command", 140}, {"sequence", 4}, {"actionType", 3010}, {"userId", kLinkUser}});
    ASSERT_TRUE(peer.waitFrames(1));
    ASSERT_FALSE(peer.readFailed) << "the tag or the body failed";

    const QByteArray &bytes = peer.bytes;
    ASSERT_GE(bytes.size(), 4);
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = (qsizetype(p[0]) << 24) | (qsizetype(p[1]) << 16) |
                        (qsizetype(p[2]) << 8) | qsizetype(p[3]);
    ASSERT_EQ(bytes.size(), 4 + n + kFrameTagBytes) << "one frame and its tag";
    const QByteArray frame = bytes.left(4 + n);
    EXPECT_EQ(n, 5653523);
    EXPECT_EQ(sha256Hex(frame),
              "a263c47aa7cae3db4cfa7049c82558927276ebe52f3289ecb3648d3e08585fed");
    EXPECT_EQ(frame.mid(4, 84).toStdString(),
              R"({"command":141,"sequence":4,"code":0,"message":"","data":{"tickets":[{"tableId":"1",)");

    Json head{{"command", 141}, {"sequence", 4}, {"code", 0}, {"message", ""}};
    const std::string data =
        host.service->dispatchHostAction(Json{{"actionType", 3010}, {"userId", kLinkUser}})
            .dataText;
    EXPECT_TRUE(encodeFrameWithData(head, data) == frame) << "the executor's data, framed";
    EXPECT_EQ(peer.frames[0]["data"]["tickets"].size(), 2000u);

    peer.send(Json{{"command", 6}, {"sequence", 5}});
    ASSERT_TRUE(peer.waitFrames(2));
    EXPECT_EQ(peer.frames[1]["sequence"], 5);
    EXPECT_FALSE(peer.readFailed);
}

// The host keeps what it last listed and reads again only the tables written since. After each
// change below, made by a station's action, by the host's own kitchen printing or by SQL through
// the host's connection or another one, the listing a station is sent is the floor read whole.
TEST(HostListing, AfterEveryKindOfChangeTheListingIsTheFloorReadWhole)
{
    TestHost host;
    Database &db = posDbHandle(*host.database);
    seedFullFloor(db, 200);
    Database other = Database::open(QDir(host.database->directory).filePath(kPosDbFile));
    RawPeer peer(host.port());
    ASSERT_TRUE(peer.isTagged());
    std::int64_t sequence = 10;
    const auto reply = [&](Json frame) -> std::optional<Json> {
        frame["command"] = 140;
        frame["sequence"] = ++sequence;
        frame["userId"] = kLinkUser;
        peer.send(frame);
        const auto answered = [&] {
            return std::ranges::find_if(peer.frames, [&](const Json &f) {
                return f.value("command", 0) == 141 && f.value("sequence", 0) == sequence;
            });
        };
        if (!waitUntil([&] { return answered() != peer.frames.end(); }))
            return std::nullopt;
        Json answer = *answered();
        peer.frames.clear();
        return answer;
    };
    const auto act = [&](int actionType, Json data) {
        const std::optional<Json> answer =
            reply(Json{{"actionType", actionType},
                       {"cashierUid", 31},
                       {"requestId", "listing-change-" + std::to_string(sequence)},
                       {"actionData", std::move(data)}});
        return answer && answer->value("code", -1) == 0;
    };
    const auto sql = [](Database &on, const char *text) {
        return [&on, text] {
            on.exec(text);
            return true;
        };
    };
    const Json line = Json::array({lineJson("31", "馄饨", 900, 1)});
    struct Change
    {
        const char *name;
        std::function<bool()> make;
    };
    const std::vector<Change> changes = {
        {"nothing: the listing kept", [] { return true; }},
        {"a line added to a table",
         [&] {
             return act(2001, Json{{"tableId", "5"}, {"lines", line}});
         }},
        {"a table opened with lines", [&] { return act(2009, openAndAddData("2500")); }},
        {"a table voided",
         [&] {
             return act(2006, Json{{"tableId", "7"}});
         }},
        {"a table whose id is kept as text",
         [&] {
             return act(2001, Json{{"tableId", "017"}, {"lines", line}});
         }},
        {"a line printed by the kitchen",
         [&] {
             host.service->markKitchenPrinted({QStringLiteral("1200")}, kLinkUser);
             return true;
         }},
        {"a second open row of a table, its first row's place kept",
         sql(db, "INSERT INTO tablestatus (userId, uid, tableUid, peopleCount, status, "
                 "pendingOrderUid, createdDateTime) VALUES (7, 1, 9, 11, 1, 900000010, "
                 "'2025-03-02T09:00:00')")},
        {"lines of an order no open table holds",
         sql(db, "INSERT INTO pendingOrderItem (userId, uid, "
                 "pendingOrderUid, productName) VALUES (7, 5, 777, 'orphan')")},
        {"then a table comes to hold that order",
         sql(db, "UPDATE tablestatus SET pendingOrderUid = 777 WHERE tableUid = 30")},
        {"a table's row moved to another table",
         sql(db, "UPDATE tablestatus SET tableUid = 2600 WHERE tableUid = 8")},
        {"a write of another connection",
         sql(other, "UPDATE pendingOrderItem SET productName = 'other' WHERE uid = 301")},
        {"a line added to each of 150 tables, the actions in one write",
         [&] {
             QByteArray together;
             for (int t = 20; t < 170; ++t)
                 together += peer.tagged(encodeFrame(
                     Json{{"command", 140},
                          {"sequence", ++sequence},
                          {"actionType", 2001},
                          {"userId", kLinkUser},
                          {"cashierUid", 31},
                          {"requestId", "listing-together-" + std::to_string(t)},
                          {"actionData", Json{{"tableId", std::to_string(t)}, {"lines", line}}}}));
             peer.write(together);
             const bool answered = waitUntil(
                 [&] {
                     return std::ranges::count_if(peer.frames, [](const Json &f) {
                                return f.value("command", 0) == 141 && f.value("code", -1) == 0;
                            }) == 150;
                 });
             peer.frames.clear();
             return answered;
         }},
        {"every table written at once", sql(db, "UPDATE pendingOrderItem SET kitchenStatus = 1")},
        {"then one table again",
         [&] {
             return act(2006, Json{{"tableId", "11"}});
         }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        ASSERT_TRUE(change.make());
        const std::optional<Json> listed = reply(Json{{"actionType", 3010}});
        ASSERT_TRUE(listed);
        const std::string whole =
            host.service->dispatchHostAction(Json{{"actionType", 3010}, {"userId", kLinkUser}})
                .dataText;
        EXPECT_TRUE(listed->at("data") == parseJson(whole));
    }
    EXPECT_FALSE(peer.readFailed);
}

// The orders the reply's parsed value gives, by table, as a station has always read them.
TicketMap parsedListing(const std::string &data)
{
    TicketMap tickets;
    const Json parsed = parseJson(data);
    for (const Json &ticket : parsed.at("tickets")) {
        OpenTableOrder order = tableOrderFromJson(ticket);
        QString table = order.tableId;
        tickets[table] = std::move(order);
    }
    return tickets;
}

// The full floor's listing through a real station: the orders it reads straight from the reply's
// text are the ones of the reply's parsed value, text for text and line for line.
TEST(HostListing, AStationReadsTheFullFloorsListingAsItsParsedValue)
{
    TestHost host;
    seedFullFloor(posDbHandle(*host.database));
    HostLinkOptions options = shortLinkOptions();
    options.replyTimeout = std::chrono::seconds(30);
    std::shared_ptr<HostLinkClient> client = host.client(options);
    const OpenOrdersListing listing = runTask(client->listOpenOrders(kLinkUser));
    const TicketMap expected = parsedListing(
        host.service->dispatchHostAction(Json{{"actionType", 3010}, {"userId", kLinkUser}})
            .dataText);
    ASSERT_EQ(listing.tickets.size(), 2000u);
    ASSERT_EQ(listing.tickets.size(), expected.size());
    for (const auto &[table, order] : expected) {
        ASSERT_EQ(listing.tickets.count(table), 1u) << table.toStdString();
        EXPECT_EQ(listing.tickets.at(table), order) << table.toStdString();
    }
    // The link goes on behind it.
    EXPECT_EQ(runTask(client->listOpenOrders(kLinkUser)).tickets.size(), 2000u);
}

// Text as the host writes it is read as its parsed value gives it, escapes and all; any other
// text is left to the parser, which reads it as any frame.
TEST(HostListing, OnlyTheHostsOwnWritingIsReadFromTheText)
{
    OpenTableOrder order;
    order.tableId = QStringLiteral("12");
    order.guests = 3;
    order.openedAt = *tryParseDateTime("2025-03-01T10:00:00.123456");
    for (const char16_t *name : {u"宫保鸡丁", u"quote\" back\\slash", u"tab\tnew\n", u"面条🍜"}) {
        OrderLine line;
        line.productId = QStringLiteral("101");
        line.name = QString::fromUtf16(name);
        line.unitPriceCents = 1250;
        line.quantity = 2;
        line.lineId = QStringLiteral("900");
        line.batchId = QStringLiteral("77");
        line.batchCreatedAt = *tryParseDateTime("2025-03-01T10:01:00.000001");
        line.batchCashierUid = 31;
        line.kitchenStatus = 1;
        order.lines.push_back(line);
    }
    OrderLine bare;
    bare.name = QString::fromUtf8("\x01 and \u2028");
    order.lines.push_back(bare);
    OpenTableOrder empty;
    empty.tableId = QStringLiteral("13");
    std::string written = "[";
    appendTableOrderJson(written, order);
    written += ',';
    appendTableOrderJson(written, empty);
    written += "]";

    std::size_t consumed = 0;
    const std::string text = written + "}}";
    const auto read = ListedOrdersReader::read(text, consumed);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(consumed, written.size());
    const TicketMap parsed = parsedListing(R"({"tickets":)" + written + "}");
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0], parsed.at(QStringLiteral("12")));
    EXPECT_EQ((*read)[1], parsed.at(QStringLiteral("13")));

    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string t = written;
        const std::size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    const std::string others[] = {
        replaced("[{", "[ {"),
        replaced(R"("guests":3)", R"("guests":3.0)"),
        replaced(R"("guests":3)", R"("guests":03)"),
        replaced(R"("guests":3)", R"("guests":"3")"),
        replaced(R"("lineId":"900")", R"("lineId":null)"),
        replaced(R"({"tableId":"12","guests":3)", R"({"guests":3,"tableId":"12")"),
        replaced(R"("kitchenStatus":1})", R"("kitchenStatus":1,"note":""})"),
        replaced(R"("unitPriceCents":1250)", R"("unitPriceCents":99999999999999999999)"),
        replaced(R"("productId":"101")", R"("productId":"\ud800")"),
        written.substr(0, written.size() / 2),
    };
    for (const std::string &other : others)
        EXPECT_FALSE(ListedOrdersReader::read(other, consumed).has_value()) << other.substr(0, 80);
}

} // namespace
