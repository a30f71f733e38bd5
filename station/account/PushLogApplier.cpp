/*
 * Applies push log entries to posDB, one call per entry, picking a handler by the entry's kind and
 * then a branch by its action. Adds and edits that write a row run in one order: decode the body,
 * look the row up by its id, check the fields knowing whether it is stored, then write. The order
 * matters, as an edit of a stored row may leave fields out and a refused entry must write nothing.
 * A body that does not decode throws, a refused field returns a failed result, an unknown kind or
 * action a skipped one. Handlers share the database and a cache of prepared statements.
 */
#include "station/account/PushLogApplier.h"

#include "station/account/PushFields.h"
#include "station/session/StaffPassword.h"
#include "station/core/Errors.h"
#include "station/core/Num.h"

#include <QStringList>

#include <cmath>
#include <limits>
#include <span>

namespace station {

namespace {

// Actions are compared by QString equality, so an entry must carry exactly this upper-case text;
// any other spelling ends in unhandledPushResult.
const QString kAdd = QStringLiteral("ADD");
const QString kEdit = QStringLiteral("EDIT");
const QString kSync = QStringLiteral("SYNC");
const QString kDelete = QStringLiteral("DELETE");
const QString kDeleteAll = QStringLiteral("DELETE_ALL");
const QString kReduceStock = QStringLiteral("REDUCE_STOCK");

// The print settings a SHOP entry may carry: systemSetting id, then body key.
constexpr const char *kShopSettings[][2] = {
    {"KitchenPrintItems", "kitchenPrintItems"},
    {"rapiCashierPrint", "rapiCashierPrint"},
    {"mergeProductKitchenPrint", "mergeProductKitchenPrint"},
    {"zeroPriceProductPrintType", "zeroPriceProductPrintType"},
};

// A missing key and a null value both come back as null. Where the difference matters, as in an
// edit that keeps what it leaves out but writes what it carries, the callers also ask the body
// with contains.
Json valueOf(const Json &object, const char *key)
{
    auto it = object.find(key);
    return it == object.end() ? Json() : *it;
}

// A value that jsonText has no text for becomes an empty string here, so a caller cannot tell it
// from a blank text by the result alone.
QString textOf(const Json &value)
{
    return jsonText(value).value_or(QString());
}

// How an id appears in a message: its text, or null when it is missing.
QString idText(const Json &value)
{
    return jsonText(value).value_or(QStringLiteral("null"));
}

bool isOneOf(const QString &action, std::initializer_list<const QString *> actions)
{
    for (const QString *a : actions)
        if (action == *a)
            return true;
    return false;
}

// A number's integer part without a range failure: the value only decides 0 or 1.
bool integerPartIsNonZero(const Json &number)
{
    // A float is cut towards zero first, so 0.9 and -0.9 count as zero and 1.2 does not. Infinity
    // and NaN have no integer part to compare and are taken as non-zero.
    if (number.is_number_float()) {
        const double d = number.get<double>();
        return std::isfinite(d) ? std::trunc(d) != 0.0 : true;
    }
    // The JSON parser keeps non-negative integers as unsigned and negative ones as signed. Each is
    // read in its own type, so a value above the signed range needs no conversion.
    if (number.is_number_unsigned())
        return number.get<std::uint64_t>() != 0;
    return number.get<std::int64_t>() != 0;
}

// The fields the entry of this kind and action reads, by the one table of them.
std::span<const PushField> fieldsOf(const char *kind, const QString &action)
{
    return pushFieldsOf(kind, action.toStdString());
}

// An entry with a refused field writes nothing and is reported failed, the field named; the
// value is not quoted (a staff entry carries a password).
PushApplyResult refused(const char *field)
{
    return PushApplyResult::failed(QStringLiteral("推送字段 ") + QString::fromLatin1(field) +
                                   QStringLiteral(" 的值不合法"));
}

// Column and the body key it is written from.
using PushedColumn = std::pair<const char *, const char *>;

// The columns an entry writes: for a new row every one, for a stored row only those whose key
// the body carries, so that each field an edit brings is written and the rest keep what is
// stored.
class CarriedColumns
{
public:
    // Only a reference to the body is kept, so the body must outlive this object. known says
    // whether the row is already stored, and decides whether put may drop a column.
    CarriedColumns(const Json &body, bool known) : m_body(body), m_known(known) {}

