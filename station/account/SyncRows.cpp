/*
 * Turns the cloud's sync answer into cashiers, categories, products, areas and tables.
 * decodeSyncRows pairs the answer's field names with the values of each row, and a parser then
 * reads every row through its own RowReader, which keeps the first reason to refuse it. A parser
 * picks the fields, applies the rules of the push log, asks leftOut, and only then converts
 * numbers and stores the result. Categories have to be parsed before products and areas before
 * tables, because the first entry of the earlier list is the fallback of the later one.
 */
#include "station/account/SyncRows.h"

#include "station/account/PushFields.h"
#include "station/core/CoreLogging.h"
#include "station/core/Num.h"
#include "station/core/OrderLimits.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <set>

namespace station {

namespace {

// A row without an "enable" value counts as enabled, since pickField then gives the empty text,
// which matches neither word. "FALSE" switches a row off just like "false".
bool isDisabled(const SyncRow &row)
{
    const QString enable = pickField(row, {QStringLiteral("enable")});
    return enable == QLatin1String("0") ||
           enable.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
}

// Expects text that is already trimmed: a value of blanks alone would pass. The comparison with
// "null" minds letter case, so "NULL" counts as a value.
bool usable(const QString &value)
{
    return !value.isEmpty() && value != QLatin1String("null");
}

// The column pickField takes its value from, or null.
const QString *pickedColumn(const SyncRow &row, const QStringList &aliases)
{
    // Has to search in the same order as pickField, or RowReader::pick would test one column for
    // being structured and return the text of another. The result points into the alias list or
    // into the row, so it is valid only while both live.
    for (const QString &alias : aliases) {
        if (const QString *exact = row.find(alias)) {
            if (usable(exact->trimmed()))
                return &alias;
        }
        for (const auto &[name, value] : row.columns()) {
            if (name.compare(alias, Qt::CaseInsensitive) == 0 && usable(value.trimmed()))
                return &name;
        }
    }
    return nullptr;
}

// Reads the fields of one downloaded row by the checks a back-office change goes through, so
// that both roads keep the same rows: a row with a value the station cannot keep is left out,
// said once in the log with the field or the reason, instead of being stored as something else
// (a dish whose price is unreadable must not become a free one, an id given as an object must
// not become a made-up number).
class RowReader
{
public:
    RowReader(const char *entity, const SyncRow &row) : m_entity(entity), m_row(row) {}

