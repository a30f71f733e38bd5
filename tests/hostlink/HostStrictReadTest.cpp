/*
 * Sends one spoilt action after another to a running host over a single connection and checks that
 * each is refused and leaves the database as it was. The cases are data: a valid body for each
 * action type, plus a function that changes one thing in the finished frame. The loop copies the
 * body, spoils the copy, dumps the tables, sends the frame and dumps the tables again. Host,
 * connection and sequence counter are shared by all the cases, so the order opened on table 5 at
 * the start has to outlive them for the listing and the settlement at the end.
 */
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

using namespace station;
using namespace station::test;

namespace {

// Every row of the tables an action writes, one line per row.
std::string writtenRows(Database &db)
{
    // The dump is only meant to be compared with another dump of the same database, so it needs no
    // header or sorting: with nothing written, the same scans give the same text.
    std::string out;
    for (const char *table :
         {"tablestatus", "pendingOrder", "pendingOrderItem", "kavHostActionLog"}) {
        // A table that does not exist yet adds nothing to the dump. If an action created it and
        // put rows in, those rows would appear in the second dump and the two would differ.
        Statement exists =
            db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
        exists.bindAll(QString::fromLatin1(table));
        if (!exists.step())
            continue;
        // SQL cannot bind a table name as a parameter, so it is joined into the text; the names
        // come from the fixed list above.
        Statement q = db.prepare(std::string("SELECT * FROM ") + table);
        while (q.step()) {
            out += table;
            // All columns are taken, so a changed value in an existing row shows up as well as a
            // new or deleted row.
            for (int c = 0; c < q.columnCount(); ++c)
                out += "|" + q.textAt(c).value_or(QStringLiteral("NULL")).toStdString();
            out += "\n";
        }
    }
    return out;
}

// Builds a complete, acceptable action frame that a case then spoils. The requestId is made from
// the sequence, such as "strict-7" for 7, so frames with different sequences are never repeats of
// one another; the host answers a repeated request with its earlier result (see "duplicate reply"
// in LinkGoldenFrames.h).
Json actionFrame(std::int64_t sequence, int actionType, Json data)
{
    return Json{{"command", 140},
                {"sequence", sequence},
                {"actionType", actionType},
                {"userId", kLinkUser},
                {"cashierUid", 31},
                {"deviceId", "dev"},
                {"requestId", "strict-" + std::to_string(sequence)},
                {"actionData", std::move(data)}};
}

// One way to spoil a valid frame. The action type picks both the number sent and the valid body
// that the change starts from, so it must be a key of the map of valid bodies.
struct Case
{
    const char *what;
    int actionType;
    // Gets the whole frame, not just actionData, because userId and cashierUid lie outside it.
    std::function<void(Json &frame)> change;
    // The refusal's message; none where only the refusal counts.
    const char *message;
};

// A value left out, null, of another type or out of range where the host would otherwise make up
// money, goods or who did it: every action refused in its own words with nothing written,
// through a real host on 127.0.0.1.
TEST(HostStrictRead, WhatWouldBeMadeUpIsRefusedAndNothingIsWritten)
{
    TestHost host;
    RawPeer peer(host.port());
    ASSERT_TRUE(peer.isTagged());
    // Taken with ++ for each frame, which keeps both the sequence and the requestId made from it
    // unique over the connection.
    std::int64_t sequence = 1;
    // Sends a frame and returns the first one to arrive after it. That is the reply only if
    // earlier pushes have already been received, so a caller whose action succeeds must wait for
    // its push before the next exchange.
    const auto exchange = [&](const Json &frame) {
        const std::size_t before = peer.frames.size();
        peer.send(frame);
        EXPECT_TRUE(peer.waitFrames(before + 1)) << dumpJson(frame);
        // On a timeout there is no frame at this index, so a null Json is returned instead of
        // reading past the end.
        return peer.frames.size() > before ? peer.frames[before] : Json();
    };
    // Table 5 holds an order of 18,50 €; tables 8 and 9 are free.
    const Json opened =
        exchange(actionFrame(sequence++, 2009,
                             {{"tableId", "5"},
                              {"lines", Json::array({lineJson("11", "宫保鸡丁", 1250, 1),
                                                     lineJson("12", "米饭", 600, 1)})}}));
    ASSERT_EQ(opened["code"], 0) << dumpJson(opened);
    // Two frames are the reply and the push of the opening. Without this wait the push could
    // arrive later and be taken for the reply to the first case.
    ASSERT_TRUE(waitUntil([&] { return peer.frames.size() == 2; })) << "the push";

    const auto linesData = [](const char *tableId) {
        return Json{{"tableId", tableId},
                    {"defaultSeats", 2},
                    {"lines", Json::array({lineJson("101", "宫保鸡丁", 1250, 2)})}};
    };
    // The starting body for each action type. Adding, modifying, voiding and settling aim at the
    // open table 5, while 1001 and 2009 aim at free tables. The payable 1850 is the order's total,
    // 1250 + 600, so a settlement is refused for the spoilt field and not for a wrong sum.
    const std::map<int, Json> valid = {
        {1001, Json{{"tableId", "8"}, {"guests", 2}}},
        {2001, linesData("5")},
        {2002, linesData("5")},
        {2009, linesData("9")},
        {2006, Json{{"tableId", "5"}}},
        {2007, Json{{"tableId", "5"},
                    {"payMethod", "cash"},
                    {"receivedCents", 5000},
                    {"payableCents", 1850}}},
    };
    // These helpers return the change to run later, so key and value are captured by copy: the
    // helper's own parameters are gone by then.
    const auto erase = [](const char *key) {
        return [key](Json &frame) { frame["actionData"].erase(key); };
    };
    // Assigning through [] also adds a key that is not there, which is how guests gets into the
    // 2001 and 2002 bodies that have none.
    const auto set = [](const char *key, Json value) {
        return [key, value](Json &frame) { frame["actionData"][key] = value; };
    };
    // Only for the types whose body has lines; it touches the first line.
    const auto eraseInLine = [](const char *key) {
        return [key](Json &frame) { frame["actionData"]["lines"][0].erase(key); };
    };
    const auto setInLine = [](const char *key, Json value) {
        return [key, value](Json &frame) { frame["actionData"]["lines"][0][key] = value; };
    };
    // Nothing is received here against 1850 payable, yet the refusal expected is still the one
    // about the pay method.
    const auto settleWith = [](Json value) {
        return [value](Json &frame) {
            frame["actionData"]["payMethod"] = value;
            frame["actionData"]["receivedCents"] = 0;
        };
    };

    std::vector<Case> cases;
    // The three actions that carry lines must refuse a bad line in the same words. The message
    // names the dish by its name, so the spoilt field can be traced to a line.
    for (int type : {2001, 2002, 2009}) {
        const char *price = "菜品单价无效：宫保鸡丁";
        const char *quantity = "菜品数量无效：宫保鸡丁";
        const char *product = "菜品编号无效：宫保鸡丁";
        cases.push_back({"unitPriceCents left out", type, eraseInLine("unitPriceCents"), price});
        cases.push_back({"unitPriceCents null", type, setInLine("unitPriceCents", nullptr), price});
        cases.push_back({"unitPriceCents text", type, setInLine("unitPriceCents", "1250"), price});
        cases.push_back({"quantity left out", type, eraseInLine("quantity"), quantity});
        cases.push_back({"quantity null", type, setInLine("quantity", nullptr), quantity});
        cases.push_back({"quantity text", type, setInLine("quantity", "2"), quantity});
        cases.push_back({"productId left out", type, eraseInLine("productId"), product});
        cases.push_back({"productId null", type, setInLine("productId", nullptr), product});
        cases.push_back({"productId empty", type, setInLine("productId", ""), product});
        cases.push_back(
            {"productId an object", type, setInLine("productId", Json{{"id", 101}}), product});
        cases.push_back({"productId a bool", type, setInLine("productId", true), product});
        // With the name itself unusable, the message falls back on the productId, 101.
        const char *nameless = "菜品名称无效：101";
        cases.push_back({"name left out", type, eraseInLine("name"), nameless});
        for (Json name : {Json(nullptr), Json(""), Json("  "), Json(true), Json{{"zh", "宫保"}}})
            cases.push_back({"name", type, setInLine("name", name), nameless});
        // Beside a line as it should be, one that is no line at all.
        for (Json element : {Json(5), Json("宫保鸡丁"), Json(nullptr), Json::array({1})})
            cases.push_back({"a line that is no object", type,
                             [element](Json &f) { f["actionData"]["lines"].push_back(element); },
                             "菜品无效"});
    }
    // Who acts and on which table is checked for every action type, including those without lines.
    for (const auto &[type, data] : valid) {
        cases.push_back({"tableId left out", type, erase("tableId"), "tableId 无效"});
        cases.push_back({"tableId null", type, set("tableId", nullptr), "tableId 无效"});
        cases.push_back(
            {"tableId an object", type, set("tableId", Json{{"t", 5}}), "tableId 无效"});
        cases.push_back({"tableId a bool", type, set("tableId", true), "tableId 无效"});
        cases.push_back({"userId left out", type, [](Json &f) { f.erase("userId"); },
                         "不是本店商户的操作，已拒绝"});
        cases.push_back({"userId null", type, [](Json &f) { f["userId"] = nullptr; },
                         "不是本店商户的操作，已拒绝"});
        cases.push_back({"userId text", type, [](Json &f) { f["userId"] = "7"; }, nullptr});
        cases.push_back({"cashierUid left out", type, [](Json &f) { f.erase("cashierUid"); },
                         "cashierUid 无效"});
        for (Json cashier : {Json(nullptr), Json("31"), Json(31.5), Json(1e300)})
            cases.push_back({"cashierUid", type, [cashier](Json &f) { f["cashierUid"] = cashier; },
                             "cashierUid 无效"});
    }
    // A count of guests no table seats, for every action that takes one.
    for (int type : {1001, 2001, 2002, 2009}) {
        // -0.5 has to be refused before any cut to a whole number, which would turn it into an
        // acceptable 0.
        for (Json guests : {Json(-1), Json(-0.5), Json(std::numeric_limits<std::int64_t>::min())})
            cases.push_back({"guests below 0", type, set("guests", guests), "就餐人数无效"});
        // 1000 is the first count past the limit. The largest unsigned 64-bit value would become
        // -1 in a signed one, so expecting the upper-limit message also shows that it did not
        // wrap.
        for (Json guests : {Json(1000), Json(1'000'000), Json(1e30),
                            Json(std::numeric_limits<std::int64_t>::max()),
                            Json(std::numeric_limits<std::uint64_t>::max())})
            cases.push_back(
                {"guests above 999", type, set("guests", guests), "就餐人数超过上限 999 人"});
    }
    // "cash" is accepted in the valid body, so "CASH" and "Cash" show that the comparison is
    // case-sensitive.
    for (Json method :
         {Json(nullptr), Json(7), Json(""), Json("CASH"), Json("Cash"), Json("cheque")})
        cases.push_back({"payMethod", 2007, settleWith(method), "支付方式无效"});
    cases.push_back({"payMethod left out", 2007,
                     [](Json &f) {
                         f["actionData"].erase("payMethod");
                         f["actionData"]["receivedCents"] = 0;
                     },
                     "支付方式无效"});
    cases.push_back({"receivedCents left out", 2007, erase("receivedCents"), "实收金额无效"});
    cases.push_back({"receivedCents null", 2007, set("receivedCents", nullptr), "实收金额无效"});
    cases.push_back({"receivedCents text", 2007, set("receivedCents", "5000"), "实收金额无效"});
    cases.push_back({"payableCents left out", 2007, erase("payableCents"), "应收金额无效"});
    cases.push_back({"payableCents null", 2007, set("payableCents", nullptr), "应收金额无效"});
    cases.push_back({"payableCents text", 2007, set("payableCents", "1850"), "应收金额无效"});
    // A number outside the range gets a different message from a missing value or text, and -1
    // counts as out of range. Only one amount is spoilt at a time, so the message must name the
    // right one.
    for (Json beyond : {Json(1e300), Json(-1), Json(1'000'000'000'000'000),
                        Json(std::numeric_limits<std::uint64_t>::max())}) {
        cases.push_back({"payableCents out of range", 2007, set("payableCents", beyond),
                         "应收金额超出范围"});
        cases.push_back({"receivedCents out of range", 2007, set("receivedCents", beyond),
                         "实收金额超出范围"});
    }

    // Reads the host's database directly, so the check on written rows does not depend on what the
    // host says in its reply.
    Database &db = posDbHandle(*host.database);
    // Marks where the opening's frames end; the search for pushes further down starts here, as the
    // opening had a push of its own.
    const std::size_t heardBeforeCases = peer.frames.size();
    for (const Case &c : cases) {
        Json frame = actionFrame(sequence++, c.actionType, valid.at(c.actionType));
        c.change(frame);
        // Dumped anew for each case, so a stray row is blamed on the case that wrote it and not on
        // all that follow.
        const std::string before = writtenRows(db);
        const std::size_t heard = peer.frames.size();
        const Json reply = exchange(frame);
        const std::string label =
            std::to_string(c.actionType) + " " + c.what + ": " + dumpJson(frame["actionData"]);
        const std::string message = reply.value("message", std::string());
        // The defaults of 0 differ from the expected 141 and -1, so a reply lacking either field
        // fails too.
        EXPECT_EQ(reply.value("command", 0), 141) << label;
        EXPECT_EQ(reply.value("code", 0), -1) << label;
        // Only the end is compared, since the host may put a prefix before its words, as in "Bad
        // state: 桌台未开台或已清台".
        if (c.message) {
            EXPECT_TRUE(message.ends_with(c.message)) << label << " -> " << message;
        }
        // Compared inside EXPECT_TRUE, so a failure prints the case's label instead of two full
        // dumps.
        EXPECT_TRUE(writtenRows(db) == before) << label << ": rows were written";
        // A push follows the reply of an action that was taken.
        if (reply.value("code", 0) == 0)
            peer.waitFrames(heard + 2);
    }

    // A listing names no cashier: it is answered without one.
    Json listing = actionFrame(sequence++, 3010, Json::object());
    listing.erase("cashierUid");
    listing.erase("requestId");
    const Json listed = exchange(listing);
    EXPECT_EQ(listed["code"], 0) << dumpJson(listed);
    // The listing's reply comes after whatever the host sent before it: no refusal was pushed.
    EXPECT_TRUE(std::none_of(peer.frames.begin() + static_cast<std::ptrdiff_t>(heardBeforeCases),
                             peer.frames.end(),
                             [](const Json &f) { return f.value("command", 0) == 200; }));
    // The one ticket is table 5. A refused 1001 or 2009 that had still opened table 8 or 9 would
    // raise the count.
    EXPECT_EQ(listed["data"]["tickets"].size(), 1u) << dumpJson(listed);

    // The same requests as they should be are taken: the table was there all along.
    const Json settled = exchange(actionFrame(sequence++, 2007, valid.at(2007)));
    EXPECT_EQ(settled["code"], 0) << dumpJson(settled);
}

} // namespace