    // Presence of the key decides, not its value. With known true, a body holding "pinYin": null
    // writes whatever default the caller passed, while a body without pinYin leaves the column out
    // of the UPDATE. With known false the column is written either way, so a new row gets the
    // default.
    void put(const char *column, const char *key, Json value)
    {
        if (!m_known || m_body.contains(key))
            always(column, std::move(value));
    }
    // For columns no body key feeds: they are written on an edit as well, and so reset a stored
    // value each time.
    void always(const char *column, Json value) { m_row.emplace_back(column, std::move(value)); }
    // Moves the collected columns out, so it is called once, after the last put.
    RowValues take() { return std::move(m_row); }

private:
    const Json &m_body;
    bool m_known;
    RowValues m_row;
};

// The body's values of an entry's columns, as CarriedColumns keeps them: NULL where the body
// has none, a blank as none too (only a field that may be empty passes blank).
RowValues pushedColumns(const Json &body, std::span<const PushedColumn> columns, bool known)
{
    CarriedColumns row(body, known);
    for (const auto &[column, key] : columns) {
        // For a key the body lacks this is null as well, but put then drops the column when the
        // row is stored. A carried text of blanks is turned into NULL before it is written.
        const Json value = valueOf(body, key);
        row.put(column, key, isBlankPushValue(value) ? Json() : value);
    }
    return row.take();
}

// The eighth object of a stored printer's rule list, or an empty one when it has none.
Json eighthPrinterRule(const SqlValue &stored)
{
    // A column that is NULL, holds something other than text, does not parse, is not an array or
    // has fewer than eight elements gives an empty object, so the caller falls back to its
    // defaults instead of failing the edit.
    const auto *text = std::get_if<QString>(&stored);
    std::optional<Json> rules = text ? tryParseJson(toStd(*text)) : std::nullopt;
    if (!rules || !rules->is_array() || rules->size() < 8 || !(*rules)[7].is_object())
        return Json::object();
    return (*rules)[7];
}

// Runs on the raw body before it is parsed. Angle brackets are no part of JSON's own syntax, so
// the structure survives and only the texts inside change: "A<b>" becomes "Ab".
QString withoutAngleBrackets(QString text)
{
    text.remove(u'<');
    text.remove(u'>');
    return text;
}

} // namespace

PushApplyResult unhandledPushResult(const QString &kind, const QString &action)
{
    // Built member by member rather than through done() or failed(), as the entry is neither
    // applied nor refused. The message names the kind and action that were passed over.
    return {true, false,
            QStringLiteral("客户端未处理 ") + kind + u'/' + action + QStringLiteral("，已跳过")};
}

Json decodePushBody(const QString &body, const char *field)
{
    // Both failures leave by exception rather than by a PushApplyResult, so a caller of
    // applyPushLogEntry has to be ready for either. The handlers decode before their first write,
    // so nothing has changed by then.
    std::optional<Json> json = tryParseJson(body.toStdString());
    // The decoder's own message quotes the text around the fault; only the field is named.
    if (!json)
        throw FormatFailure(std::string("推送 ") + field + " 不是合法的 JSON");
    if (!json->is_object())
        throw FormatFailure(std::string("推送 ") + field + " 不是 JSON 对象");
    return std::move(*json);
}

Json pickOrDefault(const Json &object, const char *key, const Json &fallback)
{
    // Missing, null and empty values take the fallback. The check has to come first, because
    // operator[] on a const JSON object requires the key to exist.
    return hasNonEmptyField(object, key) ? object[key] : fallback;
}

bool hasNonEmptyField(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return false;
    // A value without a text form counts as empty too, not just the empty string. Blanks are not
    // trimmed, so a text of spaces is non-empty here, unlike in isBlankPushValue.
    std::optional<QString> text = jsonText(*it);
    return text && !text->isEmpty();
}

bool isSetShopValue(const Json &value)
{
    // Decides by type: false, zero, the empty text and null are unset, and anything else is set.
    // The text "0" is therefore set while the number 0 is not, and an empty array or object is set
    // as well.
    if (value.is_boolean())
        return value.get<bool>();
    // Floats are compared whole, without cutting the fraction, so 0.5 is set here although
    // flagFromValue would make it 0.
    if (value.is_number())
        return value.is_number_float() ? value.get<double>() != 0.0 : integerPartIsNonZero(value);
    if (value.is_string())
        return !value.get_ref<const std::string &>().empty();
    return !value.is_null();
}

int flagFromValue(const Json &value)
{
    // Numbers go by their integer part: 2 and -3 give 1, 0.7 gives 0.
    if (value.is_number())
        return integerPartIsNonZero(value) ? 1 : 0;
    // A text is read as a whole decimal number, so "2" gives 1 and "0" gives 0. What does not
    // parse falls through to the last line, where only a JSON true gives 1; a word such as "yes"
    // gives 0.
    const QString text = textOf(value);
    bool ok = false;
    const qlonglong n = text.toLongLong(&ok);
    if (ok)
        return n != 0 ? 1 : 0;
    return value.is_boolean() && value.get<bool>() ? 1 : 0;
}

SqlValue sqlValueOf(const Json &value)
{
    // Every bound value passes through here, row keys included, and each JSON type has an outcome:
    // an unexpected object or array becomes its JSON text rather than an error.
    switch (value.type()) {
    case Json::value_t::boolean:
        return std::int64_t(value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
        return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        // SQLite integers are signed 64-bit. An unsigned value up to 9223372036854775807 stays an
        // integer; one above that is stored as a double, which keeps its size but not every digit.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        return static_cast<double>(u);
    }
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::string:
        return fromStd(value.get_ref<const std::string &>());
    case Json::value_t::object:
    case Json::value_t::array:
        return fromStd(dumpJson(value));
    default:
        return nullptr;
    }
}

PushLogApplier::PushLogApplier(PosDatabasePtr database) : m_database(std::move(database)) {}

PushLogApplier::~PushLogApplier() = default;

Database &PushLogApplier::db()
{
    // The constructor takes the pointer unchecked, so a database that is not open shows up here,
    // at the first statement an entry needs.
    if (!m_database)
        throw StateError("posDB 尚未打开");
    Database &db = posDbHandle(*m_database);
    return db;
}

Statement &PushLogApplier::statement(const std::string &sql)
{
    Database &database = db();
    // Statements are cached under their full SQL text and prepared once. Two uses of the same text
    // share one Statement, so a use must be finished before the same SQL is asked for again. Edits
    // that carry different columns build different texts and each get an entry of their own.
    auto it = m_statements.find(sql);
    if (it == m_statements.end())
        it = m_statements.emplace(sql, database.prepare(sql)).first;
    // Resets before handing out as well, so that the caller can bind and start from the first row
    // whatever state the last use left.
    it->second.reset();
    return it->second;
}

namespace {

// Leaves a cached statement reset however its use ends, so that it holds no lock.
struct ResetAfter
{
    Statement &statement;
    ~ResetAfter() { statement.reset(); }
};

} // namespace

bool PushLogApplier::exists(const char *sql, const Json &key)
{
    // Asks whether a row came back, not what it held: a row whose selected column is NULL still
    // exists.
    return storedValue(sql, key).has_value();
}

std::optional<SqlValue> PushLogApplier::storedValue(const char *sql, const Json &key)
{
    Statement &st = statement(sql);
    ResetAfter reset{st};
    st.bind(1, sqlValueOf(key));
    // No row gives an empty optional, while a row gives a filled one even when its column is NULL.
    // applyUserPrinter and applyClerkPushLog use that difference to tell a new row from a stored
    // one.
    if (!st.step())
        return std::nullopt;
    // The value is taken into the result before ResetAfter's destructor resets the statement it
    // came from.
    return st.valueAt(0);
}

int PushLogApplier::run(const std::string &sql, const std::vector<Json> &values)
{
    Statement &st = statement(sql);
    ResetAfter reset{st};
    int i = 0;
    // Parameters are numbered from 1, so the values must stand in the order of the question marks
    // in the SQL.
    for (const Json &v : values)
        st.bind(++i, sqlValueOf(v));
    st.run();
    return db().changes();
}

void PushLogApplier::insertRow(const char *table, const RowValues &values)
{
    // Table and column names go into the SQL as text, so they must come from constants in the code
    // and never from a body; the values are bound. Columns uId and name give "INSERT INTO
    // restaurantArea (uId, name) VALUES (?, ?)".
    std::string sql = std::string("INSERT INTO ") + table + " (";
    std::string marks;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) {
            sql += ", ";
            marks += ", ";
        }
        sql += values[i].first;
        marks += '?';
    }
    sql += ") VALUES (" + marks + ")";
    Statement &st = statement(sql);
    ResetAfter reset{st};
    int index = 0;
    for (const auto &[column, value] : values)
        st.bind(++index, sqlValueOf(value));
    st.run();
}

