/*
 * Reads printing data from a store's SQLite database and checks product columns, printer rules,
 * settings, table labels and the tickets planned from them. The fixture gives each test its own
 * database in a temporary directory and closes it afterwards. The early tests look at single reads
 * and at a closed database, and a later one follows placed order lines through to tickets. The
 * last two keep one reader alive while rows change underneath it: the reader holds what it has
 * read, so its answers are compared with a fresh read after each write.
 */
#include "station/printing/PrintDataReader.h"

#include "station/core/Errors.h"
#include "station/core/OpenTableOrder.h"
#include "station/platform/AppPaths.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <set>

#include <sqlite3.h>

using namespace station;

namespace {

// The eight-object rule column as the push log writes it, with the back office's two values.
std::string ruleColumn(const char *printType, const char *printSort)
{
    // The two values are pasted in as raw JSON, so "0" becomes the number 0. The seven objects in
    // front are filler, because the rule parser goes by the eighth place.
    std::string s = "[";
    for (int i = 1; i <= 7; ++i)
        s += "{\"orderType\":\"" + std::to_string(i) + "\",\"printType\":0,\"printSort\":0},";
    return s + "{\"orderType\":\"8\",\"printType\":" + printType +
           ",\"visible\":true,\"printSort\":" + printSort + "}]";
}

// Fills only the fields an order line brings along; printer, level and the other names have to
// come from the product table.
OrderLine placed(const char *productId, const char *name, std::int64_t quantity, const char *lineId)
{
    OrderLine line;
    line.productId = QString::fromUtf8(productId);
    line.name = QString::fromUtf8(name);
    line.quantity = quantity;
    // With a null lineId the line keeps its default id, which shows up as an empty id on the
    // ticket.
    if (lineId)
        line.lineId = QString::fromLatin1(lineId);
    return line;
}

// A client database made from the real template, with a small store in it.
class PrintDataFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The directories are redirected before the database is opened, so that the test works in
        // its temporary directory and not in the user's own.
        AppPaths::overrideDirs(m_dir.filePath("support"), m_dir.filePath("config"));
        database = openDatabases(VavAreDatabaseRole::client);
        Database &db = posDbHandle(*database);
        // The rows cover the edge cases of the readers. Dish 8 has numbers, a fraction and text
        // where other dishes have plain flags, dish 10 separates its printers with an ideographic
        // space, and table 17 points to an area that does not exist.
        db.exec(R"(
            INSERT INTO product (uId, name, printer, shortcut, level, nameKitchenPrint, nameZh, nameZhKitchenPrint,
                                 nameEs, nameEsKitchenPrint, nameEn, nameEnKitchenPrint) VALUES
              (7, '宫保鸡丁', 'K1 -K2', 'A5', '1', 1, '宫保鸡丁', 0, 'Pollo', 1, NULL, NULL),
              (8, 'Agua', '', 12, '', 1.9, '', '1', 'Agua', 'x', 'Water', NULL),
              (9, 'Café', 'BAR', NULL, '2', NULL, NULL, NULL, NULL, NULL, NULL, NULL),
              (10, 'Flan', 'K1　BAR', NULL, '3', NULL, NULL, NULL, NULL, NULL, NULL, NULL),
              (11, 'Sopa', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
            INSERT INTO systemSetting (id, value) VALUES ('KitchenPrintItems', '12'), ('mergeProductKitchenPrint', '1'),
                                                         ('empty', '');
            INSERT INTO restaurantArea (uId, name) VALUES (1, 'Hall'), (2, '');
            INSERT INTO restaurantTable (uId, restaurantAreaUId, number, name) VALUES
              (5, 1, '05', 'A1'), (6, NULL, '06', 'A2'), (15, 1, '15', NULL), (16, 2, '16', ''), (17, 99, NULL, NULL);
        )");
        Statement rules = db.prepare(
            "INSERT INTO userPrinterEx (uid, name, orderPrintTypeRule) VALUES (?, ?, ?)");
        // Rows 4 and 5 have no usable name and must not turn up among the rules. Alpha has a name
        // but an empty rule text.
        for (const auto &[uid, name, rule] :
             std::vector<std::tuple<int, std::optional<QString>, std::optional<std::string>>>{
                 {1, QStringLiteral("K1"), ruleColumn("0", "0")},
                 {2, QStringLiteral("BAR"), ruleColumn("0", "1")},
                 {3, QStringLiteral("-K2"), ruleColumn("1", "1")},
                 {4, std::nullopt, ruleColumn("0", "0")},
                 {5, QString(), ruleColumn("0", "0")},
                 {6, QStringLiteral("Alpha"), std::string()}}) {
            rules.bindAll(uid, name, rule);
            rules.run();
            // SQLite refuses new bindings on a statement that has been stepped and not yet reset.
            rules.reset();
        }
    }
    void TearDown() override
    {
        // The database is closed while its directory still exists; m_dir removes the directory
        // only when the fixture object is destroyed, after this method.
        closePosDatabase(*database);
        AppPaths::clearOverride();
    }

