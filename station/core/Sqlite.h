#pragma once

// RAII over SQLite's C API: Database, Statement and Transaction. Every value is bound, never
// spliced; getters report NULL as none and a stored value of the wrong kind as a TypeFailure.

#include "station/core/Errors.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

namespace station {

class SqliteError : public StationError
{
public:
    SqliteError(int code, const std::string &message);
    int code() const { return m_code; }

private:
    int m_code;
};

// A value as SQLite stores it.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, QString, QByteArray>;

class Statement;

namespace detail {
class StatementCache;
struct TableWrites;
} // namespace detail

class Database
{
public:
    Database() = default;
    // Opens read-write, creating the file when missing.
    static Database open(const QString &path);
    static Database openInMemory();
    ~Database();
    Database(Database &&other) noexcept;
    Database &operator=(Database &&other) noexcept;
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    bool isOpen() const { return m_db != nullptr; }
    sqlite3 *handle() const { return m_db; }
    void close();

    // Runs one or more statements without parameters (schema, pragmas).
    void exec(std::string_view sql);
    // Statements are kept prepared in a small cache of this handle and handed out again, reset
    // and unbound, for the same text; a text already in use is prepared afresh.
    Statement prepare(std::string_view sql);
    std::int64_t lastInsertRowId() const;
    int changes() const;
    bool inTransaction() const;
    // The highest number of bound parameters one statement may hold.
    int maxBoundParameters() const;
    // Tells this connection apart from every other one opened by this process (0 when closed).
    std::uint64_t serial() const { return m_serial; }

private:
    explicit Database(sqlite3 *db);
    sqlite3 *m_db = nullptr;
    std::shared_ptr<detail::StatementCache> m_cache;
    std::uint64_t m_serial = 0;
};

// Tells a reader that keeps what it read whether some tables may have been written since: writes
// through the connection are counted by temporary triggers, table by table, commits of other
// connections show in its data version, and a change of the schema (a table dropped and made
// again) counts as a write. A mark only ever errs towards "changed"; a commit of another
// connection or a change of the schema changes every table's mark.
//
// A table given with a key column is also watched row by row: its triggers pass the written
// rows' keys (before and after the write), and the watch tells which keys a change of that
// table's mark may have touched, as long as they are few (writes of one key in a row count
// once) and all integers. The key need not tell rows apart (the order a line belongs to will
// do), but a row that INSERT OR REPLACE deletes through a unique constraint fires no trigger
// and is not seen: a table written that way is watched by its unique key or as a whole.
class TableWriteWatch
{
public:
    struct Table
    {
        Table(const char *tableName) : name(tableName) {}
        Table(std::string tableName, std::string keyColumn = {})
            : name(std::move(tableName)), key(std::move(keyColumn))
        {
        }
        std::string name;
        std::string key; // empty: the table is watched as a whole
    };

    explicit TableWriteWatch(std::vector<Table> tables);

    // Equal to the previous call's value only when none of the tables can have changed since.
    std::uint64_t mark(Database &db);
    // One mark per table, in the order given: each equal to its value at the previous call (of
    // either function) only when that table cannot have changed since.
    const std::vector<std::uint64_t> &tableMarks(Database &db);
    // For a table watched by rows whose mark the previous call changed: the keys of every row
    // that may have been written since the call before it. None when any row may have been
    // (many rows, a key that is not an integer, another connection, a change of the schema).
    const std::optional<std::vector<std::int64_t>> &writtenKeys(std::size_t table) const
    {
        return m_writtenKeys[table];
    }

private:
    void install(Database &db);
    void update(Database &db);

