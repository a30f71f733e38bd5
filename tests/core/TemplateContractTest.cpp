// Checks the shipped template databases against the tables and columns the station's SQL
// names, and that stored values keep their kind in the columns where that matters.

#include "CoreTestSupport.h"

#include "station/core/Sqlite.h"
#include "station/platform/AssetBundle.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace station;
using station::test::writeFile;

namespace {

// Ends with a slash because the file name is appended to it directly to form the asset's key.
const QString kAssetDir = "packages/vavare_data/assets/PosDB/";

// Names the columns a table must have at least. Spelling counts down to letter case, and further
// columns are allowed.
struct TableContract
{
    std::string table;
    std::vector<std::string> columns;
};

// Tables required in the client template and required to be absent from the host template. Copy
// names with their exact letter case when adding to these lists: cashier has uId and userId, while
// userPrinterEx has uid and owner has UserId.
const std::vector<TableContract> kStoreTables = {
    {"systemSetting", {"id", "value"}},
    {"owner",
     {"account", "password", "isMaster", "version", "type", "UserId", "ParentUserId",
      "IsChainStore", "IsUserGroupParent"}},
    {"cashier",
     {"uId", "userId", "jobNumber", "name", "password", "tel", "enable", "authFrontend",
      "authBackend", "createdDatetime", "updatedDatetime", "limitProductAuth"}},
    {"cashierAuth",
     {"userId", "cashierUId", "authUId", "enable", "createdDatetime", "updatedDatetime"}},
    {"userPrinterEx",
     {"uid", "userId", "name", "printType", "restaurantArea", "orderPrintTypeRule", "printSize",
      "printSort", "portTypeRule"}},
    {"category",
     {"uId", "userId", "parentId", "name", "enable", "categoryOrder", "createdDatetime",
      "updatedDatetime", "categoryType", "isRawMeterial", "s_id", "categoryImagePath",
      "mnemonicCode", "printer"}},
    {"product",
     {"uId",
      "userId",
      "name",
      "barcode",
      "sellPrice",
      "enable",
      "categoryUId",
      "createdDatetime",
      "updatedDatetime",
      "isGift",
      "isCaseProduct",
      "nostock",
      "tax",
      "s_id",
      "nameKitchenPrint",
      "nameZh",
      "nameZhKitchenPrint",
      "nameEs",
      "nameEsKitchenPrint",
      "nameEn",
      "nameEnKitchenPrint",
      "buyPrice",
      "stock",
      "attribute5",
      "attribute6",
      "attribute7",
      "attribute10",
      "FullBarcode",
      "id",
      "customerPrice",
      "pinyin",
      "shortcut",
      "level",
      "printer",
      "kds",
      "ads",
      "maxStock",
      "minStock",
      "sellPrice2",
      "isPoint",
      "isCustomerDiscount",
      "supplierUId",
      "attribute1",
      "purchasePrice",
      "isPrintTag",
      "tagContent"}},
};

// Required in both the client and the host template, so a column added here has to exist in both.
const std::vector<TableContract> kFloorTables = {
    {"restaurantArea", {"uId", "name", "userId", "areaType", "seatingFeeName"}},
    {"restaurantTable",
     {"uId", "restaurantAreaUId", "number", "name", "enable", "createdDatetime", "updatedDatetime",
      "tableOrder", "tableType", "seatingQuantity", "seatingFee", "seatingMinFeeLimit"}},
};

// Also shared by client and host. These tables spell their keys uid and tableUid, where the floor
// and ticket tables use uId and tableUId. PromotionComboGroupRuleUid starts with a capital, unlike
// the columns around it.
const std::vector<TableContract> kOpenOrderTables = {
    {"tablestatus", {"userId",          "uid",           "regionUid",    "tableUid",
                     "peopleCount",     "childrenCount", "status",       "pendingOrderUid",
                     "cashierUid",      "guiders",       "markNo",       "updatedDateTime",
                     "createdDateTime", "customerUid",   "remark",       "isPrepare",
                     "SourceType",      "SourceUid",     "SourceNumber", "deposit",
                     "depositUid",      "rowVersion",    "dishesStatus", "groupUid",
                     "additionalInfo",  "totalAmount"}},
    {"pendingOrder",
     {"uid",
      "userId",
      "wipeZero",
      "discount",
      "promotionDiscount",
      "manualDiscount",
      "serviceFee",
      "totalProfit",
      "totalAmount",
      "unpaidAmount",
      "taxAmount",
      "originalTotalAmount",
      "receivedAmount",
      "peopleCount",
      "remark",
      "guiders",
      "customerUid",
      "cashierUid",
      "tableUid",
      "regionUid",
      "sourceType",
      "sourceUid",
      "sourceNumber",
      "state",
      "createdDateTime",
      "updatedDateTime"}},
    {"pendingOrderItem",
     {"userId",
      "uid",
      "pendingOrderUid",
      "productUid",
      "isNullCodeProduct",
      "buyPrice",
      "systemPrice",
      "sellPrice",
      "customerPrice",
      "customerDiscount",
      "manualDiscount",
      "promotionDiscount",
      "quantity",
      "sellPriceWithoutTax",
      "taxFee",
      "promotionComboGroupBatchNo",
      "promotionComboGroupUid",
      "promotionComboGroupQuantity",
      "promotionComboGroupName",
      "promotionComboGroupSystemPrice",
      "promotionComboGroupSellPrice",
      "PromotionComboGroupRuleUid",
      "productName",
      "barcode",
      "totalProfit",
      "subTotal",
      "orderBatchUid",
      "orderBatch",
      "productAttributes",
      "discountDetails",
      "dishesStatus",
      "kitchenStatus",
      "createdDateTime",
      "updatedDateTime"}},
};

// Client only, like the store tables. The key is uId in ticket and ticketItem but uid in
// ticketPayment, which still refers to its ticket as ticketUId.
const std::vector<TableContract> kTicketTables = {
    {"ticket",
     {"uId",
      "ticketNo",
      "userId",
      "deliveryId",
      "sn",
      "tabletNO",
      "datetime",
      "totalAmount",
      "totalProfit",
      "discount",
      "rounding",
      "payMethod",
      "reversed",
      "locked",
      "refund",
      "cashierId",
      "customerPoint",
      "customerMoney",
      "customerNumber",
      "customer",
      "takeMoney",
      "changeMoney",
      "taxFee",
      "serviceFee",
      "alreadyCalculatePointToMoney",
      "sentState",
      "reveredSentState",
      "printState",
      "remark",
      "webOrderNO",
      "peoples",
      "isHangOrder",
      "tableUId",
      "shippingFee",
      "tags",
      "saleGuiderList",
      "orderSource",
      "depositRefund",
      "DiscountAmountWithRounding"}},
    {"ticketItem",
     {"uId",
      "userId",
      "name",
      "barcode",
      "buyPrice",
      "sellPrice",
      "realPrice",
      "customerPrice",
      "quantity",
      "discount",
      "datetime",
      "customerDiscount",
      "isCustomerDiscount",
      "totalAmount",
      "totalProfit",
      "ticketUId",
      "productUId",
      "saleGuiderList",
      "guiderUId",
      "guiderUidList",
      "promotionRuleUId",
      "remark",
      "isRefund",
      "groupUId",
      "productAttribute",
      "customerPassProductCost",
      "passProductUseTime",
      "discountTypes",
      "sellPriceWithoutTax",
      "taxFee"}},
    {"ticketPayment",
     {"uid", "ticketUId", "payMethod", "payMethodCode", "amount", "paymentDiscountAmount",
      "localOrderNo", "externalOrderNo", "PaymentId", "couponFee", "paymentContent",
      "paySellingPrice", "additionalRateDiscountAmount"}},
};

// Takes pointers so that the argument list doesn't copy whole vectors. The result is a copy that
// keeps the order of the parts.
std::vector<TableContract> joined(std::initializer_list<const std::vector<TableContract> *> parts)
{
    std::vector<TableContract> all;
    for (const auto *part : parts)
        all.insert(all.end(), part->begin(), part->end());
    return all;
}

// Copies a template out of the program's resources and opens the copy.
class TemplateFile
{
public:
    // Works on a private copy, so a test may delete and insert freely without touching the shipped
    // template.
    explicit TemplateFile(const QString &name)
    {
        const QByteArray bytes = defaultAssetBundle().load(kAssetDir + name);
        // A fatal ASSERT can't be used in a constructor because it returns a value-less result, so
        // an empty asset is reported here and the constructor carries on.
        EXPECT_GT(bytes.size(), 0) << name.toStdString();
        m_path = m_dir.filePath(name);
        // The copy has to be complete on disk before it is opened, since SQLite would treat a
        // missing or empty file as a new, empty database.
        writeFile(m_path, bytes);
        m_db = Database::open(m_path);
        // A scratch copy: no need to wait for the disk.
        m_db.exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY;");
    }
    // The reference is good only as long as this TemplateFile lives, so keep the object in a named
    // variable while using it.
    Database &db() { return m_db; }

private:
    // The order matters: members are destroyed last to first, so m_db goes before the temporary
    // directory that holds its file is removed.
    QTemporaryDir m_dir;
    QString m_path;
    Database m_db;
};

// Column names exactly as declared: readers look result columns up by name, letter case counting.
std::set<std::string> columnsOf(Database &db, const std::string &table)
{
    std::set<std::string> names;
    Statement s = db.prepare("SELECT name FROM pragma_table_info(?)");
    s.bindAll(QString::fromStdString(table));
    while (s.step())
        names.insert(s.textAt(0)->toStdString());
    return names;
}

// Checks in one direction only: what the contract names must exist, and extra tables or columns
// pass.
void expectTables(Database &db, const std::vector<TableContract> &contract)
{
    for (const TableContract &t : contract) {
        std::set<std::string> present = columnsOf(db, t.table);
        // A missing table ends the check at once, since its columns would only repeat the same
        // failure. Missing columns are reported one by one, so a single run lists those of a table
        // together. The ASSERT returns from this helper, not from the test that called it.
        ASSERT_FALSE(present.empty()) << "missing table " << t.table;
        for (const std::string &column : t.columns)
            EXPECT_TRUE(present.count(column)) << t.table << "." << column;
    }
}

} // namespace

