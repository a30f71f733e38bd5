/*
 * Checks how open table orders and their lines are turned into JSON and read back. Sums are
 * derived from the lines when writing and ignored when reading. Reading is lenient about missing
 * fields and unusable times but throws on a wrong type under a numeric key. Two writers exist, one
 * through a Json value and one appending text directly, and they must agree byte for byte.
 */
#include "station/core/Errors.h"
#include "station/core/OpenTableOrder.h"

#include <gtest/gtest.h>

#include <limits>

using namespace station;

namespace {

// Passed to the reader as the time to use when openedAt is missing or unusable.
const DateTime kNow = DateTime::local(2025, 3, 1, 20, 0, 0);

// Leaves the line id and the batch fields unset, so the writer omits their keys.
OrderLine plainLine(std::int64_t price, std::int64_t quantity)
{
    OrderLine line;
    line.productId = "p";
    line.name = "n";
    line.unitPriceCents = price;
    line.quantity = quantity;
    return line;
}

} // namespace

TEST(OpenTableOrderTest, WritesKeysInOrderWithTheDerivedSums)
{
    // Local times carry no suffix and UTC times end in Z. The fraction takes six digits when there
    // are microseconds, as in .789012, and three otherwise, as in .005 below.
    OpenTableOrder empty{"5", 2, DateTime::local(2025, 3, 1, 12, 34, 56, 789, 12), {}};
    EXPECT_EQ(
        dumpJson(tableOrderToJson(empty)),
        R"({"tableId":"5","guests":2,"openedAt":"2025-03-01T12:34:56.789012","lines":[],"amountCents":0,)"
        R"("itemCount":0})");

    EXPECT_EQ(
        dumpJson(orderLineToJson(plainLine(250, 3))),
        R"({"productId":"p","name":"n","unitPriceCents":250,"quantity":3,"kitchenStatus":0})");

    // The optional keys come between quantity and kitchenStatus. The status is written even when
    // it is 0.
    OrderLine placed = plainLine(250, 3);
    placed.lineId = "11";
    placed.batchId = "10";
    placed.batchCreatedAt = DateTime::utc(2025, 3, 1, 11, 0, 0, 5);
    placed.batchCashierUid = 7;
    placed.kitchenStatus = 1;
    EXPECT_EQ(
        dumpJson(orderLineToJson(placed)),
        R"({"productId":"p","name":"n","unitPriceCents":250,"quantity":3,"lineId":"11","batchId":"10",)"
        R"("batchCreatedAt":"2025-03-01T11:00:00.005Z","batchCashierUid":7,"kitchenStatus":1})");

    // 250 * 3 + 100 * 2 = 950 cents; the item count adds up quantities, 3 + 2 = 5, not lines.
    OpenTableOrder order{"5", 2, kNow, {plainLine(250, 3), plainLine(100, 2)}};
    EXPECT_EQ(order.subtotalCents(), 950);
    EXPECT_EQ(order.itemCount(), 5);
    Json json = tableOrderToJson(order);
    EXPECT_EQ(json["amountCents"], 950);
    EXPECT_EQ(json["itemCount"], 5);

    // Absurd values from a peer wrap around instead of overflowing.
    OpenTableOrder absurd{"5", 1, kNow, {plainLine(std::numeric_limits<std::int64_t>::max(), 2)}};
    // Twice 2^63 - 1 is 2^64 - 2, which is -2 modulo 2^64.
    EXPECT_EQ(absurd.subtotalCents(), -2);
}

// The host writes its tickets' text without building the JSON value; it must be the value's
// compact text to the byte.
TEST(OpenTableOrderTest, TicketTextIsTheCompactTextOfItsJson)
{
    OrderLine full = plainLine(1250, 2);
    full.productId = "A-7";
    full.name = "宫保鸡丁（大）";
    full.lineId = "174082680012345601";
    full.batchId = "174082680012345600";
    full.batchCreatedAt = DateTime::local(2025, 3, 1, 12, 0, 0);
    full.batchCashierUid = -3;
    full.kitchenStatus = 1;
    // The smallest 64-bit integer has the longest decimal form, 20 characters with its sign.
    OrderLine escaped = plainLine(std::numeric_limits<std::int64_t>::min(), 0);
    escaped.productId = "quote\" back\\slash";
    escaped.name = QString("tab\tnl\n") + QChar(0x01) + QChar(0xD800) + "end"; // a lone surrogate
    escaped.batchCreatedAt = DateTime::utc(2025, 3, 1, 11, 0, 0, 5);
    // The order for table 9001 lists full, sameBatch, otherTime and full again. The batch id stays
    // the same throughout, but the batch time repeats, moves by one second and returns, so the
    // time written must follow each line's own field and not its batch id.
    OrderLine sameBatch = full;
    sameBatch.lineId = "174082680012345602";
    OrderLine otherTime = full;
    otherTime.batchCreatedAt = DateTime::local(2025, 3, 1, 12, 0, 1);
    // Two- and three-byte forms with their edges, a pair beyond the BMP, and texts too long to be
    // written from the stack, plain and escaped.
    OrderLine wide = plainLine(1, 1);
    // U+0080 and U+07FF bound the two-byte UTF-8 forms, U+0800 and U+FFFF the three-byte ones;
    // U+007F is the last single byte.
    wide.productId = QString::fromUtf16(u"\u0080\u07FF\u0800\uFFFF\u00E9\u007F");
    wide.name = QString::fromUtf16(u"面条🍜") + QString(200, QChar(0x5B8F));
    wide.lineId = QString(97, QLatin1Char('7'));
    wide.batchId = QString(96, QLatin1Char('8'));
    OrderLine longEscaped = plainLine(1, 1);
    // The only character that needs an escape is the last, after 150 plain ones.
    longEscaped.name = QString(150, QLatin1Char('a')) + QLatin1Char('"');

    const std::vector<OpenTableOrder> orders = {
        {"5", 2, kNow, {}},
        {"露台A", 0, DateTime::local(2025, 3, 1, 12, 34, 56, 789, 12), {full}},
        {"", -1, DateTime::utc(1, 1, 1, 0, 0, 0), {escaped, plainLine(0, 1)}},
        {"9001", 4, kNow, {full, sameBatch, otherTime, full}},
        {"é", 1, kNow, {wide, longEscaped}},
    };
    for (const OpenTableOrder &order : orders) {
        // The text already there must survive, since the writer appends and does not assign.
        std::string text = "prefix";
        appendTableOrderJson(text, order);
        EXPECT_EQ(text, "prefix" + dumpJson(tableOrderToJson(order))) << text;
        // Written straight into a frame, the same bytes.
        QByteArray frame = "prefix";
        appendTableOrderJson(frame, order);
        EXPECT_EQ(frame.toStdString(), text);
    }
}

