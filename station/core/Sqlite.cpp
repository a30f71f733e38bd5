#include "station/core/Sqlite.h"

#include "station/core/CoreLogging.h"
#include "station/core/Errors.h"
#include "station/core/Num.h"
#include "station/core/Utf8Text.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <sqlite3.h>

#include <QLoggingCategory>

namespace station {

namespace {

std::string describe(sqlite3 *db, int rc)
{
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return message;
}

const char *typeName(int type)
{
    switch (type) {
    case SQLITE_INTEGER:
        return "int";
    case SQLITE_FLOAT:
        return "double";
    case SQLITE_TEXT:
        return "String";
    case SQLITE_BLOB:
        return "Uint8List";
    default:
        return "Null";
    }
}

} // namespace

namespace detail {

// The host runs the same few dozen statements for every action; preparing them again costs
// more than most of the statements themselves. Entries are looked up by their text, handed out
// one user at a time, and the least recently used idle one makes room for a new text.
class StatementCache
{
public:
    static constexpr std::size_t kCapacity = 48;

    ~StatementCache() { close(); }

    // An idle prepared statement of this text, now marked in use; null when there is none.
    sqlite3_stmt *take(std::string_view sql)
    {
        for (Entry &e : m_entries) {
            if (!e.inUse && e.sql.size() == sql.size() &&
                std::memcmp(e.sql.data(), sql.data(), sql.size()) == 0) {
                e.inUse = true;
                e.lastUse = ++m_tick;
                return e.stmt;
            }
        }
        return nullptr;
    }

    // Keeps a freshly prepared statement; false when every entry is in use (the caller then
    // owns the statement alone).
    bool adopt(std::string_view sql, sqlite3_stmt *stmt)
    {
        if (m_closed)
            return false;
        if (m_entries.size() < kCapacity) {
            m_entries.push_back({std::string(sql), stmt, true, ++m_tick});
            return true;
        }
        Entry *victim = nullptr;
        for (Entry &e : m_entries) {
            if (!e.inUse && (!victim || e.lastUse < victim->lastUse))
                victim = &e;
        }
        if (!victim)
            return false;
        sqlite3_finalize(victim->stmt);
        *victim = {std::string(sql), stmt, true, ++m_tick};
        return true;
    }

    // Takes a statement back, reset and unbound; false when it is not (or no longer) held here.
    bool giveBack(sqlite3_stmt *stmt)
    {
        if (m_closed)
            return false;
        for (Entry &e : m_entries) {
            if (e.stmt == stmt) {
                sqlite3_reset(stmt);
                sqlite3_clear_bindings(stmt);
                e.inUse = false;
                return true;
            }
        }
        return false;
    }

