/*
 * Drives PushLogApplier against a test store database and checks both the result it returns and
 * the rows it leaves behind. Each entry is a kind, an action and a JSON body; the tests send it
 * through small helpers and then read the tables with plain SQL. The last test instead adds a
 * whole store, renders what the floor, menu, staff and kitchen readers see as text, and compares
 * that text after each careless edit. Three endings are kept apart throughout: a done or skipped
 * result, a failed result carrying a message, and a raised exception. Many steps build on the rows
 * left by earlier ones, so their order within a test matters.
 */
#include "station/account/PushLogApplier.h"
#include "station/session/StaffPassword.h"
#include "station/core/Errors.h"
#include "station/core/StoreReaders.h"
#include "station/printing/PrintDataReader.h"

#include "tests/account/StoreTestDatabase.h"

#include <gtest/gtest.h>

using namespace station;

namespace station {

// GoogleTest finds this printer by argument-dependent lookup, so it has to live in the same
// namespace as PushApplyResult. Without it a failed comparison would not show the result in
// readable form. A refused entry prints as "failure: " followed by its message, and an applied one
// without a message prints as "success, applied".
void PrintTo(const PushApplyResult &result, std::ostream *os)
{
    *os << (result.success ? "success" : "failure") << (result.applied ? ", applied" : "")
        << (result.message ? ": " + result.message->toStdString() : std::string());
}

} // namespace station

namespace {

// Reads the first column of the first row as an integer. An absent value becomes -1, so it cannot
// be mistaken for a genuine count or order of 0.
std::int64_t countOf(Database &db, const std::string &sql)
{
    Statement st = db.prepare(sql);
    st.step();
    return st.int64At(0).value_or(-1);
}

// Reads the first column of the first row with its stored type, so a comparison tells the integer
// 1 from the text "1". A query that finds nothing gives the text "<no row>", which keeps a missing
// row apart from a row whose column is NULL.
SqlValue valueOf(Database &db, const std::string &sql)
{
    Statement st = db.prepare(sql);
    if (!st.step())
        return SqlValue(QStringLiteral("<no row>"));
    return st.valueAt(0);
}

// Serialises a JSON value to the text form the applier takes, for tests that need to send or alter
// the body as text.
QString body(const Json &json)
{
    return fromStd(dumpJson(json));
}

} // namespace

// GoogleTest builds a new fixture for each test, so rows, triggers and a closed database in one
// test do not reach the next.
class PushLogApplierTest : public ::testing::Test
{
protected:
    // Takes kind, action, body, while applyPushLogEntry takes body, action, kind. The text is
    // passed on untouched, so a test can send something that is not JSON at all.
    PushApplyResult apply(const char *kind, const char *action, const QString &text)
    {
        return applier.applyPushLogEntry(text, QString::fromLatin1(action),
                                         QString::fromLatin1(kind));
    }
    PushApplyResult apply(const char *kind, const char *action, const Json &json)
    {
        return apply(kind, action, body(json));
    }
    // The text form of the failure an entry raises, or "" when it raises none.
    std::string failureOf(const char *kind, const char *action, const QString &text)
    {
        try {
            // The returned result is dropped on purpose of the helper: an entry refused with a
            // failed result also gives "" here. Use this for failures that are thrown, and compare
            // the result of apply for those that are returned.
            apply(kind, action, text);
        } catch (const std::exception &e) {
            return errorText(e);
        }
        return {};
    }

    // Must stay the first member. Members are initialised in the order they are declared, and both
    // the db reference and the applier are made from the store.
    test::StoreTestDatabase store;
    Database &db = store.db();
    PushLogApplier applier{store.database};
};

// Matching is by exact kind and action together. The kind is case-sensitive, since "goods_sku" is
// skipped although GOODS_SKU with ADD is handled, and SHOP is skipped for DELETE although it takes
// ADD and EDIT.
TEST_F(PushLogApplierTest, KindsAndActionsItDoesNotHandleAreSkippedWithoutReadingTheBody)
{
    struct Row
    {
        const char *kind;
        const char *action;
    };
    for (const Row &row : std::vector<Row>{{"goods_sku", "ADD"},
                                           {"SHOP", "DELETE"},
                                           {"RESTAURANT_TABLE", "DELETE"},
                                           {"RESTAURANT_AREA", "SYNC"},
                                           {"GOODS_SKU", "DELETE_ALL"},
                                           {"CLERK", "SYNC"},
                                           {"MEMBER", "ADD"}}) {
        // This body would raise a format failure if it were parsed, so a normal result shows that
        // the kind and action are judged first.
        const PushApplyResult result =
            apply(row.kind, row.action, QStringLiteral("not json at all"));
        // A skipped entry counts as a success that was not applied. Only the applied flag and the
        // message tell it from one that was written.
        EXPECT_TRUE(result.success) << row.kind << "/" << row.action;
        EXPECT_FALSE(result.applied);
        EXPECT_EQ(result.message,
                  QStringLiteral("客户端未处理 %1/%2，已跳过").arg(row.kind, row.action));
    }
}

// An unreadable body raises an exception instead of returning a failed result. The bodies carry a
// recognisable marker where a password could stand, to show that the failure text never repeats
// what was sent.
TEST_F(PushLogApplierTest, BodyFailuresNameTheFieldAndNeverQuoteTheText)
{
    struct Row
    {
        const char *kind;
        const char *action;
        QString body;
        std::string failure;
    };
    // The rows fail at different depths. The first object lacks its closing brace, the second is
    // valid JSON but an array, the third is bare text, and the fourth is a valid object whose
    // syncBody string is itself broken JSON, so only that row names syncBody in its failure.
    const std::vector<Row> rows = {
        {"CLERK", "ADD", QStringLiteral(R"({"clerkId": 5, "password2": "hunter2-secret")"),
         "FormatException: 推送 body 不是合法的 JSON"},
        {"CLERK", "EDIT", QStringLiteral(R"(["hunter2-secret"])"),
         "FormatException: 推送 body 不是 JSON 对象"},
        {"GOODS_SKU", "ADD", QStringLiteral("hunter2-secret"),
         "FormatException: 推送 body 不是合法的 JSON"},
        {"SHOP_CATEGORY", "ADD",
         body(Json{{"cId", 1}, {"shopCatName", "热菜"}, {"syncBody", "{hunter2-secret"}}),
         "FormatException: 推送 body 的 syncBody 不是合法的 JSON"},
    };
    for (const Row &row : rows) {
        const std::string failure = failureOf(row.kind, row.action, row.body);
        EXPECT_EQ(failure, row.failure) << row.kind << "/" << row.action;
        // Checked apart from the exact text above, so it still guards the marker if the expected
        // wording is changed.
        EXPECT_EQ(failure.find("hunter2"), std::string::npos);
    }
    // The clerk and category entries must fail before anything is written, so both tables stay
    // empty.
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM cashier"), 0);
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM category"), 0);
}