    // The value pickField gives; a JSON object or list where a value belongs refuses the row.
    QString pick(const char *field, const QStringList &aliases)
    {
        // Only the column that supplies the value is tested; a structured value under an alias
        // that was passed over does not refuse the row. The text is returned even after a refusal,
        // so a parser can go on reading and still has an id for the log.
        const QString *column = pickedColumn(m_row, aliases);
        if (!column)
            return QString();
        if (m_row.isStructured(*column))
            refuseField(field);
        return pickField(m_row, aliases);
    }
    void refuseField(const char *field)
    {
        // The first reason stays and later ones are dropped, so the order of the calls in a parser
        // decides what the log says.
        if (!m_reason)
            m_reason = QStringLiteral("字段 %1 的值不合法").arg(QString::fromLatin1(field));
    }
    void refuse(const QString &reason)
    {
        if (!m_reason)
            m_reason = reason;
    }
    // A value of a field the push log reads too, checked by its rule there: one the row needs
    // and lacks refuses the row with `missing` (or as a field without a value), one that is not
    // of the field's kind as such.
    void check(std::string_view kind, const char *column, const QString &value,
               const QString &missing = {})
    {
        const PushField &field = syncedPushField(kind, column);
        // Emptiness is settled before the kind of value: an optional field without text passes,
        // and acceptsPushValue sees only text that is there.
        if (value.isEmpty()) {
            if (!field.needed)
                return;
            if (missing.isEmpty())
                refuseField(column);
            else
                refuse(missing);
            return;
        }
        if (!acceptsPushValue(field.value, Json(toStd(value))))
            refuseField(column);
    }
    bool refused() const { return m_reason.has_value(); }
    // Says in the log that the row is left out, once; true when it is.
    bool leftOut(const QString &id) const
    {
        // Each call on a refused row writes a log line, so a parser asks once, after its last
        // check. The id serves the message only; an empty one is replaced by a placeholder.
        if (!m_reason)
            return false;
        qCWarning(lcStore).noquote()
            << QStringLiteral("[store] 跳过%1 %2：%3")
                   .arg(QString::fromUtf8(m_entity),
                        id.isEmpty() ? QStringLiteral("（无编号）") : id, *m_reason);
        return true;
    }

private:
    const char *m_entity;
    // Held by reference, so the row must outlive the reader; the parsers create one reader per row
    // inside their loop.
    const SyncRow &m_row;
    // Without a value as long as the row is acceptable.
    std::optional<QString> m_reason;
};

const QString kDisabled = QStringLiteral("已停用");
const QString kNoId = QStringLiteral("没有编号");
const QString kNoName = QStringLiteral("没有名称");

} // namespace

void SyncRow::set(const QString &name, const QString &value, bool structured)
{
    // The mark follows the latest value: when a plain text overwrites an object under the same
    // name, the mark has to go, or the row would still be refused.
    if (structured)
        m_structured.insert(name);
    else
        m_structured.erase(name);
    // Overwriting in place keeps the column order, which decides between names that differ only in
    // letter case. With "UID" before "Uid" and no exact "uid", pickField takes "UID" if its value
    // is usable.
    for (auto &[k, v] : m_columns) {
        if (k == name) {
            v = value;
            return;
        }
    }
    m_columns.emplace_back(name, value);
}

bool SyncRow::isStructured(const QString &name) const
{
    // Names are compared exactly here, which is why pickedColumn hands back the row's own spelling
    // when it matched without regard to letter case.
    return m_structured.count(name) != 0;
}

const QString *SyncRow::find(const QString &name) const
{
    // The pointer leads into m_columns, so a later set() that adds a column can invalidate it.
    for (const auto &[k, v] : m_columns)
        if (k == name)
            return &v;
    return nullptr;
}

bool isReadableSyncResult(const Json &result)
{
    if (!result.is_object())
        return false;
    auto fields = result.find("fields");
    auto rows = result.find("rowResults");
    return fields != result.end() && fields->is_array() && rows != result.end() && rows->is_array();
}

std::vector<SyncRow> decodeSyncRows(const Json &result)
{
    std::vector<SyncRow> out;
    // An unreadable answer gives the same empty list as one without rows; a caller that must tell
    // them apart has to ask isReadableSyncResult itself.
    if (!isReadableSyncResult(result))
        return out;
    QStringList names;
    // A field is either an object with a "name" or the name itself. One without a readable name
    // still takes a place in the list, so the later names stay level with their values: fields
    // "uid", "", "name" with values "7", "x", "Tea" give uid 7 and name Tea.
    for (const Json &field : result["fields"]) {
        if (field.is_object())
            names << jsonOptText(field, "name").value_or(QString());
        else
            names << jsonText(field).value_or(QString());
    }
    for (const Json &element : result["rowResults"]) {
        // Elements that are no object or have no list of values are passed over without a log
        // line, so the result can be shorter than "rowResults".
        if (!element.is_object())
            continue;
        auto values = element.find("values");
        if (values == element.end() || !values->is_array())
            continue;
        SyncRow row;
        // The shorter side sets the limit. With five names and three values the last two columns
        // are absent from the row, and find() gives null for them.
        const size_t n = std::min(static_cast<size_t>(names.size()), values->size());
        for (size_t i = 0; i < n; ++i) {
            const QString &name = names[static_cast<qsizetype>(i)];
            const Json &value = (*values)[i];
            // A value that yields no text is stored as empty: the column exists, but pickField
            // passes over it.
            if (!name.isEmpty())
                row.set(name, jsonText(value).value_or(QString()),
                        value.is_object() || value.is_array());
        }
        out.push_back(std::move(row));
    }
    return out;
}

QString pickField(const SyncRow &row, const QStringList &aliases)
{
    // The order of the aliases outranks the order of the columns, and an unusable value does not
    // end the search. For the aliases "uid" and "id", a row with uid " " and ID "12" gives "12":
    // the blank uid is skipped, then "ID" matches "id" without regard to case. A change here must
    // be made in pickedColumn too.
    for (const QString &alias : aliases) {
        if (const QString *exact = row.find(alias)) {
            QString v = exact->trimmed();
            if (usable(v))
                return v;
        }
        for (const auto &[name, value] : row.columns()) {
            if (name.compare(alias, Qt::CaseInsensitive) != 0)
                continue;
            QString v = value.trimmed();
            if (usable(v))
                return v;
        }
    }
    return QString();
}

std::optional<std::int64_t> integerValueOf(const QString &text)
{
    // A number with a fraction, such as "2.5", gives none instead of being rounded.
    std::optional<Num> n = Num::parse(text);
    if (!n || !n->isInteger())
        return std::nullopt;
    return n->intValue();
}

std::int64_t priceCentsOf(const QString &text)
{
    std::optional<Num> n = Num::parse(text);
    if (!n)
        return 0;
    // "12.5" becomes 1250. The size is tested before rounding, because llround has no defined
    // result for a value that does not fit its return type. Negative amounts within the limit pass
    // through.
    const double cents = n->toDouble() * 100.0;
    if (!std::isfinite(cents) || std::fabs(cents) > static_cast<double>(kMaxUnitPriceCents))
        return 0;
    return std::llround(cents);
}

bool hasJobNumber(const StaffMember &staff)
{
    return !staff.code.isEmpty();
}

std::vector<StaffMember> parseSyncCashiers(const std::vector<SyncRow> &rows, const QString &storeId)
{
    std::vector<StaffMember> out;
    for (const SyncRow &row : rows) {
        RowReader read("收银员", row);
        // These columns are looked up by exact name and taken untrimmed, without pickField, so
        // another spelling such as "JobNumber" is not found.
        const QString *uid = row.find(QStringLiteral("uid"));
        const QString *id = row.find(QStringLiteral("id"));
        const QString *jobNumber = row.find(QStringLiteral("jobNumber"));
        const QString *name = row.find(QStringLiteral("name"));
        const QString *password = row.find(QStringLiteral("password"));
        // find() knows nothing of structured values, so the test that pick() makes for the other
        // parsers is made here for all five columns.
        for (const char *column : {"uid", "id", "jobNumber", "name", "password"}) {
            if (row.isStructured(QString::fromLatin1(column)))
                read.refuseField(column);
        }
        StaffMember staff;
        // The fallbacks go by which columns exist, not by what they hold: without uid the id is
        // used, and without both the job number.
        staff.id = uid ? *uid : id ? *id : jobNumber ? *jobNumber : QString();
        staff.storeId = storeId;
        staff.code = jobNumber ? *jobNumber : QString();
        staff.name = name ? *name : jobNumber ? *jobNumber : QStringLiteral("收银员");
        staff.pin = password ? *password : QString();
        // The password below is trimmed for its check only; staff.pin keeps the text as it came.
        read.check("CLERK", "jobNumber", staff.code, QStringLiteral("没有工号"));
        // A cashier without a password would sign in with an empty one.
        read.check("CLERK", "password", staff.pin.trimmed(), QStringLiteral("没有密码"));
        // Checked only when the row has the column; otherwise staff.name holds a substitute, which
        // is not a downloaded value.
        if (name)
            read.check("CLERK", "name", *name);
        if (read.leftOut(staff.id))
            continue;
        out.push_back(std::move(staff));
    }
    return out;
}

std::set<QString> disabledSyncIds(const std::vector<SyncRow> &rows)
{
    std::set<QString> out;
    for (const SyncRow &row : rows) {
        // Uses the same id aliases as parseSyncCategories, so the set matches the category ids
        // that dishes name. A disabled row without an id adds the empty text.
        if (isDisabled(row))
            out.insert(pickField(row, {QStringLiteral("uid"), QStringLiteral("id")}));
    }
    return out;
}

std::vector<MenuCategory> parseSyncCategories(const std::vector<SyncRow> &rows)
{
    std::vector<MenuCategory> out;
    for (const SyncRow &row : rows) {
        RowReader read("分类", row);
        MenuCategory c;
        c.id = read.pick("uid", {QStringLiteral("uid"), QStringLiteral("id")});
        c.name = read.pick("name", {QStringLiteral("name")});
        const QString parent =
            read.pick("parentUid", {QStringLiteral("parentUid"), QStringLiteral("parentId")});
        const QString order =
            read.pick("categoryOrder", {QStringLiteral("categoryOrder"), QStringLiteral("order")});
        // Comes after the picks, so a disabled row with a structured field is logged for that
        // field, not for being disabled.
        if (isDisabled(row))
            read.refuse(kDisabled);
        if (c.id.isEmpty())
            read.refuse(kNoId);
        read.check("SHOP_CATEGORY", "name", c.name, kNoName);
        read.check("SHOP_CATEGORY", "categoryOrder", order);
        if (read.leftOut(c.id))
            continue;
        // A parent of "0" is treated like none, so parentId is not set.
        if (!parent.isEmpty() && parent != QLatin1String("0"))
            c.parentId = parent;
        // A category without an order gets 0 and so sorts ahead of those with positive ones.
        c.order = integerValueOf(order).value_or(0);
        out.push_back(std::move(c));
    }
    // The result's first entry matters beyond display: parseSyncProducts uses it as the fallback
    // category.
    std::stable_sort(out.begin(), out.end(), [](const MenuCategory &a, const MenuCategory &b) {
        if (a.order != b.order)
            return a.order < b.order;
        return a.name < b.name;
    });
    return out;
}

std::vector<MenuProduct> parseSyncProducts(const std::vector<SyncRow> &rows,
                                           const std::vector<MenuCategory> &categories,
                                           const std::set<QString> &disabledCategories)
{
    // Takes the first entry as passed in, so the caller's order decides where dishes without a
    // category go.
    const QString fallback = categories.empty() ? QStringLiteral("default") : categories.front().id;
    std::vector<MenuProduct> out;
    for (const SyncRow &row : rows) {
        RowReader read("商品", row);
        MenuProduct p;
        p.id = read.pick("uid", {QStringLiteral("uid"), QStringLiteral("id")});
        p.name = read.pick("name", {QStringLiteral("name")});
        const QString price =
            read.pick("sellPrice", {QStringLiteral("sellPrice"), QStringLiteral("price")});
        const QString tax = read.pick("tax", {QStringLiteral("tax"), QStringLiteral("taxRate")});
        p.barcode = read.pick("barcode", {QStringLiteral("barcode")});
        p.categoryId =
            read.pick("categoryUid", {QStringLiteral("categoryUid"), QStringLiteral("categoryId")});
        if (isDisabled(row))
            read.refuse(kDisabled);
        if (p.id.isEmpty())
            read.refuse(kNoId);
        read.check("GOODS_SKU", "name", p.name, kNoName);
        read.check("GOODS_SKU", "sellPrice", price);
        read.check("GOODS_SKU", "tax", tax);
        read.check("GOODS_SKU", "barcode", p.barcode);
        // A dish keeps the category it names: a category left out of the download gets a
        // stand-in, and only a dish that names none goes to the first one.
        if (p.categoryId.isEmpty())
            p.categoryId = fallback;
        // Tested after the fallback is filled in, so a dish that names no category is also left
        // out when the fallback itself is disabled.
        if (disabledCategories.count(p.categoryId))
            read.refuse(QStringLiteral("所属分类 %1 已停用").arg(p.categoryId));
        if (read.leftOut(p.id))
            continue;
        // priceCentsOf answers 0 for unreadable text, so it may run only after the sellPrice check
        // has had its chance to refuse the row.
        p.priceCents = priceCentsOf(price);
        p.taxRate = Num::parse(tax);
        out.push_back(std::move(p));
    }
    // Sorted by name alone; dishes of the same name keep their download order.
    std::stable_sort(out.begin(), out.end(),
                     [](const MenuProduct &a, const MenuProduct &b) { return a.name < b.name; });
    return out;
}

std::vector<FloorArea> parseSyncAreas(const std::vector<SyncRow> &rows)
{
    std::vector<FloorArea> out;
    for (const SyncRow &row : rows) {
        RowReader read("区域", row);
        FloorArea a;
        a.id = read.pick("uid", {QStringLiteral("uid"), QStringLiteral("id")});
        a.name = read.pick("name", {QStringLiteral("name")});
        if (a.id.isEmpty())
            read.refuse(kNoId);
        read.check("RESTAURANT_AREA", "name", a.name, kNoName);
        if (read.leftOut(a.id))
            continue;
        // Areas keep the order of the answer, so the first accepted row becomes the fallback area
        // in parseSyncTables.
        out.push_back(std::move(a));
    }
    return out;
}

std::vector<FloorTable> parseSyncTables(const std::vector<SyncRow> &rows,
                                        const std::vector<FloorArea> &areas)
{
    const QString fallbackArea = areas.empty() ? QStringLiteral("default") : areas.front().id;
    // Carries the order number beside its table for the sort only; the result holds just the
    // tables.
    struct Sorted
    {
        std::int64_t order;
        FloorTable table;
    };
    std::vector<Sorted> sorted;
    for (const SyncRow &row : rows) {
        RowReader read("桌台", row);
        FloorTable t;
        t.id = read.pick("uid", {QStringLiteral("uid"), QStringLiteral("id")});
        t.areaId =
            read.pick("restaurantAreaUid", {QStringLiteral("restaurantAreaUid"),
                                            QStringLiteral("areaUid"), QStringLiteral("areaId")});
        t.name = read.pick("number", {QStringLiteral("number"), QStringLiteral("name")});
        const QString seats = read.pick(
            "seatingQuantity", {QStringLiteral("seatingQuantity"), QStringLiteral("seats")});
        const QString order =
            read.pick("tableOrder", {QStringLiteral("tableOrder"), QStringLiteral("order")});
        if (isDisabled(row))
            read.refuse(kDisabled);
        if (t.id.isEmpty())
            read.refuse(kNoId);
        read.check("RESTAURANT_TABLE", "number", t.name, kNoName);
        // A count that is given is kept as given or refuses the row, as in a back-office
        // change; only a table without one gets the usual 4.
        read.check("RESTAURANT_TABLE", "seatingQuantity", seats);
        read.check("RESTAURANT_TABLE", "tableOrder", order);
        if (read.leftOut(t.id))
            continue;
        t.seats = integerValueOf(seats).value_or(4);
        // An area the row names is kept even when it is not among the areas passed in; only an
        // empty one is replaced.
        if (t.areaId.isEmpty())
            t.areaId = fallbackArea;
        sorted.push_back({integerValueOf(order).value_or(0), std::move(t)});
    }
    // Equal orders fall back to the name compared as text, so table "10" comes before table "2".
    std::stable_sort(sorted.begin(), sorted.end(), [](const Sorted &a, const Sorted &b) {
        if (a.order != b.order)
            return a.order < b.order;
        return a.table.name < b.table.name;
    });
    std::vector<FloorTable> out;
    out.reserve(sorted.size());
    // Moves the tables out, which leaves the entries of sorted without usable content.
    for (Sorted &s : sorted)
        out.push_back(std::move(s.table));
    return out;
}

} // namespace station