    std::vector<Table> m_tables;
    std::vector<detail::TableWrites *> m_counters; // the process's writes per table
    std::uint64_t m_serial = 0;                    // the connection the triggers were made on
    std::int64_t m_dataVersion = -1;
    std::int64_t m_schemaVersion = -1;
    std::vector<std::uint64_t> m_writes;
    std::vector<std::uint64_t> m_tableMarks;
    std::vector<std::optional<std::vector<std::int64_t>>> m_writtenKeys;
    std::uint64_t m_mark = 0;
};

class Statement
{
public:
    Statement(sqlite3 *db, sqlite3_stmt *stmt) : m_db(db), m_stmt(stmt) {}
    Statement(sqlite3 *db, sqlite3_stmt *stmt, std::shared_ptr<detail::StatementCache> cache)
        : m_db(db), m_stmt(stmt), m_cache(std::move(cache))
    {
    }
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) = delete;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Parameters are numbered from 1.
    Statement &bind(int index, std::nullptr_t);
    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement &bind(int index, double value);
    Statement &bind(int index, const QString &value);
    Statement &bind(int index, const char *value) { return bind(index, QString::fromUtf8(value)); }
    Statement &bind(int index, const std::string &value);
    Statement &bind(int index, const QByteArray &blob);
    Statement &bind(int index, const SqlValue &value);
    template <class T> Statement &bind(int index, const std::optional<T> &value)
    {
        return value ? bind(index, *value) : bind(index, nullptr);
    }
    // Binds the arguments to parameters 1, 2, ...
    template <class... Args> Statement &bindAll(const Args &...args)
    {
        int i = 0;
        (bind(++i, args), ...);
        return *this;
    }

    // Steps once; true while a row is available.
    bool step();
    // Steps to the end (for statements without result rows).
    void run();
    void reset();

    int columnCount() const;
    // Index of a result column by name; fails with StateError when there is none.
    int column(std::string_view name) const;
    std::string columnName(int col) const;
    bool isNull(int col) const;
    bool isTextAt(int col) const;
    // The bytes of a TEXT value as stored (UTF-8).
    QByteArray utf8At(int col) const;
    // The same bytes without a copy, valid until the next step or reset, or until the column is
    // read as another kind.
    QByteArrayView utf8ViewAt(int col) const;
    SqlValue valueAt(int col) const;

    // NULL gives none; REAL is not an integer (TypeFailure), nor is TEXT or BLOB.
    std::optional<std::int64_t> int64At(int col) const;
    // INTEGER or REAL; other kinds are a TypeFailure.
    std::optional<double> realAt(int col) const;
    // TEXT as it stands, numbers as their decimal text; BLOB is a TypeFailure.
    std::optional<QString> textAt(int col) const;
    std::optional<QByteArray> blobAt(int col) const;

    std::optional<std::int64_t> int64(std::string_view name) const { return int64At(column(name)); }
    std::optional<double> real(std::string_view name) const { return realAt(column(name)); }
    std::optional<QString> text(std::string_view name) const { return textAt(column(name)); }

private:
    void check(int rc) const;
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt;
    // Set when the statement goes back to its handle's cache instead of being finalized.
    std::shared_ptr<detail::StatementCache> m_cache;
};

// BEGIN (or a SAVEPOINT inside a transaction already open), and ROLLBACK unless committed.
// An immediate transaction takes the write lock at BEGIN, so what it reads to derive the rows it
// writes (the next number, the highest id) cannot change under it.
class Transaction
{
public:
    enum class Mode { deferred, immediate };

    explicit Transaction(Database &db, Mode mode = Mode::deferred);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit();
    bool isNested() const { return !m_savepoint.empty(); }

    // Runs fn inside a transaction: commits when it returns, rolls back and rethrows when it
    // throws.
    template <class F> static auto run(Database &db, F &&fn)
    {
        Transaction tx(db);
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
            tx.commit();
        } else {
            auto result = fn();
            tx.commit();
            return result;
        }
    }

private:
    Database &m_db;
    std::string m_savepoint;
    bool m_done = false;
};

// While it lives, the connection's commits are not synced one by one: in WAL mode with
// synchronous NORMAL a commit is written but not synced, so that a power loss keeps the file
// whole and loses only the commits after the last synced one, and the next synced commit of the
// file takes them to the disk with its own. A process that ends, by a crash too, loses nothing.
// SQLite changes the level outside a transaction only: inside one this changes nothing, and the
// commit is the enclosing transaction's.
class UnsyncedCommits
{
public:
    explicit UnsyncedCommits(Database &db);
    ~UnsyncedCommits();
    UnsyncedCommits(const UnsyncedCommits &) = delete;
    UnsyncedCommits &operator=(const UnsyncedCommits &) = delete;

private:
    Database &m_db;
    // The level to go back to.
    std::optional<std::int64_t> m_restore;
};

} // namespace station