TEST_F(PushLogApplierTest, GoodsAddInsertsTheWholeRowAndEditKeepsFlagsItDoesNotCarry)
{
    // The body mixes the forms a push may take: isGift is a number, while is_print_tag is spelled
    // with underscores and carries the text "1". Both have to end up as the integer 1.
    const Json add = {{"cId", 700},
                      {"skuId", "sku-700"},
                      {"sellerId", 880001},
                      {"goodsName", "<b>宫保鸡丁</b>"},
                      {"goodsNameEs", "Pollo"},
                      {"sn", "8400"},
                      {"price", 12.5},
                      {"quantity", 9},
                      {"cCategoryUId", 11},
                      {"tax", 10},
                      {"printer", "P1"},
                      {"isGift", 1},
                      {"is_print_tag", "1"},
                      {"tagContent", "辣"}};
    ASSERT_EQ(apply("GOODS_SKU", "ADD", add), PushApplyResult::done());
    Statement row = db.prepare(
        "SELECT name, s_id, userId, sellPrice, sellPrice2, customerPrice, stock, categoryUId, tax, "
        "printer, isGift, isPrintTag, tagContent, attribute1, isPoint, enable, barcode, "
        "FullBarcode, "
        "buyPrice FROM product WHERE uId = 700");
    // The checks below read columns of the current row, so the test has to stop here if the insert
    // left none.
    ASSERT_TRUE(row.step());
    // Only the bracket characters go, not the whole tag: "<b>宫保鸡丁</b>" loses its four brackets and
    // keeps the letters b and /b.
    EXPECT_EQ(row.text("name"), QStringLiteral("b宫保鸡丁/b"))
        << "angle brackets are removed before decoding";
    EXPECT_EQ(row.text("s_id"), QStringLiteral("sku-700"));
    EXPECT_EQ(row.int64("userId"), 880001);
    EXPECT_DOUBLE_EQ(*row.real("sellPrice"), 12.5);
    // One pushed price fills three columns: 12.5 is stored as sellPrice, sellPrice2 and
    // customerPrice alike.
    EXPECT_DOUBLE_EQ(*row.real("sellPrice2"), 12.5);
    EXPECT_DOUBLE_EQ(*row.real("customerPrice"), 12.5);
    EXPECT_EQ(row.int64("stock"), 9);
    EXPECT_EQ(row.int64("categoryUId"), 11);
    EXPECT_EQ(row.int64("tax"), 10);
    EXPECT_EQ(row.text("printer"), QStringLiteral("P1"));
    EXPECT_EQ(row.int64("isGift"), 1);
    EXPECT_EQ(row.int64("isPrintTag"), 1);
    EXPECT_EQ(row.text("tagContent"), QStringLiteral("辣"));
    // From here on most values were not in the body and are the defaults of a new row: attribute1
    // "n", isPoint 1, enable 1 and a buyPrice of 0. FullBarcode is the exception, as it is taken
    // from sn.
    EXPECT_EQ(row.text("attribute1"), QStringLiteral("n"));
    EXPECT_EQ(row.int64("isPoint"), 1);
    EXPECT_EQ(row.int64("enable"), 1);
    EXPECT_EQ(row.text("FullBarcode"), QStringLiteral("8400"));
    EXPECT_DOUBLE_EQ(*row.real("buyPrice"), 0.0);

    // An edit without the flag keys keeps them; tag_content null empties the tag.
    ASSERT_EQ(apply("GOODS_SKU", "EDIT",
                    Json{{"cId", 700},
                         {"skuId", "sku-700"},
                         {"goodsName", "宫保"},
                         {"price", 13},
                         {"tag_content", nullptr}}),
              PushApplyResult::done());
    // The edit carried neither flag. Had a missing key been read as 0, a routine price change
    // would have cleared both of them.
    EXPECT_EQ(valueOf(db, "SELECT isGift FROM product WHERE uId = 700"), SqlValue(std::int64_t(1)));
    EXPECT_EQ(valueOf(db, "SELECT isPrintTag FROM product WHERE uId = 700"),
              SqlValue(std::int64_t(1)));
    EXPECT_EQ(valueOf(db, "SELECT tagContent FROM product WHERE uId = 700"), SqlValue(QString()));
    EXPECT_EQ(valueOf(db, "SELECT name FROM product WHERE uId = 700"),
              SqlValue(QStringLiteral("宫保")));
    // Still one row: the edit found the product by its cId and changed it instead of adding a
    // second one.
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM product"), 1);

    // Pairs a flag as it is pushed with the integer that must be stored for it. The value is a
    // Json because its type decides the outcome as much as its content does.
    struct Flag
    {
        Json value;
        std::int64_t stored;
    };
    // Text and real booleans are read differently: the text "1" gives 1 but the text "true" gives
    // 0, while the boolean true gives 1. A fractional number such as 2.7 is stored as 1, not as 2.
    for (const Flag &flag :
         std::vector<Flag>{{"1", 1}, {"true", 0}, {true, 1}, {0.0, 0}, {2.7, 1}, {"0", 0}}) {
        // SYNC on a stored product updates it as EDIT does. The flag is spelled isPrintTag here
        // and is_print_tag in the first entry, so both spellings have to be read.
        ASSERT_TRUE(apply("GOODS_SKU", "SYNC",
                          Json{{"cId", 700}, {"goodsName", "宫保"}, {"isPrintTag", flag.value}})
                        .success);
        EXPECT_EQ(valueOf(db, "SELECT isPrintTag FROM product WHERE uId = 700"),
                  SqlValue(flag.stored))
            << dumpJson(flag.value);
    }
}

TEST_F(PushLogApplierTest, StockChangesNeedTheProductAndDeletesOfWhatIsGoneAreDone)
{
    db.exec("INSERT INTO product (uId, s_id, name, stock) VALUES (700, 'sku-700', 'dish', 50)");
    // Despite the action's name, quantity is the new stock and not the amount to take off: 50 with
    // a quantity of 3 leaves 3, not 47. Applying the same entry twice therefore does no harm.
    EXPECT_EQ(apply("GOODS_SKU", "REDUCE_STOCK", Json{{"cId", 700}, {"quantity", 3}}),
              PushApplyResult::done());
    EXPECT_EQ(countOf(db, "SELECT stock FROM product WHERE uId = 700"), 3);

    // There is no row to set the stock on, so the entry returns a failure that names the product
    // id. Unlike a DELETE, a stock change cannot count as done when its product is missing.
    EXPECT_EQ(apply("GOODS_SKU", "REDUCE_STOCK", Json{{"cId", 701}, {"quantity", 3}}),
              PushApplyResult::failed(QStringLiteral("客户端商品不存在[701]")));
    // A DELETE without any key is done as well. The key that names a product here is skuId,
    // whereas the stock changes above go by cId.
    EXPECT_EQ(apply("GOODS_SKU", "DELETE", Json::object()), PushApplyResult::done());
    EXPECT_EQ(apply("GOODS_SKU", "DELETE", Json{{"skuId", "sku-700"}}), PushApplyResult::done());
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM product"), 0);
    // A delete offered again (its callback was lost) finds the row gone: that is what it asked.
    EXPECT_EQ(apply("GOODS_SKU", "DELETE", Json{{"skuId", "sku-700"}}), PushApplyResult::done());
    // The same holds for kinds whose row was never there in the first place: no row left to delete
    // is the state that was asked for.
    EXPECT_EQ(apply("SHOP_CATEGORY", "DELETE", Json{{"cId", 12}}), PushApplyResult::done());
    EXPECT_EQ(apply("USER_PRINTER", "DELETE", Json{{"userPrinterId", 9}}), PushApplyResult::done());
}

