#include "station/account/SyncRows.h"

#include "station/core/Num.h"
#include "station/core/OrderLimits.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <set>

namespace station {

namespace {

bool isDisabled(const SyncRow &row)
{
    const QString enable = pickField(row, {QStringLiteral("enable")});
    return enable == QLatin1String("0") || enable.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
}

bool usable(const QString &value)
{
    return !value.isEmpty() && value != QLatin1String("null");
}

// The checks a back-office change goes through hold for the download too: a row with a value
// the station cannot keep is left out, said once in the log with its field, instead of being
// stored as something else (a dish whose price is unreadable must not become a free one).
void refuseRow(const char *entity, const QString &id, const char *field)
{
    qWarning().noquote() << QStringLiteral("[store] 跳过%1 %2：字段 %3 的值不合法")
                                .arg(QString::fromUtf8(entity), id, QString::fromLatin1(field));
}

bool fitsText(const QString &text)
{
    return text.toUcs4().size() <= static_cast<qsizetype>(kMaxLineTextLength);
}

// A price text that is given must be a number of 0 to the highest unit price.
bool acceptablePrice(const QString &text)
{
    if (text.isEmpty())
        return true;
    const std::optional<Num> n = Num::parse(text);
    return n && eurosWithin(n->toDouble(), kMaxUnitPriceCents);
}

bool acceptableRate(const QString &text)
{
    if (text.isEmpty())
        return true;
    const std::optional<Num> n = Num::parse(text);
    return n && isTaxRatePercent(n->toDouble());
}

} // namespace

void SyncRow::set(const QString &name, const QString &value)
{
    for (auto &[k, v] : m_columns) {
        if (k == name) {
            v = value;
            return;
        }
    }
    m_columns.emplace_back(name, value);
}

const QString *SyncRow::find(const QString &name) const
{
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
    if (!isReadableSyncResult(result))
        return out;
    QStringList names;
    for (const Json &field : result["fields"]) {
        if (field.is_object())
            names << jsonOptText(field, "name").value_or(QString());
        else
            names << jsonText(field).value_or(QString());
    }
    for (const Json &element : result["rowResults"]) {
        if (!element.is_object())
            continue;
        auto values = element.find("values");
        if (values == element.end() || !values->is_array())
            continue;
        SyncRow row;
        const size_t n = std::min(static_cast<size_t>(names.size()), values->size());
        for (size_t i = 0; i < n; ++i) {
            const QString &name = names[static_cast<qsizetype>(i)];
            if (!name.isEmpty())
                row.set(name, jsonText((*values)[i]).value_or(QString()));
        }
        out.push_back(std::move(row));
    }
    return out;
}

QString pickField(const SyncRow &row, const QStringList &aliases)
{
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
        const QString *uid = row.find(QStringLiteral("uid"));
        const QString *id = row.find(QStringLiteral("id"));
        const QString *jobNumber = row.find(QStringLiteral("jobNumber"));
        const QString *name = row.find(QStringLiteral("name"));
        const QString *password = row.find(QStringLiteral("password"));
        StaffMember staff;
        staff.id = uid ? *uid : id ? *id : jobNumber ? *jobNumber : QString();
        staff.storeId = storeId;
        staff.code = jobNumber ? *jobNumber : QString();
        staff.name = name ? *name : jobNumber ? *jobNumber : QStringLiteral("收银员");
        staff.pin = password ? *password : QString();
        if (hasJobNumber(staff))
            out.push_back(std::move(staff));
    }
    return out;
}

std::vector<MenuCategory> parseSyncCategories(const std::vector<SyncRow> &rows)
{
    std::vector<MenuCategory> out;
    for (const SyncRow &row : rows) {
        if (isDisabled(row))
            continue;
        MenuCategory c;
        c.id = pickField(row, {QStringLiteral("uid"), QStringLiteral("id")});
        c.name = pickField(row, {QStringLiteral("name")});
        if (c.id.isEmpty() || c.name.isEmpty())
            continue;
        if (!fitsText(c.name)) {
            refuseRow("分类", c.id, "name");
            continue;
        }
        QString parent = pickField(row, {QStringLiteral("parentUid"), QStringLiteral("parentId")});
        if (!parent.isEmpty() && parent != QLatin1String("0"))
            c.parentId = parent;
        c.order = integerValueOf(pickField(row, {QStringLiteral("categoryOrder"), QStringLiteral("order")})).value_or(0);
        out.push_back(std::move(c));
    }
    std::stable_sort(out.begin(), out.end(), [](const MenuCategory &a, const MenuCategory &b) {
        if (a.order != b.order)
            return a.order < b.order;
        return a.name < b.name;
    });
    return out;
}