void PushLogApplier::updateRow(const char *table, const RowValues &values, const char *condition,
                               const std::vector<Json> &conditionValues)
{
    // values must hold at least one column, or the SET clause is empty and the SQL does not parse.
    // writeRow checks for that; the callers that come here directly have columns they write on
    // every edit.
    std::string sql = std::string("UPDATE ") + table + " SET ";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            sql += ", ";
        sql += values[i].first;
        sql += " = ?";
    }
    sql += std::string(" WHERE ") + condition;
    Statement &st = statement(sql);
    ResetAfter reset{st};
    int index = 0;
    for (const auto &[column, value] : values)
        st.bind(++index, sqlValueOf(value));
    // The condition's markers come after those of the SET clause, so its values carry on with the
    // same running index.
    for (const Json &value : conditionValues)
        st.bind(++index, sqlValueOf(value));
    st.run();
}

void PushLogApplier::writeRow(const char *table, const Json &uId, const RowValues &values,
                              bool exists)
{
    // An edit may carry nothing but the row's id. There is then nothing to update, and the entry
    // still counts as applied.
    if (exists) {
        if (!values.empty())
            updateRow(table, values, "uId = ?", {uId});
        return;
    }
    // The uId is added only for a new row; an update has it in its condition, so values should not
    // carry it.
    RowValues row{{"uId", uId}};
    row.insert(row.end(), values.begin(), values.end());
    insertRow(table, row);
}