// The order comes from sort directly, but the printer is inside syncBody, which is JSON text held
// as a string within the JSON body and has to be parsed a second time.
TEST_F(PushLogApplierTest, CategoriesTakeTheirOrderAndPrinterFromTheBody)
{
    struct Row
    {
        Json body;
        std::int64_t order;
        SqlValue printer;
    };
    // A sort may be a number or text, so 2 gives order 2 and "3" gives order 3. Without a sort the
    // order is 0, and without a syncBody, or with one that names no printer, the printer column
    // stays NULL.
    const std::vector<Row> rows = {
        {{{"sort", 2}, {"syncBody", R"({"printer": "P1"})"}}, 2, QStringLiteral("P1")},
        {{{"sort", "3"}, {"syncBody", R"({"other": 1})"}}, 3, nullptr},
        {{{"sort", "7"}}, 7, nullptr},
        {Json::object(), 0, nullptr},
    };
    std::int64_t id = 10;
    // Taken by value because the id and the name are filled into each body before it is sent. The
    // ids run from 11 to 14, which is why the edit and the deletes below can use 11.
    for (Row row : rows) {
        row.body["cId"] = ++id;
        row.body["shopCatName"] = "热菜";
        ASSERT_EQ(apply("SHOP_CATEGORY", "ADD", row.body), PushApplyResult::done())
            << dumpJson(row.body);
        EXPECT_EQ(
            countOf(db, "SELECT categoryOrder FROM category WHERE uId = " + std::to_string(id)),
            row.order)
            << dumpJson(row.body);
        EXPECT_EQ(valueOf(db, "SELECT printer FROM category WHERE uId = " + std::to_string(id)),
                  row.printer)
            << dumpJson(row.body);
    }
    // None of the bodies carried a seller or a parent, so both columns must be 0 in all four rows.
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM category WHERE userId = 0 AND parentId = 0"), 4)
        << "pushed categories are shared by every merchant";

    ASSERT_TRUE(
        apply("SHOP_CATEGORY", "EDIT", Json{{"cId", 11}, {"shopCatName", "凉菜"}, {"sort", 1}})
            .success);
    EXPECT_EQ(valueOf(db, "SELECT name FROM category WHERE uId = 11"),
              SqlValue(QStringLiteral("凉菜")));
    EXPECT_EQ(apply("SHOP_CATEGORY", "DELETE", Json{{"cId", 11}}), PushApplyResult::done());
    // The repeated delete is done too and must not touch the neighbours: of the four categories,
    // three remain.
    EXPECT_EQ(apply("SHOP_CATEGORY", "DELETE", Json{{"cId", 11}}), PushApplyResult::done());
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM category"), 3);
}

// An edit writes every field it carries (a table moved to another area is in that area) and
// keeps what it leaves out, its label included; one that would blank the label is refused and
// writes nothing.
TEST_F(PushLogApplierTest, AreasAndTablesAreInsertedThenEditedFieldByFieldAndDeletedAllAtOnce)
{
    ASSERT_TRUE(apply("RESTAURANT_AREA", "ADD",
                      Json{{"cUid", 301}, {"areaName", "大厅"}, {"sellerId", 880001}, {"areaType", "1"}})
                    .success);
    ASSERT_TRUE(apply("RESTAURANT_AREA", "EDIT",
                      Json{{"cUid", 301}, {"areaName", "二楼"}, {"seatingFeeName", "茶位费"}})
                    .success);
    // In SQL, joining with || gives NULL as soon as one part is NULL, so this single comparison
    // also shows that no column was emptied. The seller and the area type come from the ADD, the
    // name and the fee name from the EDIT.
    EXPECT_EQ(valueOf(db, "SELECT name || '/' || userId || '/' || areaType || '/' || seatingFeeName "
                          "FROM restaurantArea"),
              SqlValue(QStringLiteral("二楼/880001/1/茶位费")));

    const Json table = {{"cUid", 4013},       {"cAreaUid", 301}, {"tableNumber", "A1"},
                        {"tableName", "A1"},  {"status", 1},     {"tableOrder", 3},
                        {"seatingQuantity", 6}};
    ASSERT_TRUE(apply("RESTAURANT_TABLE", "ADD", table).success);
    // Joins the table's columns into one text so that each edit below can be checked whole,
    // including the fields it should have left alone.
    const char *row = "SELECT restaurantAreaUId || '/' || number || '/' || name || '/' || enable || '/' "
                      "|| tableOrder || '/' || seatingQuantity FROM restaurantTable WHERE uId = 4013";
    // One edit of the same table: what it tries, the body sent, the result expected and the joined
    // row that must be stored afterwards.
    struct Edit
    {
        const char *what;
        Json body;
        PushApplyResult result;
        const char *stored;
    };
    // The edits run in order on one row, so each expected text starts from the one before. The
    // blank number is refused as a whole: its new area 303 is not written either and the row still
    // reads 301/B9. The last edit then moves the table to 303 and keeps B9 and its name.
    const std::vector<Edit> edits = {
        {"moved to another area and renamed",
         {{"cUid", 4013}, {"cAreaUid", 303}, {"tableName", "包间"}},
         PushApplyResult::done(),
         "303/A1/包间/1/3/6"},
        {"every field",
         {{"cUid", 4013},
          {"cAreaUid", 301},
          {"tableNumber", "B9"},
          {"tableName", "大包间"},
          {"status", 0},
          {"tableOrder", 7},
          {"seatingQuantity", 10}},
         PushApplyResult::done(),
         "301/B9/大包间/0/7/10"},
        {"a blank number",
         {{"cUid", 4013}, {"cAreaUid", 303}, {"tableNumber", " "}, {"tableName", "包间"}},
         PushApplyResult::failed(QStringLiteral("推送字段 tableNumber 的值不合法")),
         "301/B9/大包间/0/7/10"},
        {"moved, its number and name left out",
         {{"cUid", 4013}, {"cAreaUid", 303}},
         PushApplyResult::done(),
         "303/B9/大包间/0/7/10"},
    };
    for (const Edit &edit : edits) {
        EXPECT_EQ(apply("RESTAURANT_TABLE", "EDIT", edit.body), edit.result) << edit.what;
        EXPECT_EQ(valueOf(db, row), SqlValue(QString::fromUtf8(edit.stored))) << edit.what;
    }

    // DELETE_ALL needs nothing from its body, so text that is not JSON is still done, whereas the
    // handled kinds that read their body would raise a failure for it.
    EXPECT_EQ(apply("RESTAURANT_TABLE", "DELETE_ALL", QStringLiteral("ignored")),
              PushApplyResult::done());
    EXPECT_EQ(apply("RESTAURANT_AREA", "DELETE_ALL", QStringLiteral("ignored")),
              PushApplyResult::done());
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM restaurantTable"), 0);
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM restaurantArea"), 0);
}