    // Declared before the database pointer, so it is destroyed after it.
    QTemporaryDir m_dir;
    PosDatabasePtr database;
};

} // namespace

TEST_F(PrintDataFixture, ProductPrintColumns)
{
    PrintDataReader reader(database);
    // Only ids in plain decimal form match. Dishes 7, 9 and 10 exist, but "007", " 9" and "+10"
    // find nothing, just like "abc" and the unknown 404.
    auto infos = reader.loadProductPrintInfo(
        {QStringLiteral("7"), QStringLiteral("abc"), QStringLiteral("8"), QStringLiteral("007"),
         QStringLiteral("404"), QStringLiteral(" 9"), QStringLiteral("+10")});
    // Fatal, because at() below throws for an id that was not found.
    ASSERT_EQ(infos.size(), 2u);
    ProductPrintInfo seven = infos.at(QStringLiteral("7"));
    EXPECT_EQ(seven.printer, QStringLiteral("K1 -K2"));
    EXPECT_EQ(seven.shortcut, QStringLiteral("A5"));
    EXPECT_EQ(seven.nameKitchenPrint, 1);
    // A stored 0 is a value of its own and stays distinct from a null, which reads as none.
    EXPECT_EQ(seven.nameZhKitchenPrint, 0);
    EXPECT_EQ(seven.nameEn, std::nullopt);

    ProductPrintInfo eight = infos.at(QStringLiteral("8"));
    EXPECT_EQ(eight.printer, std::nullopt) << "an empty text is none";
    EXPECT_EQ(eight.shortcut, QStringLiteral("12")) << "a number gives its decimal text";
    EXPECT_EQ(eight.level, std::nullopt);
    EXPECT_EQ(eight.nameKitchenPrint, 1) << "a real is truncated";
    EXPECT_EQ(eight.nameZhKitchenPrint, 1) << "a text is parsed";
    EXPECT_EQ(eight.nameEsKitchenPrint, std::nullopt) << "a text that is not a number is none";
    EXPECT_EQ(eight.nameEn, QStringLiteral("Water"));
}

TEST_F(PrintDataFixture, SettingsRulesAndPrinterNames)
{
    PrintDataReader reader(database);
    EXPECT_EQ(reader.readSystemSetting(QStringLiteral("KitchenPrintItems")), QStringLiteral("12"));
    // A setting stored as empty text and one with no row give the same answer, so a caller needs
    // only one fallback.
    EXPECT_EQ(reader.readSystemSetting(QStringLiteral("empty")), std::nullopt);
    EXPECT_EQ(reader.readSystemSetting(QStringLiteral("missing")), std::nullopt);
    // Values are bound, never spliced into the statement.
    EXPECT_EQ(reader.readSystemSetting(QStringLiteral("x' OR '1'='1")), std::nullopt);

    std::vector<PrinterRuleRow> rows = reader.loadPrinterRules();
    std::vector<std::string> names;
    for (const PrinterRuleRow &row : rows)
        names.push_back(row.name.toStdString());
    // The rows come sorted by name, with the dash ahead of the letters, and those with a null or
    // empty name are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"-K2", "Alpha", "BAR", "K1"}));
    // This is Alpha: its empty rule text reads as none.
    EXPECT_EQ(rows[1].orderPrintTypeRule, std::nullopt);

    // The printer columns are split into tokens and the dash is removed: "K1 -K2", "BAR" and K1
    // with BAR make three names. The order is left open here, hence the set.
    QStringList printers = reader.distinctProductPrinters();
    EXPECT_EQ(
        std::set<QString>(printers.begin(), printers.end()),
        (std::set<QString>{QStringLiteral("K1"), QStringLiteral("K2"), QStringLiteral("BAR")}));
    // The set above would hide a repeated name; the size of the list shows there is none.
    EXPECT_EQ(printers.size(), 3);
}

