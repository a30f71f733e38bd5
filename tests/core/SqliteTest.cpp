#include "station/core/Sqlite.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace station;

TEST(SqliteTest, TypedGettersReportNullAndRefuseTheWrongKind)
{
    Database db = Database::openInMemory();
    Statement s =
        db.prepare("SELECT NULL AS n, 7 AS i, 2.5 AS r, 3.0 AS w, 0.1 AS f, 'x' AS t, x'00' AS b");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.int64("n"), std::nullopt);
    EXPECT_EQ(s.real("n"), std::nullopt);
    EXPECT_EQ(s.text("n"), std::nullopt);
    EXPECT_EQ(s.int64("i"), 7);
    EXPECT_EQ(s.real("i"), 7.0);
    EXPECT_EQ(s.text("i"), QStringLiteral("7"));
    EXPECT_THROW(s.int64("r"), TypeFailure);
    EXPECT_EQ(s.text("r"), QStringLiteral("2.5"));
    EXPECT_EQ(s.text("w"), QStringLiteral("3.0"));
    EXPECT_EQ(s.text("f"), QStringLiteral("0.1"));
    EXPECT_THROW(s.int64("t"), TypeFailure);
    EXPECT_THROW(s.real("t"), TypeFailure);
    EXPECT_THROW(s.text("b"), TypeFailure);
    EXPECT_THROW(s.column("missing"), StateError);
}

TEST(SqliteTest, TransactionsRollBackUnlessCommittedAndNestAsSavepoints)
{
    Database db = Database::openInMemory();
    db.exec("CREATE TABLE t (v INTEGER)");
    auto count = [&] {
        Statement s = db.prepare("SELECT count(*) FROM t");
        s.step();
        return *s.int64At(0);
    };

    EXPECT_THROW(Transaction::run(db,
                                  [&] {
                                      db.exec("INSERT INTO t VALUES (1)");
                                      throw std::runtime_error("fails half way");
                                  }),
                 std::runtime_error);
    EXPECT_EQ(count(), 0);
    EXPECT_FALSE(db.inTransaction());

    Transaction::run(db, [&] {
        db.prepare("INSERT INTO t VALUES (?)").bindAll(std::int64_t(1)).run();
        try {
            Transaction::run(db, [&] {
                db.exec("INSERT INTO t VALUES (2)");
                throw std::runtime_error("inner fails");
            });
        } catch (const std::runtime_error &) {
        }
        EXPECT_TRUE(db.inTransaction());
    });
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(Transaction::run(db, [] { return 5; }), 5);
}

// Statements come back from the handle's cache reset and unbound, a text in use twice at once
// gets a second statement, and a statement outliving its handle's close still ends cleanly.
TEST(SqliteTest, CachedStatementsStartAfreshAndNeverShareOneUse)
{
    Database db = Database::openInMemory();
    db.exec("CREATE TABLE t (k INTEGER, v TEXT)");
    const char *insert = "INSERT INTO t (k, v) VALUES (?, ?)";
    db.prepare(insert).bindAll(std::int64_t(1), QStringLiteral("a")).run();
    // No binding left over from the first use: v reads NULL.
    db.prepare(insert).bind(1, std::int64_t(2)).run();

    const char *select = "SELECT k, v FROM t ORDER BY k";
    {
        Statement first = db.prepare(select);
        ASSERT_TRUE(first.step()); // left half-read, then handed back
    }
    Statement outer = db.prepare(select);
    ASSERT_TRUE(outer.step());
    EXPECT_EQ(outer.int64At(0), 1); // starts from the first row again
    {
        Statement inner = db.prepare(select);
        ASSERT_TRUE(inner.step());
        EXPECT_EQ(inner.int64At(0), 1);
        ASSERT_TRUE(inner.step());
        EXPECT_EQ(inner.textAt(1), std::nullopt);
    }
    ASSERT_TRUE(outer.step());
    EXPECT_EQ(outer.int64At(0), 2);
    outer.reset();

    // A cached statement sees a schema change made after it was prepared.
    db.exec("ALTER TABLE t ADD COLUMN w INTEGER DEFAULT 5");
    Statement all = db.prepare("SELECT * FROM t ORDER BY k");
    ASSERT_TRUE(all.step());
    EXPECT_EQ(all.columnCount(), 3);
    all.reset();

    // More texts than the cache holds: every statement still runs.
    for (int i = 0; i < 200; ++i) {
        Statement q = db.prepare("SELECT " + std::to_string(i));
        ASSERT_TRUE(q.step());
        EXPECT_EQ(q.int64At(0), i);
    }

    Statement held = db.prepare(select);
    ASSERT_TRUE(held.step());
    db.close();
    EXPECT_FALSE(db.isOpen());
}

TEST(SqliteTest, AWatchWaitsForATableNotMadeYetAndRefusesWhatItCannotWatch)
{
    Database db = Database::openInMemory();
    TableWriteWatch watch(std::vector<TableWriteWatch::Table>{{"later", "id"}});
    // Not there yet: nothing to watch, and no failure.
    const std::uint64_t before = watch.mark(db);
    EXPECT_EQ(watch.mark(db), before);

    // Made afterwards: its writes are seen from the next mark on.
    db.exec("CREATE TABLE later (id INTEGER PRIMARY KEY, v TEXT)");
    const std::uint64_t made = watch.mark(db);
    EXPECT_EQ(watch.mark(db), made);
    db.exec("INSERT INTO later (id, v) VALUES (7, 'x')");
    EXPECT_NE(watch.mark(db), made);
    ASSERT_TRUE(watch.writtenKeys(0));
    EXPECT_EQ(*watch.writtenKeys(0), std::vector<std::int64_t>{7});

    // A name that is there but takes no trigger is a fault to hear of, not a table to come.
    Database other = Database::openInMemory();
    other.exec(
        "CREATE TABLE base (id INTEGER PRIMARY KEY); CREATE VIEW seen AS SELECT id FROM base");
    TableWriteWatch onView(std::vector<TableWriteWatch::Table>{"seen"});
    EXPECT_THROW(onView.mark(other), SqliteError);
}