PushApplyResult PushLogApplier::applyPushLogEntry(const QString &body, const QString &action,
                                                  const QString &kind)
{
    // Kinds are matched exactly. Mind the argument order: this method takes body, action, kind,
    // while the handlers take action, body. All are QString, so a swap would compile.
    if (kind == QLatin1String("GOODS_SKU"))
        return applyGoodsSku(action, body);
    if (kind == QLatin1String("SHOP_CATEGORY"))
        return applyShopCategory(action, body);
    if (kind == QLatin1String("RESTAURANT_AREA"))
        return applyRestaurantArea(action, body);
    if (kind == QLatin1String("RESTAURANT_TABLE"))
        return applyRestaurantTable(action, body);
    if (kind == QLatin1String("USER_PRINTER"))
        return applyUserPrinter(action, body);
    if (kind == QLatin1String("SHOP"))
        return applyShopSettings(action, body);
    if (kind == QLatin1String("CLERK"))
        return applyClerkPushLog(action, body);
    return unhandledPushResult(kind, action);
}

namespace {

// The product's tag and gift flags, under either spelling of their keys, and whether the entry
// carries them at all.
struct ProductFlags
{
    bool hasPrintTag = false;
    int printTag = 0;
    bool hasTagContent = false;
    QString tagContent;
    bool hasGift = false;
    int gift = 0;
};

ProductFlags productFlagsOf(const Json &b)
{
    ProductFlags flags;
    // A flag that is null or empty counts as not carried, so an edit holding "isGift": "" leaves
    // the stored flag alone.
    flags.hasPrintTag = hasNonEmptyField(b, "isPrintTag") || hasNonEmptyField(b, "is_print_tag");
    // The tag text goes by presence alone, unlike the flags, so that an edit can clear it:
    // "tagContent": null is carried and written as an empty text.
    flags.hasTagContent = b.contains("tagContent") || b.contains("tag_content");
    flags.hasGift = hasNonEmptyField(b, "isGift") || hasNonEmptyField(b, "is_gift");
    flags.printTag =
        flags.hasPrintTag
            ? flagFromValue(hasNonEmptyField(b, "isPrintTag") ? b["isPrintTag"] : b["is_print_tag"])
            : 0;
    flags.gift = flags.hasGift
                     ? flagFromValue(hasNonEmptyField(b, "isGift") ? b["isGift"] : b["is_gift"])
                     : 0;
    if (flags.hasTagContent) {
        const Json &value = b.contains("tagContent") ? b["tagContent"] : b["tag_content"];
        if (!value.is_null())
            flags.tagContent = textOf(value);
    }
    return flags;
}

// The columns a product entry writes: for a new product every one, for a stored one those whose
// key the entry carries, so that what an edit leaves out keeps what the product has.
RowValues productColumns(const Json &b, bool known)
{
    CarriedColumns columns(b, known);
    const auto put = [&columns](const char *column, const char *key, Json value) {
        columns.put(column, key, std::move(value));
    };
    // Some keys feed two columns: skuId fills s_id and id, sn fills barcode and FullBarcode, price
    // fills sellPrice and customerPrice. A change to one of a pair usually needs the same change
    // to the other. Keys read with valueOf may write NULL, those read with pickOrDefault write
    // their default instead.
    put("s_id", "skuId", valueOf(b, "skuId"));
    put("userId", "sellerId", pickOrDefault(b, "sellerId", ""));
    put("name", "goodsName", valueOf(b, "goodsName"));
    put("nameKitchenPrint", "goodsNameKitchenPrint", pickOrDefault(b, "goodsNameKitchenPrint", 0));
    put("nameZh", "goodsNameZh", valueOf(b, "goodsNameZh"));
    put("nameZhKitchenPrint", "goodsNameZhKitchenPrint",
        pickOrDefault(b, "goodsNameZhKitchenPrint", 0));
    put("nameEs", "goodsNameEs", valueOf(b, "goodsNameEs"));
    put("nameEsKitchenPrint", "goodsNameEsKitchenPrint",
        pickOrDefault(b, "goodsNameEsKitchenPrint", 0));
    put("nameEn", "goodsNameEn", valueOf(b, "goodsNameEn"));
    put("nameEnKitchenPrint", "goodsNameEnKitchenPrint",
        pickOrDefault(b, "goodsNameEnKitchenPrint", 0));
    put("barcode", "sn", valueOf(b, "sn"));
    put("buyPrice", "cost", pickOrDefault(b, "cost", 0.0));
    put("sellPrice", "price", valueOf(b, "price"));
    put("stock", "quantity", pickOrDefault(b, "quantity", 0));
    put("categoryUId", "cCategoryUId", pickOrDefault(b, "cCategoryUId", "0"));
    put("attribute5", "goodsId", valueOf(b, "goodsId"));
    put("attribute6", "specName", pickOrDefault(b, "specName", ""));
    put("attribute7", "attribute7", pickOrDefault(b, "attribute7", ""));
    // Set back to 0 by every entry. It also keeps the list from being empty, which applyGoodsSku
    // needs as it calls updateRow without a check.
    columns.always("attribute10", 0);
    put("FullBarcode", "sn", valueOf(b, "sn"));
    put("id", "skuId", valueOf(b, "skuId"));
    put("tax", "tax", pickOrDefault(b, "tax", 0));
    put("customerPrice", "price", valueOf(b, "price"));
    put("pinyin", "pinYin", pickOrDefault(b, "pinYin", ""));
    put("enable", "marketEnable", pickOrDefault(b, "marketEnable", 1));
    put("shortcut", "code", pickOrDefault(b, "code", ""));
    put("level", "level", pickOrDefault(b, "level", ""));
    put("printer", "printer", pickOrDefault(b, "printer", ""));
    put("kds", "kds", pickOrDefault(b, "kds", ""));
    put("ads", "ads", pickOrDefault(b, "ads", ""));
    return columns.take();
}

// An edit writes only the flags the entry carries: the others keep what the product has.
void addCarriedFlags(RowValues &map, const ProductFlags &flags)
{
    // The flag columns are absent from productColumns, which knows one key spelling per column.
    // They are added here for an edit and by newProductRow for a new product, so each appears
    // once.
    if (flags.hasPrintTag)
        map.emplace_back("isPrintTag", flags.printTag);
    if (flags.hasTagContent)
        map.emplace_back("tagContent", toStd(flags.tagContent));
    if (flags.hasGift)
        map.emplace_back("isGift", flags.gift);
}

// A new product's row: its uId, the entry's columns, then what a new product starts with.
RowValues newProductRow(const Json &cId, const RowValues &map, const Json &price,
                        const ProductFlags &flags)
{
    RowValues row;
    row.reserve(map.size() + 15);
    row.emplace_back("uId", cId);
    row.insert(row.end(), map.begin(), map.end());
    // These values are set only when the product is created, and an edit does not reset them. That
    // holds for sellPrice2 too: it starts as the entry's price, but a later price change moves
    // only sellPrice and customerPrice. The flags are 0 or empty when the entry did not carry
    // them.
    row.insert(row.end(), {
                              {"maxStock", 0},
                              {"minStock", 0},
                              {"sellPrice2", price},
                              {"isPoint", 1},
                              {"isCustomerDiscount", 1},
                              {"isGift", flags.gift},
                              {"supplierUId", 0},
                              {"isCaseProduct", 0},
                              {"nostock", 0},
                              {"attribute1", "n"},
                              {"purchasePrice", 0},
                              {"isPrintTag", flags.printTag},
                              {"tagContent", toStd(flags.tagContent)},
                          });
    return row;
}

} // namespace

