#pragma once

// Turns one back-office push-log entry (a kind, an action and the entity as JSON text) into
// writes on the client database's store tables and print settings.

#include "station/core/Json.h"
#include "station/core/PosDatabase.h"
#include "station/core/Sqlite.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

namespace station {

// The outcome of one entry as reported back to the back office. success false means the entry
// was not applied (message says why); applied true means local data changed.
struct PushApplyResult
{
    bool success = true;
    bool applied = true;
    std::optional<QString> message;
    bool operator==(const PushApplyResult &) const = default;

    static PushApplyResult done() { return {}; }
    static PushApplyResult failed(QString message) { return {false, false, std::move(message)}; }
};

// A kind or action the station does not handle: nothing is written and the entry is reported
// as skipped (success, not applied), with the reason; the pull goes on after it.
PushApplyResult unhandledPushResult(const QString &kind, const QString &action);

// The body as a JSON object. Failures are FormatFailures that name the field and never quote
// the text: a staff entry's body carries a password.
Json decodePushBody(const QString &body, const char *field = "body");
// The value under key when present, not null and of a non-empty text form; else fallback.
Json pickOrDefault(const Json &object, const char *key, const Json &fallback = Json());
bool hasNonEmptyField(const Json &object, const char *key);
// A print setting a SHOP entry sets: not null, and true, non-zero or non-empty where it is a
// bool, a number or a text; a list or an object is set. Any other leaves the stored one.
bool isSetShopValue(const Json &value);
// 0 or 1: a number by its integer part, a text holding an integer by that integer, else 1 only
// for the JSON value true.
int flagFromValue(const Json &value);

// Column name (a constant of the caller) and the value to bind.
using RowValues = std::vector<std::pair<const char *, Json>>;

// A JSON value as it is bound: true 1, false 0, a list or object its compact text.
SqlValue sqlValueOf(const Json &value);

class PushLogApplier
{
public:
    explicit PushLogApplier(PosDatabasePtr database);
    ~PushLogApplier();
    PushLogApplier(const PushLogApplier &) = delete;
    PushLogApplier &operator=(const PushLogApplier &) = delete;

    // Picks the handler by kind (exact letter case). Each field of the body is read by its rule
    // in the table of PushFields.h: an entry with a value of the wrong type or range, with null
    // or blank where the row needs a value (or names it), or a new row without what it needs, is
    // refused before anything is written: failed, the field named. A field the row may be
    // without is no value when null. An edit of a stored row writes every field it carries and
    // keeps the ones it leaves out.
    // Fails with
    // "posDB 尚未打开" when the database is closed, with a FormatFailure for a body that is not a
    // JSON object, and with the database's error; a failing handler leaves at most its earlier
    // statements done, except CLERK, which is all or nothing.
    PushApplyResult applyPushLogEntry(const QString &body, const QString &action,
                                      const QString &kind);

    PushApplyResult applyGoodsSku(const QString &action, const QString &body);
    PushApplyResult applyShopCategory(const QString &action, const QString &body);
    PushApplyResult applyRestaurantArea(const QString &action, const QString &body);
    PushApplyResult applyRestaurantTable(const QString &action, const QString &body);
    PushApplyResult applyUserPrinter(const QString &action, const QString &body);
    PushApplyResult applyShopSettings(const QString &action, const QString &body);
    PushApplyResult applyClerkPushLog(const QString &action, const QString &body);

    // "INSERT INTO table (c1, c2) VALUES (?, ?)" with the values in order.
    void insertRow(const char *table, const RowValues &values);
    // "UPDATE table SET c1 = ?, c2 = ? WHERE condition" with the values, then conditionValues.
    void updateRow(const char *table, const RowValues &values, const char *condition,
                   const std::vector<Json> &conditionValues);
    // The row of this uId: updated with the values when it exists (nothing to do when there are
    // none), else inserted with the uId first, then the values.
    void writeRow(const char *table, const Json &uId, const RowValues &values, bool exists);

private:
    // GOODS_SKU's DELETE and REDUCE_STOCK.
    PushApplyResult deleteProduct(const QString &body);
    PushApplyResult setProductStock(const QString &body);
    struct FloorEntry;
    PushApplyResult applyFloorEntry(const FloorEntry &entry, const QString &action,
                                    const QString &body);

    Database &db();
    // Statements stay prepared for the applier's life: a pull applies many entries of one shape.
    Statement &statement(const std::string &sql);
    bool exists(const char *sql, const Json &key);
    // The first column of the row the key selects, or none without a row.
    std::optional<SqlValue> storedValue(const char *sql, const Json &key);
    int run(const std::string &sql, const std::vector<Json> &values);

    PosDatabasePtr m_database;
    std::map<std::string, Statement> m_statements;
};

} // namespace station
