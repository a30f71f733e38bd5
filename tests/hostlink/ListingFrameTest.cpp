#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

using namespace station;
using namespace station::test;

namespace {

// A full floor written straight into the host database, so that its bytes do not hang on how
// placements make their ids: 2,000 tables of 10 lines. The values run through what a listing
// meets: texts in Chinese, with quotes, backslashes, control characters and characters beyond
// the BMP; a table id kept as text; prices and quantities as reals; batches with and without
// their orderBatch text; an empty table; a table whose lines are not stored in time order (read
// again sorted); and ten tables whose names are long enough that the text outgrows the room
// taken for the reply at first.
void seedFullFloor(Database &db)
{
    constexpr int kTables = 2000;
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
        for (int t = 1; t <= kTables; ++t) {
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
                if (t > kTables - 10)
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
    ASSERT_TRUE(peer.waitFrames(1, std::chrono::seconds(30)));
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

} // namespace