PushApplyResult PushLogApplier::applyGoodsSku(const QString &action, const QString &body)
{
    static const QString kind = QStringLiteral("GOODS_SKU");
    if (action == kDelete)
        return deleteProduct(body);
    if (action == kReduceStock)
        return setProductStock(body);
    if (!isOneOf(action, {&kAdd, &kEdit, &kSync}))
        return unhandledPushResult(kind, action);

    const Json b = decodePushBody(withoutAngleBrackets(body));
    const Json cId = valueOf(b, "cId");
    // A missing cId is bound as NULL, and in SQL "uId = NULL" matches no row. Such an entry is
    // treated as a new product and left to the field check.
    const bool known = exists("SELECT uId FROM product WHERE uId = ?", cId);
    // The lookup has to come before this check, as known decides whether a field left out is
    // refused or keeps its stored value.
    if (const char *field = refusedPushField(fieldsOf("GOODS_SKU", action), b, known))
        return refused(field);
    const ProductFlags flags = productFlagsOf(b);
    if (known) {
        RowValues map = productColumns(b, true);
        addCarriedFlags(map, flags);
        updateRow("product", map, "uId = ?", {cId});
        return PushApplyResult::done();
    }
    insertRow("product", newProductRow(cId, productColumns(b, false), valueOf(b, "price"), flags));
    return PushApplyResult::done();
}

PushApplyResult PushLogApplier::deleteProduct(const QString &body)
{
    const Json b = decodePushBody(body);
    if (const char *field = refusedPushField(fieldsOf("GOODS_SKU", kDelete), b, false))
        return refused(field);
    const Json skuId = valueOf(b, "skuId");
    // A missing skuId is matched as the text null, which names no product. A product that
    // is already gone is what the delete asks for: a delete offered again after a lost
    // callback must not be reported failed.
    run("DELETE FROM product WHERE s_id = ?", {Json(toStd(idText(skuId)))});
    return PushApplyResult::done();
}

PushApplyResult PushLogApplier::setProductStock(const QString &body)
{
    const Json b = decodePushBody(body);
    if (const char *field = refusedPushField(fieldsOf("GOODS_SKU", kReduceStock), b, false))
        return refused(field);
    const Json cId = valueOf(b, "cId");
    if (!exists("SELECT uId FROM product WHERE uId = ?", cId))
        return PushApplyResult::failed(QStringLiteral("客户端商品不存在[") + idText(cId) + u']');
    // The quantity replaces the stock and is not subtracted from it: with 20 in stock and a
    // quantity of 7, the stock becomes 7. An empty quantity sets 0.
    run("UPDATE product SET stock = ? WHERE uId = ?", {pickOrDefault(b, "quantity", 0), cId});
    return PushApplyResult::done();
}