std::vector<MenuProduct> parseSyncProducts(const std::vector<SyncRow> &rows, const std::vector<MenuCategory> &categories)
{
    const QString fallback = categories.empty() ? QStringLiteral("default") : categories.front().id;
    std::set<QString> known;
    for (const MenuCategory &c : categories)
        known.insert(c.id);
    std::vector<MenuProduct> out;
    for (const SyncRow &row : rows) {
        if (isDisabled(row))
            continue;
        MenuProduct p;
        p.id = pickField(row, {QStringLiteral("uid"), QStringLiteral("id")});
        p.name = pickField(row, {QStringLiteral("name")});
        if (p.id.isEmpty() || p.name.isEmpty())
            continue;
        const QString price =
            pickField(row, {QStringLiteral("sellPrice"), QStringLiteral("price")});
        const QString tax = pickField(row, {QStringLiteral("tax"), QStringLiteral("taxRate")});
        p.barcode = pickField(row, {QStringLiteral("barcode")});
        const char *refused = !fitsText(p.name)         ? "name"
                              : !acceptablePrice(price) ? "sellPrice"
                              : !acceptableRate(tax)    ? "tax"
                              : !fitsText(p.barcode)    ? "barcode"
                                                        : nullptr;
        if (refused) {
            refuseRow("商品", p.id, refused);
            continue;
        }
        p.categoryId = pickField(row, {QStringLiteral("categoryUid"), QStringLiteral("categoryId")});
        if (p.categoryId.isEmpty() || !known.count(p.categoryId))
            p.categoryId = fallback;
        p.priceCents = priceCentsOf(price);
        p.taxRate = Num::parse(tax);
        out.push_back(std::move(p));
    }
    std::stable_sort(out.begin(), out.end(), [](const MenuProduct &a, const MenuProduct &b) { return a.name < b.name; });
    return out;
}

std::vector<FloorArea> parseSyncAreas(const std::vector<SyncRow> &rows)
{
    std::vector<FloorArea> out;
    for (const SyncRow &row : rows) {
        FloorArea a;
        a.id = pickField(row, {QStringLiteral("uid"), QStringLiteral("id")});
        a.name = pickField(row, {QStringLiteral("name")});
        if (a.id.isEmpty() || a.name.isEmpty())
            continue;
        if (!fitsText(a.name)) {
            refuseRow("区域", a.id, "name");
            continue;
        }
        out.push_back(std::move(a));
    }
    return out;
}

std::vector<FloorTable> parseSyncTables(const std::vector<SyncRow> &rows, const std::vector<FloorArea> &areas)
{
    const QString fallbackArea = areas.empty() ? QStringLiteral("default") : areas.front().id;
    struct Sorted
    {
        std::int64_t order;
        FloorTable table;
    };
    std::vector<Sorted> sorted;
    for (const SyncRow &row : rows) {
        if (isDisabled(row))
            continue;
        FloorTable t;
        t.id = pickField(row, {QStringLiteral("uid"), QStringLiteral("id")});
        if (t.id.isEmpty())
            continue;
        t.areaId = pickField(row, {QStringLiteral("restaurantAreaUid"), QStringLiteral("areaUid"), QStringLiteral("areaId")});
        t.name = pickField(row, {QStringLiteral("number"), QStringLiteral("name")});
        if (t.name.isEmpty())
            continue;
        if (!fitsText(t.name)) {
            refuseRow("桌台", t.id, "number");
            continue;
        }
        std::optional<std::int64_t> seats = integerValueOf(pickField(row, {QStringLiteral("seatingQuantity"), QStringLiteral("seats")}));
        t.seats = seats && *seats >= 1 && *seats <= kMaxLineQuantity ? *seats : 4;
        std::int64_t order = integerValueOf(pickField(row, {QStringLiteral("tableOrder"), QStringLiteral("order")})).value_or(0);
        if (t.areaId.isEmpty())
            t.areaId = fallbackArea;
        sorted.push_back({order, std::move(t)});
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const Sorted &a, const Sorted &b) {
        if (a.order != b.order)
            return a.order < b.order;
        return a.table.name < b.table.name;
    });
    std::vector<FloorTable> out;
    out.reserve(sorted.size());
    for (Sorted &s : sorted)
        out.push_back(std::move(s.table));
    return out;
}

std::vector<FloorArea> addMissingAreas(const std::vector<FloorArea> &areas, const std::vector<FloorTable> &tables)
{
    std::vector<FloorArea> out = areas;
    std::set<QString> have;
    for (const FloorArea &a : areas)
        have.insert(a.id);
    for (const FloorTable &t : tables) {
        if (have.insert(t.areaId).second)
            out.push_back({t.areaId, t.areaId == QLatin1String("default") ? QStringLiteral("默认区域") : QStringLiteral("区域") + t.areaId});
    }
    return out;
}

} // namespace station