// A printer's pushed type and sort go into a list of rules kept as JSON in one column, not into
// the columns of the same names. Shop settings are written one by one, and a value that counts as
// unset leaves the stored setting alone.
TEST_F(PushLogApplierTest, PrintersCarryTheirRuleListAndShopSettingsOnlyValuesThatAreSet)
{
    ASSERT_TRUE(apply("USER_PRINTER", "ADD",
                      Json{{"userPrinterId", 9},
                           {"printerName", "厨房"},
                           {"printType", 2},
                           {"printSort", 1},
                           {"sellerId", 7}})
                    .success);
    Statement printer = db.prepare("SELECT name, printType, printSort, orderPrintTypeRule, userId "
                                   "FROM userPrinterEx WHERE uid = 9");
    ASSERT_TRUE(printer.step());
    EXPECT_EQ(printer.text("name"), QStringLiteral("厨房"));
    // The body said printType 2 and printSort 1, yet both columns hold 0. The pushed values appear
    // in the last rule below.
    EXPECT_EQ(printer.int64("printType"), 0);
    EXPECT_EQ(printer.int64("printSort"), 0);
    EXPECT_EQ(printer.int64("userId"), 7);
    const Json rules = parseJson(printer.text("orderPrintTypeRule")->toStdString());
    // Stops the test if the size is wrong, because the checks below index up to the eighth rule.
    ASSERT_EQ(rules.size(), 8u);
    EXPECT_EQ(rules[0], (Json{{"orderType", "1"}, {"printType", 0}, {"printSort", 0}}));
    // Only the rule for order type "8" is expected to show the pushed type 2 and sort 1, with
    // visible set. The first rule has 0 for both and no visible key, and as whole objects are
    // compared, an extra key would fail.
    EXPECT_EQ(rules[7],
              (Json{{"orderType", "8"}, {"printType", 2}, {"visible", true}, {"printSort", 1}}));
    // An edit writes the seller it carries and keeps the one stored when it carries none.
    ASSERT_TRUE(apply("USER_PRINTER", "EDIT",
                      Json{{"userPrinterId", 9}, {"printerName", "热菜"}, {"sellerId", 8}})
                    .success);
    EXPECT_EQ(valueOf(db, "SELECT name || '/' || userId FROM userPrinterEx WHERE uid = 9"),
              SqlValue(QStringLiteral("热菜/8")));
    ASSERT_TRUE(apply("USER_PRINTER", "EDIT", Json{{"userPrinterId", 9}, {"printerName", "冷菜"}}).success);
    EXPECT_EQ(valueOf(db, "SELECT name || '/' || userId FROM userPrinterEx WHERE uid = 9"),
              SqlValue(QStringLiteral("冷菜/8")));
    EXPECT_TRUE(apply("USER_PRINTER", "DELETE", Json{{"userPrinterId", 9}}).success);
    EXPECT_EQ(apply("USER_PRINTER", "DELETE", Json{{"userPrinterId", 9}}), PushApplyResult::done());

    // Puts the row there first, so that a setting left alone reads "before" instead of being
    // absent.
    db.exec("INSERT INTO systemSetting (id, value) VALUES ('mergeProductKitchenPrint', 'before')");
    struct Row
    {
        Json value;
        QString stored;
    };
    // The number 0, false, empty text and null all count as unset and keep "before". Other values
    // are stored as text in the form they were sent, so 1 gives "1" but 1.0 gives "1.0".
    for (const Row &row : std::vector<Row>{{0, QStringLiteral("before")},
                                           {false, QStringLiteral("before")},
                                           {"", QStringLiteral("before")},
                                           {nullptr, QStringLiteral("before")},
                                           {1, QStringLiteral("1")},
                                           {1.0, QStringLiteral("1.0")},
                                           {2.5, QStringLiteral("2.5")},
                                           {true, QStringLiteral("true")}}) {
        // Resets the value for each row. Otherwise the text written by one case would still be
        // there for the next and an unset value could not be recognised.
        db.exec("UPDATE systemSetting SET value = 'before' WHERE id = 'mergeProductKitchenPrint'");
        ASSERT_EQ(apply("SHOP", "EDIT", Json{{"mergeProductKitchenPrint", row.value}}),
                  PushApplyResult::done());
        EXPECT_EQ(
            valueOf(db, "SELECT value FROM systemSetting WHERE id = 'mergeProductKitchenPrint'"),
            SqlValue(row.stored))
            << dumpJson(row.value);
    }
    // The pushed key starts with a small k and the stored id with a capital K. An array is stored
    // as its compact JSON text, here "[1,2]".
    ASSERT_TRUE(apply("SHOP", "ADD", Json{{"kitchenPrintItems", Json::array({1, 2})}}).success);
    EXPECT_EQ(valueOf(db, "SELECT value FROM systemSetting WHERE id = 'KitchenPrintItems'"),
              SqlValue(QStringLiteral("[1,2]")));
}

TEST_F(PushLogApplierTest, ClerksAreReplacedWholeWithAHashedPasswordAndTheirRights)
{
    // The mobile number becomes the job number, and userState 0 becomes enable 1. A roleMenus item
    // may hold several ids parted by commas, so "1,2" and "3" make three rights.
    const Json clerk = {{"clerkId", 31},
                        {"shopId", 880001},
                        {"mobile", "013"},
                        {"nickname", "小王"},
                        {"password2", "8642"},
                        {"userState", 0},
                        {"roleMenus", Json::array({"1,2", "3"})}};
    ASSERT_EQ(apply("CLERK", "ADD", clerk), PushApplyResult::done());
    Statement row = db.prepare(
        "SELECT userId, jobNumber, name, password, tel, enable FROM cashier WHERE uId = 31");
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.int64("userId"), 880001);
    EXPECT_EQ(row.text("jobNumber"), QStringLiteral("013"));
    EXPECT_EQ(row.int64("enable"), 1);
    const QString stored = row.text("password").value_or(QString());
    EXPECT_TRUE(isHashedStaffPassword(stored)) << "never the password as pushed";
    // The stored text is not the PIN, so the match has to be made by verifying the PIN against it
    // and not by comparing the two.
    EXPECT_TRUE(verifyStaffPassword(QStringLiteral("8642"), stored));
    // The inner query puts the rights in the order of their row ids before they are joined, so the
    // text follows the order in which they were inserted.
    EXPECT_EQ(valueOf(db, "SELECT group_concat(authUId, '|') FROM (SELECT authUId FROM cashierAuth "
                          "WHERE cashierUId = 31 "
                          "ORDER BY id)"),
              SqlValue(QStringLiteral("1|2|3")));

    struct State
    {
        Json userState;
        std::int64_t enable;
    };
    // Only state 0 switches a cashier on, whether it comes as a number or as text: "0" gives
    // enable 1, while 1 and "2" give 0.
    for (const State &s : std::vector<State>{{"0", 1}, {1, 0}, {"2", 0}}) {
        Json edit = clerk;
        edit["userState"] = s.userState;
        edit["roleMenus"] = Json::array({"4"});
        ASSERT_TRUE(apply("CLERK", "EDIT", edit).success);
        EXPECT_EQ(countOf(db, "SELECT enable FROM cashier WHERE uId = 31"), s.enable)
            << dumpJson(s.userState);
        // Each edit sends the single right "4". A count of 1 shows that the three earlier rights
        // were replaced and that repeated edits do not pile up.
        EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM cashierAuth WHERE cashierUId = 31"), 1);
    }

    // A failing right leaves the clerk as it was, rights included.
    db.exec("CREATE TRIGGER no_rights BEFORE INSERT ON cashierAuth BEGIN SELECT RAISE(ABORT, "
            "'rights refused'); END");
    Json renamed = clerk;
    renamed["nickname"] = "老王";
    // The trigger makes the insert of a right fail, and its own message must come through in the
    // exception. ABORT undoes only the statement that failed, so the clerk's earlier changes have
    // to be undone by the transaction around them.
    EXPECT_NE(failureOf("CLERK", "EDIT", body(renamed)).find("rights refused"), std::string::npos);
    // The new name and the removal of the old right belong to the same entry as the refused
    // insert, so both must be gone: the name is still 小王 and one right is left.
    EXPECT_EQ(valueOf(db, "SELECT name FROM cashier WHERE uId = 31"),
              SqlValue(QStringLiteral("小王")));
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM cashierAuth WHERE cashierUId = 31"), 1);
    // The trigger must go before the final ADD, whose body carries rights that have to be
    // inserted.
    db.exec("DROP TRIGGER no_rights");

    EXPECT_EQ(apply("CLERK", "DELETE", Json{{"clerkId", 31}}), PushApplyResult::done());
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM cashier"), 0);
    // Deleting the clerk takes its rights along, so none are left under an id that a later clerk
    // may be given again, as the ADD below does.
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM cashierAuth"), 0);
    EXPECT_EQ(apply("CLERK", "DELETE", Json{{"clerkId", 31}}), PushApplyResult::done());

    // A new cashier without a state is switched off.
    Json stateless = clerk;
    stateless.erase("userState");
    ASSERT_EQ(apply("CLERK", "ADD", stateless), PushApplyResult::done());
    EXPECT_EQ(countOf(db, "SELECT enable FROM cashier WHERE uId = 31"), 0);
}