PushApplyResult PushLogApplier::applyShopCategory(const QString &action, const QString &body)
{
    static const QString kind = QStringLiteral("SHOP_CATEGORY");
    if (action == kDelete) {
        const Json b = decodePushBody(body);
        if (const char *field = refusedPushField(fieldsOf("SHOP_CATEGORY", kDelete), b, false))
            return refused(field);
        const Json cId = valueOf(b, "cId");
        // A category that is already gone is no failure: the DELETE then matches nothing and the
        // entry is reported done.
        run("DELETE FROM category WHERE uId = ?", {cId});
        return PushApplyResult::done();
    }
    if (!isOneOf(action, {&kAdd, &kEdit, &kSync}))
        return unhandledPushResult(kind, action);

    const Json b = decodePushBody(body);
    const Json cId = valueOf(b, "cId");
    const bool known = exists("SELECT uId FROM category WHERE uId = ?", cId);
    if (const char *field = refusedPushField(fieldsOf("SHOP_CATEGORY", action), b, known))
        return refused(field);
    Json printer;
    const Json syncBody = valueOf(b, "syncBody");
    // syncBody is JSON held inside a JSON string, so it is decoded a second time. A syncBody of
    // "{\"printer\":\"3\"}" gives the printer "3". An empty or non-text one, or one without a
    // printer, leaves printer null; text that does not parse throws, before anything is written.
    if (syncBody.is_string() && !syncBody.get_ref<const std::string &>().empty()) {
        std::optional<Json> inner = tryParseJson(syncBody.get_ref<const std::string &>());
        if (!inner)
            throw FormatFailure("推送 body 的 syncBody 不是合法的 JSON");
        if (inner->is_object() && inner->contains("printer"))
            printer = (*inner)["printer"];
    }
    // A category without a place in the menu comes first.
    const Json sort = valueOf(b, "sort");
    // The optional is dereferenced without a test, so this line must stay behind the field check,
    // which is what vouches for a sort that is not null.
    const std::int64_t order = sort.is_null() ? 0 : pushNumberOf(sort)->intValue();
    if (known) {
        CarriedColumns columns(b, true);
        columns.put("s_id", "shopCatId", valueOf(b, "shopCatId"));
        columns.put("name", "shopCatName", valueOf(b, "shopCatName"));
        columns.put("parentId", "parentId", pickOrDefault(b, "parentId", 0));
        // Tied to the syncBody key, not to the printer inside it. An edit that carries a syncBody
        // without a printer writes NULL, and one without syncBody keeps the stored printer.
        columns.put("printer", "syncBody", printer);
        columns.put("enable", "disable", valueOf(b, "disable"));
        columns.put("categoryOrder", "sort", order);
        writeRow("category", cId, columns.take(), true);
        return PushApplyResult::done();
    }
    insertRow("category", {
                              {"uId", cId},
                              {"s_id", valueOf(b, "shopCatId")},
                              {"userId", 0},
                              {"parentId", pickOrDefault(b, "parentId", 0)},
                              {"categoryImagePath", nullptr},
                              {"name", valueOf(b, "shopCatName")},
                              {"enable", valueOf(b, "disable")},
                              {"categoryOrder", order},
                              {"createdDatetime", nullptr},
                              {"updatedDatetime", nullptr},
                              {"categoryType", nullptr},
                              {"isRawMeterial", nullptr},
                              {"mnemonicCode", nullptr},
                              {"printer", printer},
                          });
    return PushApplyResult::done();
}

// An area or a table: deleted all at once, else added or edited as the row of its cUid.
struct PushLogApplier::FloorEntry
{
    // kind picks the field list and names the entry in messages; table goes straight into the SQL
    // text, so it must be a constant. columns is only a view, so its array has to live at least as
    // long as the call.
    const char *kind;
    const char *table;
    std::span<const PushedColumn> columns;
};

PushApplyResult PushLogApplier::applyFloorEntry(const FloorEntry &entry, const QString &action,
                                                const QString &body)
{
    if (action == kDeleteAll) {
        // Empties the whole table without reading the body. There is no branch for deleting a
        // single row, so a plain DELETE is answered as unhandled.
        run(std::string("DELETE FROM ") + entry.table, {});
        return PushApplyResult::done();
    }
    if (!isOneOf(action, {&kAdd, &kEdit}))
        return unhandledPushResult(QString::fromLatin1(entry.kind), action);
    const Json b = decodePushBody(body);
    const Json cUid = valueOf(b, "cUid");
    const std::string lookup = std::string("SELECT uId FROM ") + entry.table + " WHERE uId = ?";
    const bool known = exists(lookup.c_str(), cUid);
    if (const char *field = refusedPushField(fieldsOf(entry.kind, action), b, known))
        return refused(field);
    // known is used twice: pushedColumns picks the columns by it, and writeRow chooses between
    // UPDATE and INSERT. Both must get the same value, or a new row would miss its columns.
    writeRow(entry.table, cUid, pushedColumns(b, entry.columns, known), known);
    return PushApplyResult::done();
}