// The client template has to carry the four groups together: store, floor, open orders and
// tickets.
TEST(TemplateContractTest, ClientTemplateHoldsEveryTableAndColumnTheStationNames)
{
    TemplateFile client("posDB.def.empty.db");
    expectTables(client.db(),
                 joined({&kStoreTables, &kFloorTables, &kOpenOrderTables, &kTicketTables}));
}

// Besides holding the floor and open order tables, the host template must lack the store and
// ticket tables. Tables outside the four lists aren't looked at.
TEST(TemplateContractTest, HostTemplateHoldsTheFloorAndOpenOrderTablesOnly)
{
    TemplateFile host("posDB.host.def.empty.db");
    expectTables(host.db(), joined({&kFloorTables, &kOpenOrderTables}));
    for (const auto *part : {&kStoreTables, &kTicketTables})
        for (const TableContract &t : *part)
            EXPECT_TRUE(columnsOf(host.db(), t.table).empty())
                << t.table << " belongs to the client only";
}

// No columns are checked for these templates, only that SQLite can open and query them.
TEST(TemplateContractTest, OtherTemplatesAreValidDatabases)
{
    for (const char *name : {"Sync.def.empty.db", "appLog.def.empty.db", "syncLog.def.empty.db"}) {
        TemplateFile file(name);
        // Counting the schema makes SQLite read the file. count(*) returns one row even when there
        // are no tables, so the check is about readability and not about content.
        Statement s = file.db().prepare("SELECT count(*) FROM sqlite_schema");
        EXPECT_TRUE(s.step()) << name;
    }
}