    // Finalizes the idle statements; those still in use are finalized by their holders.
    void close()
    {
        for (Entry &e : m_entries) {
            if (!e.inUse)
                sqlite3_finalize(e.stmt);
        }
        m_entries.clear();
        m_closed = true;
    }

private:
    struct Entry
    {
        std::string sql;
        sqlite3_stmt *stmt = nullptr;
        bool inUse = false;
        std::uint64_t lastUse = 0;
    };
    std::vector<Entry> m_entries;
    std::uint64_t m_tick = 0;
    bool m_closed = false;
};

} // namespace detail

SqliteError::SqliteError(int code, const std::string &message)
    : StationError("SqliteException(" + std::to_string(code) + "): " + message), m_code(code)
{
}

Database Database::open(const QString &path)
{
    sqlite3 *db = nullptr;
    QByteArray p = path.toUtf8();
    int rc =
        sqlite3_open_v2(p.constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = describe(db, rc);
        sqlite3_close_v2(db);
        throw SqliteError(rc, "while opening " + path.toStdString() + ", " + message);
    }
    sqlite3_extended_result_codes(db, 1);
    return Database(db);
}

namespace {

std::atomic<std::uint64_t> g_connectionSerial{0};

} // namespace

Database::Database(sqlite3 *db)
    : m_db(db), m_cache(std::make_shared<detail::StatementCache>()), m_serial(++g_connectionSerial)
{
}

Database Database::openInMemory()
{
    return open(QStringLiteral(":memory:"));
}

Database::~Database()
{
    close();
}

Database::Database(Database &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_cache(std::move(other.m_cache)),
      m_serial(std::exchange(other.m_serial, 0))
{
}

Database &Database::operator=(Database &&other) noexcept
{
    if (this != &other) {
        close();
        m_db = std::exchange(other.m_db, nullptr);
        m_cache = std::move(other.m_cache);
        m_serial = std::exchange(other.m_serial, 0);
    }
    return *this;
}

void Database::close()
{
    if (m_cache) {
        m_cache->close();
        m_cache.reset();
    }
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_serial = 0;
}

void Database::exec(std::string_view sql)
{
    if (!m_db)
        throw StateError("database is closed");
    std::string text(sql);
    char *error = nullptr;
    int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw SqliteError(rc, message);
    }
}

Statement Database::prepare(std::string_view sql)
{
    if (!m_db)
        throw StateError("database is closed");
    if (m_cache) {
        if (sqlite3_stmt *cached = m_cache->take(sql))
            return Statement(m_db, cached, m_cache);
    }
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK)
        throw SqliteError(rc, "while preparing statement, " + describe(m_db, rc));
    if (stmt && m_cache && m_cache->adopt(sql, stmt))
        return Statement(m_db, stmt, m_cache);
    return Statement(m_db, stmt);
}

std::int64_t Database::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int Database::changes() const
{
    return sqlite3_changes(m_db);
}

bool Database::inTransaction() const
{
    return m_db && sqlite3_get_autocommit(m_db) == 0;
}