PushApplyResult PushLogApplier::applyRestaurantArea(const QString &action, const QString &body)
{
    // Pairs are column first, body key second. The array is static because applyFloorEntry
    // receives it as a span.
    static constexpr PushedColumn columns[] = {
        {"name", "areaName"},
        {"userId", "sellerId"},
        {"areaType", "areaType"},
        {"seatingFeeName", "seatingFeeName"},
    };
    return applyFloorEntry({"RESTAURANT_AREA", "restaurantArea", columns}, action, body);
}

PushApplyResult PushLogApplier::applyRestaurantTable(const QString &action, const QString &body)
{
    static constexpr PushedColumn columns[] = {
        {"restaurantAreaUId", "cAreaUid"},
        {"number", "tableNumber"},
        {"name", "tableName"},
        {"enable", "status"},
        {"tableOrder", "tableOrder"},
        {"tableType", "tableType"},
        {"seatingQuantity", "seatingQuantity"},
        {"seatingFee", "seatingFee"},
        {"seatingMinFeeLimit", "seatingMinFeeLimit"},
    };
    return applyFloorEntry({"RESTAURANT_TABLE", "restaurantTable", columns}, action, body);
}

PushApplyResult PushLogApplier::applyUserPrinter(const QString &action, const QString &body)
{
    static const QString kind = QStringLiteral("USER_PRINTER");
    if (action == kDelete) {
        const Json b = decodePushBody(body);
        if (const char *field = refusedPushField(fieldsOf("USER_PRINTER", kDelete), b, false))
            return refused(field);
        const Json uid = pickOrDefault(b, "userPrinterId", 0);
        run("DELETE FROM userPrinterEx WHERE uid = ?", {uid});
        return PushApplyResult::done();
    }
    if (!isOneOf(action, {&kAdd, &kEdit}))
        return unhandledPushResult(kind, action);
    const Json b = decodePushBody(body);
    const Json uid = pickOrDefault(b, "userPrinterId", 0);
    // One query answers two questions: whether the printer is stored, and what its present rules
    // are. A stored printer whose rule column is NULL still counts as known.
    const std::optional<SqlValue> storedRules =
        storedValue("SELECT orderPrintTypeRule FROM userPrinterEx WHERE uid = ?", uid);
    const bool known = storedRules.has_value();
    if (const char *field = refusedPushField(fieldsOf("USER_PRINTER", action), b, known))
        return refused(field);
    // The kitchen reads a printer's type and order from its eighth rule: what an edit leaves
    // out of them is kept from the stored one.
    const Json kept = known ? eighthPrinterRule(*storedRules) : Json::object();
    const auto ruleValue = [&](const char *key) {
        // For example, with a stored eighth rule of printType 2 and printSort 5, an edit carrying
        // only printSort 3 gives printType 2 and printSort 3. A key that is carried but empty
        // gives 0 and not the stored value.
        if (!known || b.contains(key))
            return pickOrDefault(b, key, 0);
        auto it = kept.find(key);
        return it == kept.end() ? Json(0) : *it;
    };
    Json rules = Json::array();
    // The list is rebuilt whole on every entry. Rules one to seven go back to zeros, and the
    // eighth must be pushed last, since eighthPrinterRule finds it by position and not by its
    // orderType.
    for (int n = 1; n <= 7; ++n)
        rules.push_back(Json{{"orderType", std::to_string(n)}, {"printType", 0}, {"printSort", 0}});
    rules.push_back(Json{{"orderType", "8"},
                         {"printType", ruleValue("printType")},
                         {"visible", true},
                         {"printSort", ruleValue("printSort")}});
    RowValues map;
    if (!known || b.contains("printerName"))
        map.emplace_back("name", pickOrDefault(b, "printerName", ""));
    // Written on an edit too, so these columns return to the same values each time. The row's own
    // printType and printSort stay 0; the pushed ones live in the rule text.
    map.insert(map.end(), {
                              {"printType", 0},
                              {"restaurantArea", 0},
                              {"orderPrintTypeRule", dumpJson(rules)},
                              {"printSize", 1},
                              {"printSort", 0},
                              {"portTypeRule", nullptr},
                          });
    if (known) {
        // An edit with an empty sellerId keeps the stored userId, whereas a new printer falls back
        // to 0 below.
        if (hasNonEmptyField(b, "sellerId"))
            map.emplace_back("userId", valueOf(b, "sellerId"));
        updateRow("userPrinterEx", map, "uid = ?", {uid});
        return PushApplyResult::done();
    }
    RowValues row = {{"uid", uid}, {"userId", pickOrDefault(b, "sellerId", 0)}};
    row.insert(row.end(), map.begin(), map.end());
    insertRow("userPrinterEx", row);
    return PushApplyResult::done();
}