// SQLite may convert a value to suit the declared type of its column. The test stores one value at
// a time and looks at the kind it has afterwards, so a changed column type in a template shows up
// here.
TEST(TemplateContractTest, StoredValuesKeepTheirKind)
{
    TemplateFile client("posDB.def.empty.db");
    Database &db = client.db();
    // The type is compared with what SQLite reports after storing, which may differ from the kind
    // of the value put in.
    struct Case
    {
        std::string table;
        std::string column;
        SqlValue value;
        std::string type; // typeof() of the stored value
        QString readBack; // its text form
    };
    // Gives 1700000000123456003, which fits in 64 bits but lies far beyond 2^53, up to which a
    // double holds each whole number. If the id went through a double on the way, its last digits
    // would change.
    const std::int64_t bigId = 1700000000123456LL * 1000 + 3;
    // Codes such as "007" must stay text, as a numeric column would turn them into 7. The tax
    // column converts nothing: 21, 10.5 and " 21 " keep their three kinds. Other columns do
    // convert, and that is expected too: the integer 3 in sellPrice becomes the real 3.0, and the
    // text "12" in categoryUId becomes an integer.
    const std::vector<Case> cases = {
        {"cashier", "jobNumber", QString("007"), "text", "007"},
        {"cashier", "uId", bigId, "integer", QString::number(bigId)},
        {"restaurantTable", "number", QString("01"), "text", "01"},
        {"ticket", "ticketNo", QString("0012"), "text", "0012"},
        {"ticket", "tabletNO", QString("18c0a5f1e2"), "text", "18c0a5f1e2"},
        {"ticketItem", "uId", bigId, "integer", QString::number(bigId)},
        {"owner", "UserId", QString("000123"), "text", "000123"},
        {"product", "s_id", QString("0042"), "text", "0042"},
        {"product", "tax", std::int64_t(21), "integer", "21"},
        {"product", "tax", 10.5, "real", "10.5"},
        {"product", "tax", QString(" 21 "), "text", " 21 "},
        {"product", "sellPrice", 2.5, "real", "2.5"},
        {"product", "sellPrice", std::int64_t(3), "real", "3.0"},
        {"product", "categoryUId", QString("12"), "integer", "12"},
        {"category", "categoryOrder", QString("3"), "integer", "3"},
        {"cashierAuth", "authUId", QString("1"), "text", "1"},
        {"systemSetting", "value", QString("2"), "text", "2"},
    };
    // Counts up with each keyed insert, so the made-up keys stay distinct.
    int key = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table + "." + c.column);
        // Leaves the table empty, so the read below, which has no WHERE, can only find the row of
        // this case.
        db.exec("DELETE FROM " + c.table);
        // Says whether a key must be supplied beside the tested column. It isn't when the column
        // is uId itself, nor for owner and cashierAuth, whose contract lists name no uId column.
        const bool keyed = c.column != "uId" && c.table != "owner" && c.table != "cashierAuth";
        const std::string keyColumn = c.table == "systemSetting" ? "id" : "uId";
        // With a key, the jobNumber case becomes INSERT INTO cashier (jobNumber, uId) VALUES (?,
        // ?), and without one there is a single placeholder. The tested column is always parameter
        // 1 and the key parameter 2, which the binds below rely on.
        Statement insert = db.prepare("INSERT INTO " + c.table + " (" + c.column +
                                      (keyed ? ", " + keyColumn : "") + ") VALUES (?" +
                                      (keyed ? ", ?" : "") + ")");
        insert.bind(1, c.value);
        if (keyed)
            insert.bind(2, std::int64_t(key++));
        insert.run();
        // typeof() gives the storage class of the value as it lies in the row, after any
        // conversion by the column.
        Statement read =
            db.prepare("SELECT typeof(" + c.column + ") AS kind, " + c.column + " FROM " + c.table);
        ASSERT_TRUE(read.step());
        EXPECT_EQ(read.textAt(0)->toStdString(), c.type);
        EXPECT_EQ(read.textAt(1), c.readBack);
    }
}