// A readable body with one bad value is refused with a failed result that names the field, not
// with an exception, and none of its good fields are written.
TEST_F(PushLogApplierTest, ValuesOfTheWrongTypeOrRangeRefuseTheEntryAndWriteNothing)
{
    // These rows are the witnesses: table 401 and product 700 must read the same after all the
    // refusals. The table entries use id 402, so a row wrongly inserted would raise the count to
    // 2.
    db.exec("INSERT INTO restaurantTable (uId, restaurantAreaUId, number, name, enable, "
            "seatingQuantity) VALUES (401, 301, 'A1', 'A1', 1, 4)");
    db.exec("INSERT INTO product (uId, s_id, userId, name, sellPrice) VALUES (700, 'sku-700', "
            "880001, 'dish', 9.5)");
    // The goods and table bases are valid by themselves, so the one field replaced in each case
    // must be the reason for the refusal.
    const Json goods = {{"cId", 700}, {"skuId", "sku-700"}, {"goodsName", "dish"}, {"price", 9.5}};
    const Json table = {{"cUid", 402}, {"cAreaUid", 301}, {"tableNumber", "A2"}, {"status", 1}};
    // One refused entry: a base body, the field to spoil and the bad value put into it. The same
    // field name is expected in the failure message.
    struct Row
    {
        const char *kind;
        Json base;
        const char *field;
        Json value;
    };
    // The cases cover wrong types, values out of range and fractions where a whole number is
    // needed, such as 2.5 seats or a clerk id of 3.5. A price of 1000000, a negative price and a
    // tax of 150 are numbers but out of range, and a name of 201 characters is one too long.
    const std::vector<Row> rows = {
        {"GOODS_SKU", goods, "price", "abc"},
        {"GOODS_SKU", goods, "price", 1e308},
        {"GOODS_SKU", goods, "price", 1000000.0},
        {"GOODS_SKU", goods, "price", -1},
        {"GOODS_SKU", goods, "cost", Json::array({1})},
        {"GOODS_SKU", goods, "cId", "seven"},
        {"GOODS_SKU", goods, "goodsName", Json{{"zh", "菜"}}},
        {"GOODS_SKU", goods, "goodsName", std::string(201, 'x')},
        {"GOODS_SKU", goods, "tax", 150},
        {"RESTAURANT_TABLE", table, "seatingQuantity", "many"},
        {"RESTAURANT_TABLE", table, "seatingQuantity", 2.5},
        {"RESTAURANT_TABLE", table, "seatingQuantity", nullptr},
        {"RESTAURANT_TABLE", table, "tableOrder", "first"},
        {"RESTAURANT_TABLE", table, "cAreaUid", Json::object()},
        {"SHOP_CATEGORY", Json{{"cId", 12}, {"shopCatName", "凉菜"}}, "parentId", "top"},
        {"RESTAURANT_AREA", Json{{"cUid", 302}, {"areaName", "露台"}}, "areaName", Json::array()},
        {"USER_PRINTER", Json{{"userPrinterId", 9}}, "printType", "kitchen"},
        {"CLERK", Json{{"clerkId", 31}, {"mobile", "031"}}, "clerkId", 3.5},
    };
    for (const Row &row : rows) {
        // Works on a copy, so a spoiled field does not carry over to the next case that shares the
        // base.
        Json entry = row.base;
        entry[row.field] = row.value;
        EXPECT_EQ(apply(row.kind, "ADD", entry),
                  PushApplyResult::failed(
                      QStringLiteral("推送字段 %1 的值不合法").arg(QString::fromLatin1(row.field))))
            << row.kind << " " << dumpJson(entry);
    }
    EXPECT_EQ(valueOf(db, "SELECT sellPrice FROM product WHERE uId = 700"), SqlValue(9.5));
    // The one table left is the row inserted at the start of the test.
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM restaurantTable"), 1);
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM category"), 0);
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM restaurantArea"), 0);
    EXPECT_EQ(countOf(db, "SELECT COUNT(*) FROM cashier"), 0);

    // Numbers sent as text are accepted, and so are blank values of what a row may be without,
    // which take their default.
    Json asText = goods;
    asText["price"] = "12.50";
    // Exactly 200 characters is still accepted, the other side of the 201 refused above.
    asText["goodsName"] = std::string(200, 'x');
    EXPECT_EQ(apply("GOODS_SKU", "EDIT", asText), PushApplyResult::done());
    EXPECT_EQ(valueOf(db, "SELECT sellPrice FROM product WHERE uId = 700"), SqlValue(12.5));
    Json blankStock = goods;
    // Moves to an id that is not stored yet, so the blank quantity meets a new row, which also has
    // to bring its own seller. The stock then takes its default of 0.
    blankStock["cId"] = 701;
    blankStock["sellerId"] = 880001;
    blankStock["quantity"] = "";
    EXPECT_EQ(apply("GOODS_SKU", "ADD", blankStock), PushApplyResult::done());
    EXPECT_EQ(valueOf(db, "SELECT stock FROM product WHERE uId = 701"), SqlValue(std::int64_t(0)));
    Json seats = table;
    seats["seatingQuantity"] = "6";
    EXPECT_EQ(apply("RESTAURANT_TABLE", "ADD", seats), PushApplyResult::done());
    EXPECT_EQ(valueOf(db, "SELECT seatingQuantity FROM restaurantTable WHERE uId = 402"),
              SqlValue(std::int64_t(6)));
}

TEST_F(PushLogApplierTest, AClosedDatabaseFailsEveryHandledEntry)
{
    store.database->posDb.reset();
    // The exception comes before any result. An empty DELETE body is done on an open database, so
    // the closed database is the sole reason for this failure.
    EXPECT_EQ(failureOf("GOODS_SKU", "DELETE", QStringLiteral("{}")), "Bad state: posDB 尚未打开");
    EXPECT_EQ(failureOf("RESTAURANT_AREA", "DELETE_ALL", QStringLiteral("{}")),
              "Bad state: posDB 尚未打开");
}