TEST_F(PrintDataFixture, TableLabels)
{
    PosRepository repository(database);
    // An id that is not a number is its own label, and so is one without a row. A null name falls
    // back to the table number, as in "Hall : 15", and a null number to the id, as for 17. An
    // empty name does not fall back: table 16 gives an empty label rather than "16". The area is
    // put in front only if it exists and has a name.
    const struct
    {
        const char *tableId;
        const char *label;
    } cases[] = {
        {"T5", "T5"}, {"5", "Hall : A1"}, {"6", "A2"},    {"15", "Hall : 15"},
        {"16", ""},   {"17", "17"},       {"404", "404"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kitchenTableLabel(repository, QString::fromLatin1(c.tableId)).toStdString(),
                  c.label)
            << c.tableId;
}

TEST_F(PrintDataFixture, ClosedDatabaseFailsOnlyWhenAQueryIsNeeded)
{
    // Closed before the readers are made, so constructing them must not need an open database.
    closePosDatabase(*database);
    PrintDataReader reader(database);
    PosRepository repository(database);
    // "x" cannot be a product id and "T5" cannot be a table id, so both are answered without a
    // query and do not fail.
    EXPECT_TRUE(reader.loadProductPrintInfo({QStringLiteral("x")}).empty());
    EXPECT_EQ(kitchenTableLabel(repository, QStringLiteral("T5")), QStringLiteral("T5"));
    // Each read is a function of its own, so that one throwing does not keep the others from being
    // tried.
    for (const std::function<void()> &read : std::vector<std::function<void()>>{
             [&] { reader.readSystemSetting(QStringLiteral("KitchenPrintItems")); },
             [&] { reader.loadPrinterRules(); }, [&] { reader.distinctProductPrinters(); },
             [&] { reader.loadProductPrintInfo({QStringLiteral("7")}); },
             [&] { kitchenTableLabel(repository, QStringLiteral("5")); }}) {
        // Written out instead of using EXPECT_THROW, because the message is checked as well as the
        // type.
        try {
            read();
            ADD_FAILURE() << "no failure";
        } catch (const StateError &e) {
            EXPECT_EQ(e.text(), "Bad state: posDB 尚未打开");
        }
    }
}

// The placed lines of an order, the store's rules and settings, and the tickets they make.
TEST_F(PrintDataFixture, PlacedLinesBecomeTickets)
{
    PrintDataReader reader(database);
    KitchenOrderPlan plan = planPlacedLines(
        reader, {placed("7", "宫保鸡丁", 2, "101"), placed("9", "Café", 1, "102"),
                 placed("007", "lost", 1, "103"), placed("10", "Flan", 1, nullptr),
                 placed("7", "宫保鸡丁", 1, "105"), placed("11", "Sopa", 1, "106")});
    EXPECT_EQ(plan.options.kitchenPrintItems, QStringLiteral("12"));
    EXPECT_TRUE(plan.options.mergeLines);

    std::vector<std::string> got;
    for (const KitchenTicketJob &job : plan.tickets) {
        std::string s =
            job.printerName.toStdString() + (job.underline ? "_" : "") + " " +
            std::to_string(job.printerIndex + 1) + "/" + std::to_string(job.printerCount) + " " +
            std::to_string(job.ticketIndex + 1) + "/" + std::to_string(job.ticketCount) + ":";
        for (const KitchenLine &line : job.lines)
            s += " " + line.productUid.toStdString() + "x" + std::to_string(line.quantity);
        got.push_back(s);
    }
    // K1 and BAR: one ticket per line; K2 by the rule named "-K2": one ticket. The line of "007"
    // finds no product and prints nowhere.
    EXPECT_EQ(got,
              (std::vector<std::string>{"K1 1/3 1/2: 7x3", "K1 1/3 2/2: 10x1", "K2_ 2/3 1/1: 7x3",
                                        "BAR 3/3 1/2: 9x1", "BAR 3/3 2/2: 10x1"}));
    // The merged line keeps the id of the first of the two lines, not 105.
    EXPECT_EQ(plan.tickets[0].lines[0].lineId, QStringLiteral("101"));
    EXPECT_EQ(plan.tickets[1].lines[0].lineId, QString());
    // The Spanish name comes from the product row, as the placed line carries only its own name.
    EXPECT_EQ(plan.tickets[0].lines[0].nameEs, QStringLiteral("Pollo"));
}

// One reader kept across orders gives the rules as they stand now: a changed, added or removed
// rule row is seen by the next plan.
TEST_F(PrintDataFixture, PrinterRulesFollowChangesOfTheRuleRows)
{
    PrintDataReader reader(database);
    // Builds the expected map from the rule rows as they are at the time of the call, to hold
    // against the map the reader gives.
    auto parsedNow = [&] {
        PrinterRules rules;
        for (const PrinterRuleRow &row : reader.loadPrinterRules())
            rules[row.name] = parsePrinterRule(row.orderPrintTypeRule);
        return rules;
    };
    Database &db = heldPosDbHandle(database);
    // This first call also lets the reader take in the rules; without it the later checks could
    // not reveal an outdated answer.
    EXPECT_EQ(reader.printerRules(), parsedNow());
    EXPECT_EQ(reader.printerRules().at(QStringLiteral("K1")).printType, QStringLiteral("0"));

    db.prepare("UPDATE userPrinterEx SET orderPrintTypeRule = ? WHERE name = 'K1'")
        .bindAll(ruleColumn("2", "1"))
        .run();
    EXPECT_EQ(reader.printerRules().at(QStringLiteral("K1")).printType, QStringLiteral("2"));
    db.exec("INSERT INTO userPrinterEx (uid, name, orderPrintTypeRule) VALUES (9, 'K9', NULL); "
            "DELETE FROM userPrinterEx WHERE name = 'BAR'");
    EXPECT_EQ(reader.printerRules(), parsedNow());
    EXPECT_EQ(reader.printerRules().count(QStringLiteral("BAR")), 0u);
    // A row without a rule text still counts as a printer and has an entry in the map.
    EXPECT_EQ(reader.printerRules().count(QStringLiteral("K9")), 1u);
}

// A reader kept from one order to the next reads each product, rule, setting and table once, yet
// whatever writes one of those tables (this connection, another one, a schema change, a write
// rolled back, a reopened connection) is seen by its next read.
TEST_F(PrintDataFixture, WhatAKeptReaderReadFollowsEveryWrite)
{
    PrintDataReader reader(database);
    // Joins one value each from the product, the rules, the settings and the table label. The
    // label draws on both the table and its area, so five database tables are covered by one
    // string.
    auto snapshot = [&] {
        const ProductPrintInfo product = reader.loadProductPrintInfo({QStringLiteral("7")}).at("7");
        return product.printer.value_or(QString()) + "|" +
               reader.printerRules().at(QStringLiteral("K1")).printType + "|" +
               reader.readSystemSetting(QStringLiteral("KitchenPrintItems")).value_or("-") + "|" +
               reader.tableLabel(QStringLiteral("5"));
    };
    // The same reads through a new reader, which has nothing kept from earlier, as the measure for
    // the kept one.
    auto fresh = [&] {
        PrintDataReader other(database);
        const ProductPrintInfo product = other.loadProductPrintInfo({QStringLiteral("7")}).at("7");
        return product.printer.value_or(QString()) + "|" +
               other.printerRules().at(QStringLiteral("K1")).printType + "|" +
               other.readSystemSetting(QStringLiteral("KitchenPrintItems")).value_or("-") + "|" +
               other.tableLabel(QStringLiteral("5"));
    };
    Database &db = heldPosDbHandle(database);
    // Fills the kept reader before the first write, so that each case below starts from values
    // that could go stale.
    EXPECT_EQ(snapshot(), QStringLiteral("K1 -K2|0|12|Hall : A1"));

    // The cases build on one another: expected is the state after this write and those before it,
    // so their order cannot be changed freely.
    struct Case
    {
        const char *name;
        std::function<void()> write;
        QString expected;
    };
    // The second connection below has to open the same file.
    const QString posPath = QString::fromUtf8(sqlite3_db_filename(db.handle(), "main"));
    const std::vector<Case> cases = {
        {"product", [&] { db.exec("UPDATE product SET printer = 'K3' WHERE uId = 7"); },
         "K3|0|12|Hall : A1"},
        {"rule",
         [&] {
             db.prepare("UPDATE userPrinterEx SET orderPrintTypeRule = ? WHERE name = 'K1'")
                 .bindAll(ruleColumn("2", "0"))
                 .run();
         },
         "K3|2|12|Hall : A1"},
        {"setting",
         [&] { db.exec("UPDATE systemSetting SET value = '2' WHERE id = 'KitchenPrintItems'"); },
         "K3|2|2|Hall : A1"},
        {"area", [&] { db.exec("UPDATE restaurantArea SET name = 'Sala' WHERE uId = 1"); },
         "K3|2|2|Sala : A1"},
        {"table", [&] { db.exec("UPDATE restaurantTable SET name = 'B1' WHERE uId = 5"); },
         "K3|2|2|Sala : B1"},
        {"another connection",
         [&] {
             // This write does not pass through the reader's own connection, so it can be noticed
             // only by asking the database.
             Database other = Database::open(posPath);
             other.exec("UPDATE product SET printer = 'K4' WHERE uId = 7");
         },
         "K4|2|2|Sala : B1"},
        {"table made again",
         [&] {
             // CREATE TABLE AS copies the rows but no keys, indexes or triggers, so whatever was
             // attached to the old product table is gone. The reader has to notice the new table
             // and the writes that follow on it.
             db.exec("CREATE TABLE productCopy AS SELECT * FROM product; DROP TABLE product; "
                     "ALTER TABLE productCopy RENAME TO product;");
             db.exec("UPDATE product SET printer = 'K5' WHERE uId = 7");
         },
         "K5|2|2|Sala : B1"},
        {"then written", [&] { db.exec("UPDATE product SET printer = 'K6' WHERE uId = 7"); },
         "K6|2|2|Sala : B1"},
        {"read inside a write that is rolled back",
         [&] {
             // Nothing commits this transaction, so leaving the scope undoes the write.
             Transaction tx(db);
             db.exec("UPDATE product SET printer = 'K7' WHERE uId = 7");
             // Reading here makes the reader take in K7, a value that never becomes permanent.
             // After the rollback it must let go of it and return to K6.
             EXPECT_EQ(snapshot(), QStringLiteral("K7|2|2|Sala : B1"));
         },
         "K6|2|2|Sala : B1"},
    };
    for (const Case &c : cases) {
        c.write();
        EXPECT_EQ(snapshot(), c.expected) << c.name;
        // A second read after the same write also has to agree with the database, not only the one
        // that noticed the change.
        EXPECT_EQ(snapshot(), fresh()) << c.name;
    }

    // Products are dropped row by row: what is written to one dish reaches the next read of
    // that dish, whichever way its key is written, and the other dishes read stay as read.
    const QStringList read = {QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("12")};
    // Gives a text for each id asked for: "none" if there is no such dish, "-" if the dish has no
    // printer. Dish 12 does not exist at first, so the reader's memory of an absent dish is tested
    // too.
    auto dishesOf = [&read](const PrintDataReader &r) {
        const std::map<QString, ProductPrintInfo> infos = r.loadProductPrintInfo(read);
        QStringList out;
        for (const QString &id : read) {
            auto it = infos.find(id);
            out.append(id + ":" +
                       (it == infos.end() ? QStringLiteral("none")
                                          : it->second.printer.value_or(QStringLiteral("-"))));
        }
        return out.join(' ');
    };
    auto dishes = [&] { return dishesOf(reader); };
    auto freshDishes = [&] { return dishesOf(PrintDataReader(database)); };
    EXPECT_EQ(dishes(), QStringLiteral("7:K6 8:- 12:none"));
    // These writes build on one another as well. Dish 9 gets printer X without being read, then
    // takes the key 12, so 12 goes from "none" to X, and back to "none" when the key moves on to
    // 13.
    const std::vector<Case> rowCases = {
        {"another dish", [&] { db.exec("UPDATE product SET printer = 'X' WHERE uId = 9"); },
         "7:K6 8:- 12:none"},
        {"dish deleted", [&] { db.exec("DELETE FROM product WHERE uId = 8"); },
         "7:K6 8:none 12:none"},
        {"key used again",
         [&] { db.exec("INSERT INTO product (uId, name, printer) VALUES (8, 'Agua', 'BAR')"); },
         "7:K6 8:BAR 12:none"},
        {"key moved to a dish read", [&] { db.exec("UPDATE product SET uId = 12 WHERE uId = 9"); },
         "7:K6 8:BAR 12:X"},
        {"key moved away", [&] { db.exec("UPDATE product SET uId = 13 WHERE uId = 12"); },
         "7:K6 8:BAR 12:none"},
        {"a write rolled back",
         [&] {
             Transaction tx(db);
             db.exec("UPDATE product SET printer = 'K9' WHERE uId = 8");
             // The uncommitted K9 is visible on this connection and is read on purpose, so that
             // the rollback has something to take back.
             EXPECT_EQ(dishes(), QStringLiteral("7:K6 8:K9 12:none"));
         },
         "7:K6 8:BAR 12:none"},
        {"many dishes at once, the one read first",
         [&] {
             // Dish 7 is written first, followed by 200 new rows with keys 100 to 299. The one
             // change that matters must not get lost behind the many that follow it.
             db.exec("UPDATE product SET printer = 'K8' WHERE uId = 7; "
                     "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n "
                     "WHERE i < 299) INSERT INTO product (uId, name) SELECT i, 'x' FROM n");
         },
         "7:K8 8:BAR 12:none"},
    };
    for (const Case &c : rowCases) {
        c.write();
        EXPECT_EQ(dishes(), c.expected) << c.name;
        // Compared with a new reader as well, so that the expected text and the database cannot
        // drift apart.
        EXPECT_EQ(dishes(), freshDishes()) << c.name;
    }

    // Unwritten, or written in a dish it did not read, the kept reader asks the database only
    // for its change marks.
    auto queriesOf = [&db](const std::function<void()> &reads) {
        int queries = 0;
        // SQLite takes a plain function pointer, so the lambda captures nothing and reaches the
        // counter through the context argument.
        sqlite3_trace_v2(
            db.handle(), SQLITE_TRACE_STMT,
            [](unsigned, void *count, void *statement, void *) {
                const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(statement));
                if (std::string_view(sql).rfind("PRAGMA", 0) != 0)
                    ++*static_cast<int *>(count);
                return 0;
            },
            &queries);
        reads();
        // The callback holds the address of a local variable, so it must be removed before this
        // function returns.
        sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
        return queries;
    };
    // What both helpers read is already held and nothing was written since, so no data query may
    // run.
    EXPECT_EQ(queriesOf([&] {
                  snapshot();
                  dishes();
              }),
              0);
    // Dish 10 is in neither helper's list. The product table has changed, yet the dishes held stay
    // valid; dropping them all on a change to the table would make the count below greater than 0.
    db.exec("UPDATE product SET printer = 'Y' WHERE uId = 10");
    EXPECT_EQ(queriesOf([&] {
                  snapshot();
                  dishes();
              }),
              0);
}
