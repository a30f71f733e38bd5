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