namespace {

// The seller the entries are stored under and the one the readers ask for. The two have to agree,
// or the rows would not belong to the merchant being read.
constexpr std::int64_t kSeller = 880001;

// What the floor, the menu and the kitchen read of the store, one line per row, in their order.
std::string storePicture(test::StoreTestDatabase &store)
{
    std::string out;
    // Ends each row with a line break, so two pictures can be compared as plain text and a
    // mismatch shows row by row.
    const auto line = [&out](const QString &text) { out += text.toStdString() + "\n"; };
    for (const FloorArea &a : queryFloorAreas(store.repo(), kSeller))
        line(QStringLiteral("area %1 %2").arg(a.id, a.name));
    // When several strings are given to one arg call they fill the lowest markers together, and
    // the next call fills the lowest one left. Here the ids and the name take %1 to %3 and the
    // number of seats takes %4, so the calls must stay in this order.
    for (const FloorTable &t : queryFloorTables(store.repo()))
        line(QStringLiteral("table %1@%2 %3 %4座").arg(t.id, t.areaId, t.name).arg(t.seats));
    for (const MenuCategory &c : queryMenuCategories(store.repo(), kSeller))
        line(QStringLiteral("category %1 %2 parent %3 order %4")
                 .arg(c.id, c.name, c.parentId.value_or(QStringLiteral("none")))
                 .arg(c.order));
    // These categories are read by id alone, so a change to the name of one of them cannot be seen
    // in the picture.
    for (const QString &id : queryDisabledCategoryIds(store.repo(), kSeller))
        line(QStringLiteral("category %1 switched off").arg(id));
    for (const StaffMember &m : queryStaff(store.repo(), QStringLiteral("store"), kSeller))
        line(QStringLiteral("cashier %1 %2 %3 pin %4").arg(m.id, m.code, m.name, m.pin));
    for (const MenuProduct &p : queryMenuProducts(store.repo(), kSeller))
        line(QStringLiteral("dish %1 %2 in %3 at %4 code %5 tax %6")
                 .arg(p.id, p.name, p.categoryId)
                 .arg(p.priceCents)
                 .arg(p.barcode, p.taxRate ? p.taxRate->toText() : QStringLiteral("none")));
    const PrintDataReader kitchen(store.database);
    // Shows a missing text as "-", which keeps it apart from text that is present but empty.
    const auto text = [](const std::optional<QString> &v) {
        return v.value_or(QStringLiteral("-"));
    };
    // Does the same for numbers, so a flag that is absent does not look like a flag stored as 0.
    const auto flag = [](const std::optional<std::int64_t> &v) {
        return v ? QString::number(*v) : QStringLiteral("-");
    };
    // Asks for the two dishes that the store entries add. The first arg call fills the nine
    // markers %1 to %9 and the second fills %10 and %11, so a value added in the middle means
    // renumbering both calls.
    for (const auto &[id, p] :
         kitchen.loadProductPrintInfo({QStringLiteral("20001"), QStringLiteral("20002")}))
        line(QStringLiteral("print %1 at %2 short %3 level %4 names %5 %6/%7 %8/%9 %10/%11")
                 .arg(id, text(p.printer), text(p.shortcut), text(p.level),
                      flag(p.nameKitchenPrint), text(p.nameZh), flag(p.nameZhKitchenPrint),
                      text(p.nameEs), flag(p.nameEsKitchenPrint))
                 .arg(text(p.nameEn), flag(p.nameEnKitchenPrint)));
    for (const auto &[name, rule] : kitchen.printerRules())
        line(
            QStringLiteral("printer %1 type %2 sort %3").arg(name, rule.printType, rule.printSort));
    // Table 4019 is included although it is switched off, so the label a ticket would print for it
    // is part of the picture as well.
    for (const char *table : {"4017", "4018", "4019"})
        line(QStringLiteral("ticket foot %1").arg(kitchen.tableLabel(QString::fromLatin1(table))));
    return out;
}

// An area with two tables and one switched off, two categories, a dish and the printer it
// prints at, a sub-category and one switched off, and a cashier, all as the back office adds
// them.
const std::vector<std::pair<const char *, Json>> kStoreEntries = {
    {"RESTAURANT_AREA", {{"cUid", 301}, {"areaName", "大厅"}, {"sellerId", kSeller}}},
    {"RESTAURANT_TABLE",
     {{"cUid", 4017},
      {"cAreaUid", 301},
      {"tableNumber", "V05"},
      {"tableName", "V05"},
      {"status", 1},
      {"tableOrder", 2},
      {"seatingQuantity", 6}}},
    {"RESTAURANT_TABLE",
     {{"cUid", 4018},
      {"cAreaUid", 301},
      {"tableNumber", "V04"},
      {"tableName", "V04"},
      {"status", 1},
      {"tableOrder", 1},
      {"seatingQuantity", 4}}},
    {"RESTAURANT_TABLE",
     {{"cUid", 4019},
      {"cAreaUid", 301},
      {"tableNumber", "V09"},
      {"tableName", "V09"},
      {"status", 0},
      {"tableOrder", 3},
      {"seatingQuantity", 4}}},
    {"SHOP_CATEGORY", {{"cId", 101}, {"shopCatName", "凉菜"}, {"sort", 2}, {"disable", 1}}},
    {"SHOP_CATEGORY", {{"cId", 102}, {"shopCatName", "热菜"}, {"sort", 1}, {"disable", 1}}},
    {"GOODS_SKU",
     {{"cId", 20001},
      {"skuId", "20001"},
      {"sellerId", kSeller},
      {"goodsName", "拍黄瓜"},
      {"goodsNameKitchenPrint", 1},
      {"goodsNameZh", "拍黄瓜"},
      {"goodsNameZhKitchenPrint", 1},
      {"goodsNameEs", "Pepino"},
      {"sn", "6901"},
      {"price", 4.63},
      {"cCategoryUId", 101},
      {"tax", 10},
      {"marketEnable", 1},
      {"printer", "厨房"},
      {"code", "PH"},
      {"level", "2"}}},
    {"USER_PRINTER",
     {{"userPrinterId", 1},
      {"sellerId", kSeller},
      {"printerName", "厨房"},
      {"printType", 2},
      {"printSort", 1}}},
    {"SHOP_CATEGORY",
     {{"cId", 103}, {"shopCatName", "卤味"}, {"parentId", 101}, {"sort", 3}, {"disable", 1}}},
    {"SHOP_CATEGORY", {{"cId", 104}, {"shopCatName", "季节菜"}, {"sort", 4}, {"disable", 0}}},
    {"CLERK",
     {{"clerkId", 31},
      {"shopId", kSeller},
      {"mobile", "013"},
      {"nickname", "小王"},
      {"password2", "8642"},
      {"userState", 0}}},
    // A whole record of a dish without names in other languages, barcode or printer.
    {"GOODS_SKU",
     {{"cId", 20002},
      {"skuId", "20002"},
      {"sellerId", kSeller},
      {"goodsName", "皮蛋"},
      {"goodsNameKitchenPrint", 1},
      {"goodsNameZh", nullptr},
      {"goodsNameZhKitchenPrint", nullptr},
      {"goodsNameEs", nullptr},
      {"goodsNameEsKitchenPrint", nullptr},
      {"goodsNameEn", nullptr},
      {"goodsNameEnKitchenPrint", nullptr},
      {"sn", nullptr},
      {"cost", nullptr},
      {"price", 4.63},
      {"quantity", nullptr},
      {"cCategoryUId", 101},
      {"goodsId", nullptr},
      {"specName", nullptr},
      {"tax", 10},
      {"marketEnable", 1},
      {"pinYin", nullptr},
      {"code", nullptr},
      {"level", nullptr},
      {"printer", nullptr},
      {"tagContent", nullptr}}},
};

// Sends the entries through the applier itself and not as SQL, so the starting store has the rows
// that real pushes would leave. The function must return void because ASSERT_EQ leaves it with a
// plain return.
void addStore(PushLogApplier &applier)
{
    // A failed ASSERT_EQ ends only this function and not the test that called it, so the kind and
    // body are added to the message to show which entry broke the setup.
    for (const auto &[kind, body] : kStoreEntries)
        ASSERT_EQ(applier.applyPushLogEntry(fromStd(dumpJson(body)), QStringLiteral("ADD"),
                                            QString::fromLatin1(kind)),
                  PushApplyResult::done())
            << kind << " " << dumpJson(body);
}

} // namespace