PushApplyResult PushLogApplier::applyShopSettings(const QString &action, const QString &body)
{
    static const QString kind = QStringLiteral("SHOP");
    if (!isOneOf(action, {&kAdd, &kEdit}))
        return unhandledPushResult(kind, action);
    const Json b = decodePushBody(body);
    for (const auto &setting : kShopSettings) {
        const Json value = valueOf(b, setting[1]);
        // Unset values are skipped, so an entry cannot empty a setting: the number 0 or an empty
        // text leaves what is stored, while the text "0" is written.
        if (!isSetShopValue(value))
            continue;
        // Inserts the setting or overwrites the one with the same id, so no lookup is needed
        // first. SQLite accepts the conflict clause only if id is unique in the table.
        run("INSERT INTO systemSetting (id, value) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET "
            "value = excluded.value",
            {setting[0], toStd(textOf(value))});
    }
    return PushApplyResult::done();
}

PushApplyResult PushLogApplier::applyClerkPushLog(const QString &action, const QString &body)
{
    static const QString kind = QStringLiteral("CLERK");
    if (!isOneOf(action, {&kAdd, &kEdit, &kDelete}))
        return unhandledPushResult(kind, action);
    const Json b = decodePushBody(body);
    const Json clerkId = valueOf(b, "clerkId");
    const bool remove = action == kDelete;
    // The stored shop is read for two purposes: its presence says that the cashier is known, and
    // its value is used for the rights below when an edit leaves shopId out. A delete needs
    // neither and skips the query.
    const std::optional<SqlValue> storedShop =
        remove ? std::nullopt : storedValue("SELECT userId FROM cashier WHERE uId = ?", clerkId);
    const bool known = storedShop.has_value();
    if (const char *field = refusedPushField(fieldsOf("CLERK", action), b, known))
        return refused(field);
    const Json shopId = valueOf(b, "shopId");

    // Hashing is the slow part and needs no database: done before the transaction opens. The
    // pushed password is never stored as it came; one left out keeps the one stored.
    Json password;
    // Only a carried password2 is hashed. Otherwise password stays null, and put leaves the column
    // of a stored cashier untouched.
    if (!remove && b.contains("password2"))
        password = toStd(hashStaffPassword(textOf(valueOf(b, "password2"))));

    Database &database = db();
    // The cashier and its rights live in two tables. They change together in one transaction, so
    // that no cashier is left with half of its rights; each branch has to reach its own commit.
    Transaction tx(database);
    if (remove) {
        run("DELETE FROM cashier WHERE uId = ?", {clerkId});
        run("DELETE FROM cashierAuth WHERE cashierUId = ?", {clerkId});
        tx.commit();
        return PushApplyResult::done();
    }
    // The cashier is written whole, its rights afresh, but for what a stored one keeps.
    run("DELETE FROM cashierAuth WHERE cashierUId = ?", {clerkId});
    CarriedColumns columns(b, known);
    columns.put("userId", "shopId", shopId);
    columns.put("jobNumber", "mobile", valueOf(b, "mobile"));
    columns.put("name", "nickname", valueOf(b, "nickname"));
    columns.put("password", "password2", password);
    columns.always("tel", "");
    // The sense is turned round: a userState of "0" makes the cashier enabled (1), and any other
    // carried state makes it disabled (0).
    columns.put("enable", "userState",
                textOf(valueOf(b, "userState")) == QLatin1String("0") ? 1 : 0);
    columns.always("authFrontend", 1);
    columns.always("authBackend", 1);
    columns.always("createdDatetime", nullptr);
    columns.always("updatedDatetime", nullptr);
    columns.always("limitProductAuth", nullptr);
    writeRow("cashier", clerkId, columns.take(), known);
    const Json roleMenus = valueOf(b, "roleMenus");
    if (roleMenus.is_array()) {
        Statement insert =
            database.prepare("INSERT INTO cashierAuth (userId, cashierUId, authUId, enable, "
                             "createdDatetime, updatedDatetime) VALUES (?, ?, ?, 1, NULL, NULL)");
        // The rights carry the same shop as the cashier's row. When an edit leaves shopId out,
        // that row keeps its stored userId, so the rights take the stored one too instead of NULL.
        const SqlValue user = known && !b.contains("shopId") ? *storedShop : sqlValueOf(shopId);
        const SqlValue cashier = sqlValueOf(clerkId);
        for (const Json &element : roleMenus) {
            // Pieces are kept as they came, blanks included: the back office names the rights.
            for (const QString &piece : textOf(element).split(u',')) {
                insert.bind(1, user);
                insert.bind(2, cashier);
                insert.bind(3, piece);
                insert.run();
                // This statement is prepared locally and not taken from the cache, so it has to be
                // reset by hand before the next piece can be bound.
                insert.reset();
            }
        }
    }
    // Reached only when the cashier row and all its rights were written; an exception before this
    // point skips the commit.
    tx.commit();
    return PushApplyResult::done();
}

} // namespace station