// Upserts and replaces work only if the template declares a unique key on the right column, so the
// statements are run twice with the same key and the rows counted.
TEST(TemplateContractTest, KeysCarryTheUpsertsAndReplacesOfTheWriters)
{
    TemplateFile client("posDB.def.empty.db");
    Database &db = client.db();
    // Uses EXPECT because a fatal ASSERT can't be used in a lambda that returns a value.
    auto count = [&](const std::string &sql) {
        Statement s = db.prepare(sql);
        EXPECT_TRUE(s.step());
        return *s.int64At(0);
    };

    // ON CONFLICT(id) is an error in SQLite unless id has a unique constraint. With it, the second
    // round updates the first row and the count stays at 1.
    for (const char *value : {"a", "b"}) {
        db.prepare("INSERT INTO systemSetting (id, value) VALUES (?, ?) ON CONFLICT(id) DO UPDATE "
                   "SET value = "
                   "excluded.value")
            .bindAll(QString("VAVARE_DEVICE_SESSION"), QString(value))
            .run();
    }
    EXPECT_EQ(count("SELECT count(*) FROM systemSetting"), 1);

    // INSERT OR REPLACE deletes the row with the same key before inserting. Without a unique key
    // on uId it would quietly add a second row instead, which is why the total is counted as well
    // as the new name.
    for (const char *name : {"first", "second"})
        db.prepare("INSERT OR REPLACE INTO cashier (uId, userId, jobNumber, name) VALUES (5, 1, "
                   "'007', ?)")
            .bindAll(QString(name))
            .run();
    EXPECT_EQ(count("SELECT count(*) FROM cashier WHERE name = 'second'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM cashier"), 1);

    // The second round takes the update branch, whose SET names only the name column, so the
    // printer of the existing row is left alone.
    for (int i = 0; i < 2; ++i)
        db.exec("INSERT INTO product (uId, name, printer) VALUES (9, 'dish', 'K1') "
                "ON CONFLICT(uId) DO UPDATE SET name = excluded.name");
    EXPECT_EQ(count("SELECT count(*) FROM product WHERE printer = 'K1'"), 1);

    // A row without its key is refused rather than given a made-up one.
    EXPECT_THROW(db.exec("INSERT INTO cashier (uId, jobNumber) VALUES (NULL, '1')"), SqliteError);
    // A plain INTEGER PRIMARY KEY in SQLite accepts NULL and picks a number itself. These key
    // columns have to be declared so that a NULL fails instead.
    EXPECT_THROW(db.exec("INSERT INTO restaurantTable (uId, name) VALUES (NULL, 'A1')"),
                 SqliteError);
}