TEST(OpenTableOrderTest, ReadingFillsDefaultsAndTakesTextFormsAndTruncatedNumbers)
{
    // An empty object is a valid order: no table id, one guest, opened at the fallback time. An
    // empty line likewise gets a quantity of 1 and a price of 0.
    OpenTableOrder fromEmpty = tableOrderFromJson(Json::object(), kNow);
    EXPECT_EQ(fromEmpty, (OpenTableOrder{"", 1, kNow, {}}));
    EXPECT_EQ(orderLineFromJson(Json::object()), (OrderLine{"", "", 0, 1, {}, {}, {}, {}, 0}));

    // Entries of lines that are not objects are skipped. Numbers become text for the ids, so 40
    // gives "40", and fractions are cut towards zero: 150.9 gives 150 and -1.5 gives -1. An
    // unusable openedAt falls back to kNow, whereas an unusable batchCreatedAt is left empty.
    OpenTableOrder order = tableOrderFromJson(
        parseJson(R"({"tableId": 12, "guests": 2.7, "openedAt": "not a time", "amountCents": 99,
                      "lines": ["skip me", {"productId": 40, "name": "Tea", "unitPriceCents": 150.9,
                      "quantity": -1.5, "lineId": null, "batchId": 8, "batchCreatedAt": "nope",
                      "batchCashierUid": 3.2, "extra": true}, 3]})"),
        kNow);
    EXPECT_EQ(order.tableId, "12");
    EXPECT_EQ(order.guests, 2);
    EXPECT_EQ(order.openedAt, kNow);
    ASSERT_EQ(order.lines.size(), 1u);
    const OrderLine &line = order.lines[0];
    EXPECT_EQ(line,
              (OrderLine{"40", "Tea", 150, -1, std::nullopt, QString("8"), std::nullopt, 3, 0}));
    // 150 * -1 = -150; the 99 under amountCents has no effect.
    EXPECT_EQ(order.subtotalCents(), -150); // recomputed, never read

    // A lines value that is not an array counts as no lines, and null under guests does not throw.
    EXPECT_TRUE(tableOrderFromJson(parseJson(R"({"lines": {"a": 1}, "guests": null})"), kNow)
                    .lines.empty());
    EXPECT_EQ(tableOrderFromJson(parseJson(R"({"openedAt": 5})"), kNow).openedAt, kNow);
}

// One bad number in a single line rejects the entire order, so a caller never gets a partly read
// one.
TEST(OpenTableOrderTest, ANonNumberUnderANumericKeyFailsTheWholeRead)
{
    struct Case
    {
        const char *json;
        bool range; // RangeFailure rather than TypeFailure
    };
    for (Case c :
         {Case{R"({"guests": "2"})", false}, Case{R"({"lines": [{"quantity": "1"}]})", false},
          Case{R"({"lines": [{"kitchenStatus": true}]})", false},
          Case{R"({"lines": [{"batchCashierUid": [1]}]})", false},
          Case{R"({"guests": 1e300})", true},
          Case{R"({"lines": [{"unitPriceCents": 18446744073709551616}]})", true}}) {
        Json object = parseJson(c.json);
        if (c.range)
            EXPECT_THROW(tableOrderFromJson(object, kNow), RangeFailure) << c.json;
        else
            EXPECT_THROW(tableOrderFromJson(object, kNow), TypeFailure) << c.json;
    }
}

TEST(OpenTableOrderTest, WritingAndReadingBackGivesEqualFieldsToTheMicrosecond)
{
    OrderLine first = plainLine(1299, 2);
    first.lineId = "170000000000000001";
    first.batchId = "170000000000000000";
    // Zero milliseconds and 7 microseconds need the fraction .000007, so its leading zeros have to
    // survive.
    first.batchCreatedAt = DateTime::local(2025, 10, 26, 1, 30, 0, 0, 7);
    first.batchCashierUid = 42;
    first.kitchenStatus = 1;
    OrderLine second = plainLine(0, 1);
    second.productId = QString::fromUtf8("菜-12");
    second.batchCreatedAt = DateTime::utc(2025, 3, 1, 11, 34, 56, 789, 12);
    OpenTableOrder order{
        "A7", 4, DateTime::local(2025, 3, 1, 12, 34, 56, 789, 12), {first, second}};

    // No time in the order equals kNow, so a time that failed to parse and fell back would break
    // the equality below.
    OpenTableOrder back = tableOrderFromJson(parseJson(dumpJson(tableOrderToJson(order))), kNow);
    EXPECT_EQ(back, order);
    // Local and UTC times must each come back as the kind they were written as.
    EXPECT_FALSE(back.openedAt.isUtc());
    EXPECT_TRUE(back.lines[1].batchCreatedAt->isUtc());
}