int Database::maxBoundParameters() const
{
    return sqlite3_limit(m_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
}

Statement::~Statement()
{
    if (!m_stmt)
        return;
    if (m_cache && m_cache->giveBack(m_stmt))
        return;
    sqlite3_finalize(m_stmt);
}

Statement::Statement(Statement &&other) noexcept
    : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_cache(std::move(other.m_cache))
{
}

void Statement::check(int rc) const
{
    if (rc != SQLITE_OK)
        throw SqliteError(rc, describe(m_db, rc));
}

Statement &Statement::bind(int index, std::nullptr_t)
{
    check(sqlite3_bind_null(m_stmt, index));
    return *this;
}

Statement &Statement::bind(int index, std::int64_t value)
{
    check(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    check(sqlite3_bind_double(m_stmt, index, value));
    return *this;
}

Statement &Statement::bind(int index, const QString &value)
{
    QByteArray utf8 = value.toUtf8();
    check(sqlite3_bind_text(m_stmt, index, utf8.constData(), static_cast<int>(utf8.size()),
                            SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bind(int index, const std::string &value)
{
    check(sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bind(int index, const QByteArray &blob)
{
    check(sqlite3_bind_blob(m_stmt, index, blob.constData(), static_cast<int>(blob.size()),
                            SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bind(int index, const SqlValue &value)
{
    std::visit([&](const auto &v) { bind(index, v); }, value);
    return *this;
}

bool Statement::step()
{
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    std::string message = describe(m_db, rc);
    sqlite3_reset(m_stmt);
    throw SqliteError(rc, message);
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

std::string Statement::columnName(int col) const
{
    const char *name = sqlite3_column_name(m_stmt, col);
    return name ? std::string(name) : std::string();
}

int Statement::column(std::string_view name) const
{
    int n = columnCount();
    for (int i = 0; i < n; ++i) {
        if (name == sqlite3_column_name(m_stmt, i))
            return i;
    }
    throw StateError("no column " + std::string(name) + " in the result");
}

bool Statement::isNull(int col) const
{
    return sqlite3_column_type(m_stmt, col) == SQLITE_NULL;
}

bool Statement::isTextAt(int col) const
{
    return sqlite3_column_type(m_stmt, col) == SQLITE_TEXT;
}

QByteArray Statement::utf8At(int col) const
{
    const char *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, col));
    return QByteArray(p, sqlite3_column_bytes(m_stmt, col));
}

QByteArrayView Statement::utf8ViewAt(int col) const
{
    const char *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, col));
    return QByteArrayView(p, sqlite3_column_bytes(m_stmt, col));
}

SqlValue Statement::valueAt(int col) const
{
    switch (sqlite3_column_type(m_stmt, col)) {
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(m_stmt, col));
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_stmt, col);
    case SQLITE_TEXT:
        return *textAt(col);
    case SQLITE_BLOB:
        return *blobAt(col);
    default:
        return nullptr;
    }
}

std::optional<std::int64_t> Statement::int64At(int col) const
{
    int type = sqlite3_column_type(m_stmt, col);
    if (type == SQLITE_NULL)
        return std::nullopt;
    if (type != SQLITE_INTEGER)
        throw TypeFailure(std::string("type '") + typeName(type) +
                          "' is not a subtype of type 'int?' in column " +
                          sqlite3_column_name(m_stmt, col));
    return static_cast<std::int64_t>(sqlite3_column_int64(m_stmt, col));
}

std::optional<double> Statement::realAt(int col) const
{
    int type = sqlite3_column_type(m_stmt, col);
    if (type == SQLITE_NULL)
        return std::nullopt;
    if (type == SQLITE_INTEGER)
        return static_cast<double>(sqlite3_column_int64(m_stmt, col));
    if (type != SQLITE_FLOAT)
        throw TypeFailure(std::string("type '") + typeName(type) +
                          "' is not a subtype of type 'num?' in column " +
                          sqlite3_column_name(m_stmt, col));
    return sqlite3_column_double(m_stmt, col);
}

std::optional<QString> Statement::textAt(int col) const
{
    int type = sqlite3_column_type(m_stmt, col);
    switch (type) {
    case SQLITE_NULL:
        return std::nullopt;
    case SQLITE_INTEGER:
        return QString::number(static_cast<qint64>(sqlite3_column_int64(m_stmt, col)));
    case SQLITE_FLOAT:
        return doubleText(sqlite3_column_double(m_stmt, col));
    case SQLITE_TEXT: {
        const char *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, col));
        int n = sqlite3_column_bytes(m_stmt, col);
        return fromUtf8Text(QByteArrayView(p, n));
    }
    default:
        throw TypeFailure(
            std::string("type 'Uint8List' is not a subtype of type 'String?' in column ") +
            sqlite3_column_name(m_stmt, col));
    }
}

std::optional<QByteArray> Statement::blobAt(int col) const
{
    int type = sqlite3_column_type(m_stmt, col);
    if (type == SQLITE_NULL)
        return std::nullopt;
    const void *p = sqlite3_column_blob(m_stmt, col);
    int n = sqlite3_column_bytes(m_stmt, col);
    return QByteArray(static_cast<const char *>(p), n);
}

Transaction::Transaction(Database &db, Mode mode) : m_db(db)
{
    static std::atomic<unsigned> counter{0};
    if (db.inTransaction()) {
        m_savepoint = "sp_" + std::to_string(++counter);
        db.exec("SAVEPOINT " + m_savepoint);
    } else {
        db.exec(mode == Mode::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    }
}

Transaction::~Transaction()
{
    if (m_done)
        return;
    try {
        if (m_savepoint.empty()) {
            if (m_db.inTransaction())
                m_db.exec("ROLLBACK");
        } else {
            m_db.exec("ROLLBACK TO " + m_savepoint);
            m_db.exec("RELEASE " + m_savepoint);
        }
    } catch (...) {
        // The failure that got us here is the one that matters; this one is only logged.
        qCWarning(lcDatabase).noquote()
            << "[db] rollback failed:"
            << QString::fromStdString(errorText(std::current_exception()));
    }
}

UnsyncedCommits::UnsyncedCommits(Database &db) : m_db(db)
{
    if (db.inTransaction())
        return;
    Statement level = db.prepare("PRAGMA synchronous");
    const std::optional<std::int64_t> current = level.step() ? level.int64At(0) : std::nullopt;
    level.reset();
    constexpr std::int64_t kNormal = 1;
    if (!current || *current <= kNormal)
        return;
    db.exec("PRAGMA synchronous = NORMAL");
    m_restore = current;
}

UnsyncedCommits::~UnsyncedCommits()
{
    if (!m_restore)
        return;
    try {
        m_db.exec("PRAGMA synchronous = " + std::to_string(*m_restore));
    } catch (const std::exception &e) {
        qCWarning(lcDatabase).noquote() << QStringLiteral("durable commits not restored: ") +
                                               QString::fromStdString(errorText(e));
    }
}

void Transaction::commit()
{
    if (m_savepoint.empty())
        m_db.exec("COMMIT");
    else
        m_db.exec("RELEASE " + m_savepoint);
    m_done = true;
}

namespace detail {

// Rows written to one watched table by any connection of this process. Never rolled back: a
// write undone still counts, so a mark can only err towards "changed". A table watched by rows
// also keeps the keys of its latest writes: writes of one key in a row (the lines of one order,
// an update's key before and after) are one run, kept beside the numbers of its first and last
// write.
struct TableWrites
{
    // Enough for the actions of every station of a store that come together: the host notes them
    // once they have run.
    static constexpr std::size_t kKeptRuns = 1024;
    struct Run
    {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        std::optional<std::int64_t> key;
    };

    std::atomic<std::uint64_t> count{0};
    std::mutex mutex; // over count, runs and keys, for a table watched by rows
    std::uint64_t runs = 0;
    std::array<Run, kKeptRuns> keys{};
};

} // namespace detail

namespace {

// By table name, and key column for a table watched by rows. Entries are made once and never
// removed, so a trigger's function may keep a pointer to its entry.
std::mutex g_tableWritesMutex;
std::map<std::string, detail::TableWrites, std::less<>> g_tableWrites;

detail::TableWrites &tableWrites(const std::string &name)
{
    std::lock_guard lock(g_tableWritesMutex);
    return g_tableWrites.try_emplace(name).first->second;
}

void countWatchedWrite(sqlite3_context *context, int, sqlite3_value **)
{
    ++static_cast<detail::TableWrites *>(sqlite3_user_data(context))->count;
    sqlite3_result_null(context);
}

// Whether the main database has a table or view of the name, that a trigger could be made on.
bool hasMainTableOrView(Database &db, const std::string &name)
{
    Statement q = db.prepare(
        "SELECT 1 FROM main.sqlite_schema WHERE type IN ('table', 'view') AND name = ?1");
    q.bind(1, name);
    return q.step();
}

// Each argument is the key of a row written: it counts as a write of its own.
void countWatchedRowWrite(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    auto &writes = *static_cast<detail::TableWrites *>(sqlite3_user_data(context));
    std::lock_guard lock(writes.mutex);
    for (int i = 0; i < argc; ++i) {
        const std::uint64_t n = ++writes.count;
        std::optional<std::int64_t> key;
        if (sqlite3_value_type(argv[i]) == SQLITE_INTEGER)
            key = sqlite3_value_int64(argv[i]);
        detail::TableWrites::Run &latest =
            writes.keys[writes.runs % detail::TableWrites::kKeptRuns];
        if (writes.runs > 0 && latest.last + 1 == n && latest.key && latest.key == key)
            latest.last = n;
        else
            writes.keys[++writes.runs % detail::TableWrites::kKeptRuns] = {n, n, key};
    }
    sqlite3_result_null(context);
}

} // namespace

TableWriteWatch::TableWriteWatch(std::vector<Table> tables)
    : m_tables(std::move(tables)), m_writes(m_tables.size(), 0), m_tableMarks(m_tables.size(), 0),
      m_writtenKeys(m_tables.size())
{
    for (const Table &table : m_tables)
        m_counters.push_back(
            &tableWrites(table.key.empty() ? table.name : table.name + "(" + table.key + ")"));
}

// Each table has a function of its own, so that its triggers count its writes alone.
void TableWriteWatch::install(Database &db)
{
    for (std::size_t i = 0; i < m_tables.size(); ++i) {
        const Table &table = m_tables[i];
        const bool byRow = !table.key.empty();
        const std::string suffix = byRow ? "_" + table.name + "_" + table.key : "_" + table.name;
        const std::string function = (byRow ? "kav_watched_row" : "kav_watched_write") + suffix;
        const int rc = sqlite3_create_function_v2(
            db.handle(), function.c_str(), byRow ? -1 : 0, SQLITE_UTF8, m_counters[i],
            byRow ? countWatchedRowWrite : countWatchedWrite, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            throw SqliteError(rc, describe(db.handle(), rc));
        const std::string oldKey = "OLD.\"" + table.key + "\"";
        const std::string newKey = "NEW.\"" + table.key + "\"";
        const std::pair<const char *, std::string> events[] = {
            {"INSERT", newKey}, {"UPDATE", oldKey + ", " + newKey}, {"DELETE", oldKey}};
        // No such table yet: making it changes the schema, and the next mark installs the
        // triggers. Any other failure to make one is the caller's to hear of.
        if (!hasMainTableOrView(db, table.name))
            continue;
        for (const auto &[event, keys] : events) {
            const std::string trigger = "kav_watch" + suffix + "_" + event;
            db.exec("CREATE TEMP TRIGGER IF NOT EXISTS \"" + trigger + "\" AFTER " + event +
                    " ON main.\"" + table.name + "\" BEGIN SELECT " + function + "(" +
                    (byRow ? keys : std::string()) + "); END");
        }
    }
    m_serial = db.serial();
}

void TableWriteWatch::update(Database &db)
{
    bool all = false;
    if (db.serial() != m_serial) {
        install(db);
        all = true;
    }
    auto pragma = [&db](const char *sql) {
        Statement q = db.prepare(sql);
        q.step();
        return q.int64At(0).value_or(0);
    };
    const std::int64_t dataVersion = pragma("PRAGMA main.data_version");
    const std::int64_t schemaVersion = pragma("PRAGMA main.schema_version");
    if (schemaVersion != m_schemaVersion) {
        if (!all)
            install(db);
        all = true;
    }
    // Another connection's commit does not say which tables it wrote.
    all = all || dataVersion != m_dataVersion;
    m_dataVersion = dataVersion;
    m_schemaVersion = schemaVersion;
    bool any = all;
    for (std::size_t i = 0; i < m_tables.size(); ++i) {
        detail::TableWrites &counter = *m_counters[i];
        std::optional<std::vector<std::int64_t>> &keys = m_writtenKeys[i];
        keys.reset();
        std::uint64_t writes = 0;
        if (m_tables[i].key.empty()) {
            writes = counter.count.load();
        } else {
            std::lock_guard lock(counter.mutex);
            writes = counter.count.load();
            // The keys of the writes since the last call, newest first, while every run of them
            // is kept.
            if (!all) {
                keys.emplace();
                std::uint64_t covered = writes; // the writes after it are accounted for
                for (std::uint64_t r = counter.runs;
                     covered > m_writes[i] && r > 0 &&
                     counter.runs - r < detail::TableWrites::kKeptRuns;
                     --r) {
                    const detail::TableWrites::Run &run =
                        counter.keys[r % detail::TableWrites::kKeptRuns];
                    if (run.last != covered || !run.key)
                        break;
                    keys->push_back(*run.key);
                    covered = run.first - 1;
                }
                if (covered > m_writes[i])
                    keys.reset();
            }
        }
        if (all || writes != m_writes[i]) {
            ++m_tableMarks[i];
            any = true;
        }
        m_writes[i] = writes;
    }
    if (any)
        ++m_mark;
}

std::uint64_t TableWriteWatch::mark(Database &db)
{
    update(db);
    return m_mark;
}

const std::vector<std::uint64_t> &TableWriteWatch::tableMarks(Database &db)
{
    update(db);
    return m_tableMarks;
}

} // namespace station