// Each field of an entry is read by its rule. One the row needs a value of (what the floor, the
// menu, the kitchen or the staff sign-in shows, sells, places or lets in the row by) refuses the
// entry with the field named when it comes null or blank, and the store reads as it did; so does
// the key a row is stored or deleted under. One the row may be without (names in other languages,
// a barcode, a printer, a parent) is no value when null, on a new row and an edit alike. A field
// left out keeps what is stored; a new row without what it needs is refused.
TEST(PushLogCarelessEdits, ALostFieldIsRefusedAnEmptyOneIsNoValueAndOneLeftOutKeepsWhatIsStored)
{
    // Each edit renames a row as it was added, with every other field as it is stored.
    const auto renamed = [](std::size_t entry, const char *key, const char *name) {
        // Entries are picked by their position in kStoreEntries: 0 is the area, 6 the dish, 7 its
        // printer and 10 the cashier. Adding an entry in the middle shifts these numbers; at
        // throws if one runs past the end.
        auto edit = kStoreEntries.at(entry);
        edit.second[key] = name;
        return edit;
    };
    // Used for the dish whose record is full of nulls. Its name stays the same, so a new price is
    // what makes the edit visible.
    const auto priced = [](std::size_t entry, double price) {
        auto edit = kStoreEntries.at(entry);
        edit.second["price"] = price;
        return edit;
    };
    using Entry = std::pair<const char *, Json>;
    // The complete, correct form of each entry, from which the cases below remove or spoil one
    // field. The names starting with "new" describe rows that are not stored yet. They too are
    // first sent as EDIT, so an edit of an unknown id has to insert the row.
    const std::map<std::string, Entry> edits = {
        {"area", renamed(0, "areaName", "二楼")},
        {"table", renamed(1, "tableName", "窗边")},
        {"switched-off table", renamed(3, "tableName", "角落")},
        {"dish", renamed(6, "goodsName", "拍青瓜")},
        {"printer", renamed(7, "printerName", "后厨")},
        {"category", renamed(8, "shopCatName", "卤水")},
        {"switched-off category", renamed(9, "shopCatName", "时令菜")},
        {"cashier",
         [&] {
             // Its PIN left out: kept as stored.
             auto edit = renamed(10, "nickname", "老王");
             // The picture shows the staff PIN as well, so losing the stored one would be noticed.
             edit.second.erase("password2");
             return edit;
         }()},
        // The whole record of the dish without names in other languages, a new price.
        {"plain dish", priced(11, 6.0)},
        {"new area",
         Entry{"RESTAURANT_AREA", {{"cUid", 302}, {"areaName", "露台"}, {"sellerId", kSeller}}}},
        {"new table", Entry{"RESTAURANT_TABLE",
                            {{"cUid", 4020},
                             {"cAreaUid", 301},
                             {"tableNumber", "V06"},
                             {"tableName", "V06"},
                             {"status", 1},
                             {"tableOrder", 4},
                             {"seatingQuantity", 4}}}},
        {"new dish", Entry{"GOODS_SKU",
                           {{"cId", 20003},
                            {"skuId", "20003"},
                            {"sellerId", kSeller},
                            {"goodsName", "凉拌"},
                            {"price", 9.99},
                            {"cCategoryUId", 101},
                            {"tax", 10}}}},
        {"new cashier", Entry{"CLERK",
                              {{"clerkId", 32},
                               {"shopId", kSeller},
                               {"mobile", "014"},
                               {"nickname", "小李"},
                               {"password2", "1357"},
                               {"userState", 0}}}},
    };
    // Stands for a key that is taken out. It cannot be null, because null is itself one of the
    // values being tested; a discarded Json is never a value that was parsed from a body.
    const Json leftOut = Json::value_t::discarded;
    // An outcome sets both the result and the picture to expect. Refused and nothing leave the
    // same store and differ only in the result, while kept and emptied both start from the picture
    // of the whole edit.
    enum Outcome {
        refused, // failed, the field named, and the store reads as before
        kept,    // the rest of the edit is written: the store reads as after the whole edit
        nothing, // done, with nothing else to write: the store reads as before
        emptied, // done: the store reads as after the whole edit, with the field shown as none
    };
    // One careless edit: which complete entry to start from, which field to change, what to put
    // there and what must come of it.
    struct Case
    {
        const char *edit;
        const char *field;
        Json value; // leftOut: the field is taken out of the edit
        Outcome outcome;
        // Most cases are edits, so the action is named only where it differs. The "new" entries
        // name ADD, and the id cases at the end also try SYNC, REDUCE_STOCK and DELETE.
        const char *action = "EDIT";
        // emptied: what the whole edit shows of the field, and what shows instead.
        std::pair<const char *, const char *> shown = {};
    };
    // Nearly every field is tried both with null and left out, as the two mean different things: a
    // null tax is refused, while a tax left out keeps the stored one. Leaving out the field that
    // the edit renames gives nothing, since the rest of the body equals the stored row. For
    // optional fields a null gives emptied if a value was stored and kept if there was none.
    const std::vector<Case> cases = {
        {"area", "sellerId", nullptr, refused},
        {"area", "sellerId", "", refused},
        {"area", "sellerId", "大厅", refused},
        {"area", "sellerId", leftOut, kept},
        {"area", "areaName", nullptr, refused},
        {"area", "areaName", leftOut, nothing},
        {"new area", "sellerId", leftOut, refused, "ADD"},
        {"new area", "sellerId", nullptr, refused, "ADD"},
        {"new area", "areaName", leftOut, refused, "ADD"},
        {"new area", "areaType", nullptr, kept, "ADD"},
        {"table", "cAreaUid", nullptr, refused},
        {"table", "cAreaUid", "", refused},
        {"table", "cAreaUid", leftOut, kept},
        {"table", "tableNumber", nullptr, refused},
        {"table", "tableNumber", " ", refused},
        {"table", "tableNumber", leftOut, kept},
        {"table", "tableName", nullptr, refused},
        {"table", "tableName", "", refused},
        {"table", "tableName", leftOut, nothing},
        {"table", "tableOrder", nullptr, refused},
        {"table", "tableOrder", leftOut, kept},
        {"table", "seatingQuantity", nullptr, refused},
        {"table", "seatingQuantity", leftOut, kept},
        {"table", "tableType", nullptr, kept},
        {"switched-off table", "status", nullptr, refused},
        {"switched-off table", "status", "", refused},
        {"switched-off table", "status", leftOut, kept},
        // A new table is on the tab of its area.
        {"new table", "cAreaUid", leftOut, refused, "ADD"},
        {"new table", "cAreaUid", nullptr, refused, "ADD"},
        {"new table", "tableNumber", leftOut, refused, "ADD"},
        {"new table", "tableName", leftOut, kept, "ADD"},
        {"new table", "seatingQuantity", leftOut, kept, "ADD"},
        {"dish", "sellerId", nullptr, refused},
        {"dish", "sellerId", "", refused},
        {"dish", "sellerId", leftOut, kept},
        {"dish", "goodsName", nullptr, refused},
        {"dish", "goodsName", leftOut, nothing},
        {"dish", "cCategoryUId", nullptr, refused},
        {"dish", "cCategoryUId", "", refused},
        {"dish", "cCategoryUId", leftOut, kept},
        {"dish", "tax", nullptr, refused},
        {"dish", "tax", "", refused},
        {"dish", "tax", leftOut, kept},
        {"dish", "price", nullptr, refused},
        {"dish", "price", leftOut, kept},
        {"dish", "marketEnable", nullptr, refused},
        {"dish", "sn", nullptr, emptied, "EDIT", {"code 6901", "code "}},
        {"dish", "sn", leftOut, kept},
        {"dish", "printer", nullptr, emptied, "EDIT", {"at 厨房 short", "at - short"}},
        {"dish", "printer", leftOut, kept},
        {"dish", "goodsNameEs", nullptr, emptied, "EDIT", {"Pepino/0", "-/0"}},
        {"dish", "goodsNameEs", leftOut, kept},
        {"dish", "goodsNameKitchenPrint", nullptr, emptied, "EDIT", {"names 1", "names 0"}},
        {"dish", "goodsNameKitchenPrint", "", emptied, "EDIT", {"names 1", "names 0"}},
        {"dish", "goodsNameKitchenPrint", "yes", refused},
        {"dish", "goodsNameKitchenPrint", leftOut, kept},
        {"dish", "level", nullptr, emptied, "EDIT", {"level 2", "level -"}},
        {"dish", "code", nullptr, emptied, "EDIT", {"short PH", "short -"}},
        {"dish", "code", leftOut, kept},
        // The key a DELETE names the dish by.
        {"dish", "skuId", nullptr, refused},
        {"dish", "skuId", "", refused},
        {"dish", "skuId", leftOut, kept},
        {"plain dish", "goodsNameEs", "", kept},
        {"plain dish", "sn", "", kept},
        {"new dish", "skuId", leftOut, refused, "ADD"},
        {"new dish", "sellerId", leftOut, refused, "ADD"},
        {"new dish", "goodsName", leftOut, refused, "ADD"},
        {"new dish", "price", leftOut, refused, "ADD"},
        {"new dish", "tax", nullptr, refused, "ADD"},
        {"new dish", "goodsNameEs", nullptr, kept, "ADD"},
        {"new dish", "sn", leftOut, kept, "ADD"},
        {"printer", "printerName", nullptr, refused},
        {"printer", "printerName", "", refused},
        {"printer", "printerName", leftOut, nothing},
        {"printer", "printType", nullptr, refused},
        {"printer", "printType", "", refused},
        {"printer", "printType", leftOut, kept},
        {"printer", "printSort", nullptr, refused},
        {"printer", "printSort", leftOut, kept},
        {"category", "parentId", nullptr, emptied, "EDIT", {"parent 101", "parent 0"}},
        {"category", "parentId", "", emptied, "EDIT", {"parent 101", "parent 0"}},
        {"category", "parentId", "top", refused},
        {"category", "parentId", leftOut, kept},
        {"category", "shopCatName", nullptr, refused},
        {"category", "shopCatName", leftOut, nothing},
        {"category", "sort", nullptr, refused},
        {"category", "sort", leftOut, kept},
        {"switched-off category", "disable", nullptr, refused},
        {"switched-off category", "disable", "", refused},
        {"switched-off category", "disable", leftOut, kept},
        {"cashier", "shopId", nullptr, refused},
        {"cashier", "shopId", leftOut, kept},
        {"cashier", "mobile", nullptr, refused},
        {"cashier", "mobile", " ", refused},
        {"cashier", "mobile", leftOut, kept},
        {"cashier", "nickname", nullptr, refused},
        {"cashier", "nickname", leftOut, nothing},
        {"cashier", "userState", nullptr, refused},
        {"cashier", "userState", "", refused},
        // Neither the number nor its text.
        {"cashier", "userState", Json::object(), refused},
        {"cashier", "userState", true, refused},
        {"cashier", "userState", "x", refused},
        {"cashier", "userState", "0", kept},
        {"cashier", "userState", leftOut, kept},
        {"new cashier", "password2", leftOut, refused, "ADD"},
        {"new cashier", "mobile", leftOut, refused, "ADD"},
        {"new cashier", "shopId", leftOut, refused, "ADD"},
        // The id a row is stored under, whatever the action.
        {"area", "cUid", nullptr, refused},
        {"table", "cUid", leftOut, refused},
        {"dish", "cId", nullptr, refused},
        {"dish", "cId", leftOut, refused, "SYNC"},
        {"dish", "cId", nullptr, refused, "REDUCE_STOCK"},
        {"category", "cId", nullptr, refused},
        {"category", "cId", leftOut, refused, "DELETE"},
        {"printer", "userPrinterId", nullptr, refused},
        {"cashier", "clerkId", leftOut, refused},
        {"cashier", "clerkId", nullptr, refused, "DELETE"},
    };

    test::StoreTestDatabase store;
    PushLogApplier applier{store.database};
    addStore(applier);
    // The reference for refused entries and for edits with nothing to write, taken once because
    // each trial is undone before the next begins.
    const std::string before = storePicture(store);
    // Each edit is tried on the store as it was added, and taken back after.
    const auto tried = [&store](const auto &edit) {
        // The savepoint keeps a transaction open around the trial, so the applier has to work
        // inside one it did not start. ROLLBACK TO undoes the rows but leaves the savepoint in
        // place, and RELEASE is needed to remove it; without it they would pile up with each
        // trial.
        store.db().exec("SAVEPOINT edit");
        // A failed ASSERT within the passed function returns only from that function, so the
        // rollback below still runs and the next trial finds the store as it was.
        edit();
        store.db().exec("ROLLBACK TO edit");
        store.db().exec("RELEASE edit");
    };
    // An Entry holds the kind first and the body second. The action is given separately, because
    // the same entry is sent under different actions.
    const auto apply = [&applier](const Entry &entry, const char *action) {
        return applier.applyPushLogEntry(fromStd(dumpJson(entry.second)),
                                         QString::fromLatin1(action),
                                         QString::fromLatin1(entry.first));
    };

    // The store as it reads after each edit as it should be.
    std::map<std::string, std::string> edited;
    for (const auto &[name, edit] : edits) {
        // The names are captured with initialisers because a structured binding cannot be captured
        // directly by a lambda before C++20.
        tried([&, &name = name, &edit = edit] {
            ASSERT_EQ(apply(edit, "EDIT"), PushApplyResult::done()) << name;
            // Has to be read inside the trial, as the rows are rolled back as soon as this
            // function returns.
            edited[name] = storePicture(store);
        });
        // The menu reads a switched-off category by its id alone: its new name does not show.
        const bool shown = name != "switched-off category";
        // If a complete edit did not change the picture, a kept edit would look the same as a
        // refused one and the cases below would prove less. For the switched-off category only the
        // result tells the two apart.
        ASSERT_EQ(edited[name] != before, shown) << name << ": the edit changes its row";
    }

    for (const Case &c : cases) {
        tried([&] {
            // Copies the complete entry, so one case's change does not reach the others that share
            // it.
            Entry entry = edits.at(c.edit);
            if (c.value.is_discarded())
                entry.second.erase(c.field);
            else
                entry.second[c.field] = c.value;
            const std::string label =
                std::string(c.edit) + " " + c.action + " " + dumpJson(entry.second);
            // A refusal must name exactly the field that was changed. This also shows that the
            // rest of the entry was acceptable, because another bad field would put a different
            // name in the message.
            EXPECT_EQ(apply(entry, c.action),
                      c.outcome == refused
                          ? PushApplyResult::failed(QStringLiteral("推送字段 %1 的值不合法")
                                                        .arg(QString::fromLatin1(c.field)))
                          : PushApplyResult::done())
                << label;
            // Kept means that the other fields were still written. For a table renamed without its
            // tableOrder, the new name must show and the old order must stay, which is just the
            // picture of the whole edit.
            std::string expected =
                c.outcome == kept || c.outcome == emptied ? edited.at(c.edit) : before;
            if (c.outcome == emptied) {
                // Finds the first match only, so the text must be narrow enough to hit the right
                // row. "at 厨房 short" matches the dish's print line and not the printer's own line.
                // "names 1" stands in the print lines of both dishes, so the line of dish 20001
                // has to come first.
                const std::size_t at = expected.find(c.shown.first);
                ASSERT_NE(at, std::string::npos) << label << ": the edit shows " << c.shown.first;
                // Builds the expected picture by changing this one piece, for example "code 6901"
                // to "code ". The rest must match the whole edit, so emptying one field may not
                // disturb another.
                expected.replace(at, std::string(c.shown.first).size(), c.shown.second);
            }
            // Runs before the rollback and compares the whole store, so a side effect on some
            // other row fails the case too.
            EXPECT_EQ(storePicture(store), expected) << label;
        });
    }

    // The dish keeps the key its DELETE names: refused an edit that empties it, the DELETE of
    // the key takes it off the menu.
    Entry emptiedKey = edits.at("dish");
    // These last steps run without a savepoint and change the store for good, so they must stay
    // after the cases above.
    emptiedKey.second["skuId"] = "";
    ASSERT_FALSE(apply(emptiedKey, "EDIT").success);
    // The DELETE carries nothing but skuId. It can find the dish only because the refused edit
    // left that key as it was stored.
    ASSERT_EQ(apply(Entry{"GOODS_SKU", {{"skuId", "20001"}}}, "DELETE"), PushApplyResult::done());
    // Looks for the start of the menu line, so it checks that the dish is off the menu and says
    // nothing about other rows that mention the id.
    EXPECT_EQ(storePicture(store).find("dish 20001"), std::string::npos);
}
