/*
 * Reads from the POS database what kitchen tickets need and turns an order's placed lines into a
 * ticket plan. planPlacedLines opens a OneRead, takes the products' print columns, the printer
 * rules and two settings through the reader, and hands them to planKitchenTickets. The cached
 * reads first go through dropWhatWasReadIfChanged, which compares the watch's table marks with
 * those last seen, drops stale caches and tells whether a fresh result may be stored. Const
 * methods change these caches and the OneRead flags without a lock, so one reader must not be used
 * from two threads at once.
 */
#include "station/printing/PrintDataReader.h"

#include "station/core/ConfigKeys.h"
#include "station/core/Errors.h"
#include "station/core/OpenTableOrder.h"
#include "station/core/Utf8Text.h"
#include "station/printing/KitchenPrintTarget.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace station {

Database &heldPosDbHandle(const PosDatabasePtr &holder)
{
    if (!holder)
        throw StateError("posDB 尚未打开");
    return posDbHandle(*holder);
}

namespace {

// A whole real below 1e15 keeps one decimal, so 12.0 becomes "12.0" and stays distinct from the
// integer's "12". Other reals get 17 significant digits, enough to read the same double back.
std::optional<QString> textForm(const SqlValue &value)
{
    if (std::holds_alternative<std::nullptr_t>(value))
        return std::nullopt;
    if (const auto *i = std::get_if<std::int64_t>(&value))
        return QString::number(*i);
    if (const auto *d = std::get_if<double>(&value)) {
        if (std::isfinite(*d) && *d == std::trunc(*d) && std::fabs(*d) < 1e15)
            return QString::number(*d, 'f', 1);
        return QString::number(*d, 'g', 17);
    }
    if (const auto *s = std::get_if<QString>(&value))
        return *s;
    return fromUtf8Text(std::get<QByteArray>(value));
}

// An integer as stored, a real truncated toward zero, any other text parsed; none otherwise.
std::optional<std::int64_t> flagValue(const SqlValue &value)
{
    if (const auto *i = std::get_if<std::int64_t>(&value))
        return *i;
    if (const auto *d = std::get_if<double>(&value)) {
        // The cast below is undefined for a real outside the 64-bit range, so the bounds stop just
        // short of it, at 9.2e18. Truncation makes 1.9 into 1 and -1.9 into -1.
        double t = std::trunc(*d);
        if (!std::isfinite(t) || t < -9.2e18 || t > 9.2e18)
            return std::nullopt;
        return static_cast<std::int64_t>(t);
    }
    return parseWholeNumber(textForm(value).value_or(QString()));
}

SqlValue columnValue(const Statement &row, std::string_view name)
{
    return row.valueAt(row.column(name));
}

} // namespace

// Only an empty text counts as blank: the integer 0 comes back as "0", and a text of spaces comes
// back as it is.
std::optional<QString> blankToNull(const SqlValue &value)
{
    std::optional<QString> text = textForm(value);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

// A nested OneRead returns early with m_outermost false, so its end leaves the flags and the
// transaction to the outer one. Inside a caller's transaction m_ownTransaction stays false, which
// keeps anything read there out of the caches.
PrintDataReader::OneRead::OneRead(const PrintDataReader &reader) : m_reader(reader)
{
    if (reader.m_inOneRead)
        return;
    Database &db = heldPosDbHandle(reader.m_database);
    if (!db.inTransaction()) {
        m_transaction.emplace(db);
        reader.m_ownTransaction = true;
    }
    // Set only after the handle and the transaction were obtained: either may throw, and a
    // constructor that throws gets no destructor call to clear the flags again.
    reader.m_inOneRead = true;
    reader.m_checked = false;
    m_outermost = true;
}

// The flags are cleared before the commit, so the reader is back to asking on each read even when
// the commit throws. The exception is swallowed because one leaving a destructor would end the
// program.
PrintDataReader::OneRead::~OneRead()
{
    if (!m_outermost)
        return;
    m_reader.m_inOneRead = false;
    m_reader.m_ownTransaction = false;
    if (m_transaction) {
        try {
            // It only read: ending it releases the locks, and there is nothing to undo.
            m_transaction->commit();
        } catch (...) {
            // The transaction's own destructor rolls it back.
        }
    }
}

// Inside a transaction of the caller's nothing read is kept: what it wrote may still be rolled
// back. The reader's own read transaction writes nothing.
bool PrintDataReader::dropWhatWasReadIfChanged() const
{
    Database &db = heldPosDbHandle(m_database);
    const bool keep = !db.inTransaction() || m_ownTransaction;
    // Later reads of one OneRead skip the marks: the shared transaction shows them the same state,
    // and the first read has already dropped what was stale.
    if (m_inOneRead && m_checked)
        return keep;
    // Outside a OneRead this stays false, so each read asks for the marks again.
    m_checked = m_inOneRead;
    // Each cache is dropped only when a table it was read from may have changed: the push log's
    // edit of a dish leaves the rules, settings, table labels and the other dishes as they were
    // read.
    const std::vector<std::uint64_t> &marks = m_watch.tableMarks(db);
    auto changed = [&](WatchedTable table) {
        const auto i = static_cast<std::size_t>(table);
        return marks[i] != m_marks[i];
    };
    if (changed(WatchedTable::product)) {
        // With a key list only the written products go; without one the written rows are unknown
        // and the whole product cache goes.
        const auto &keys = m_watch.writtenKeys(static_cast<std::size_t>(WatchedTable::product));
        if (!keys)
            m_products.clear();
        else
            for (std::int64_t uid : *keys)
                m_products.erase(uid);
    }
    // m_parsedRules may stay: it is keyed by the rule text itself, and a text parses the same
    // whichever row holds it.
    if (changed(WatchedTable::userPrinterEx))
        m_rules.reset();
    if (changed(WatchedTable::systemSetting))
        m_settings.clear();
    // A label joins both tables, so renaming an area outdates labels just as renaming a table
    // does.
    if (changed(WatchedTable::restaurantTable) || changed(WatchedTable::restaurantArea))
        m_tableLabels.clear();
    m_marks = marks;
    return keep;
}

std::optional<QString> PrintDataReader::readSystemSetting(const QString &key) const
{
    const bool keep = dropWhatWasReadIfChanged();
    if (auto it = m_settings.find(key); it != m_settings.end())
        return it->second;
    std::optional<QString> value;
    Statement statement =
        heldPosDbHandle(m_database).prepare("SELECT value FROM systemSetting WHERE id = ? LIMIT 1");
    statement.bindAll(key);
    if (statement.step())
        value = blankToNull(columnValue(statement, "value"));
    // A missing row or blank value is stored as none too, so an unset setting is not queried again
    // until systemSetting is written.
    if (keep)
        m_settings.emplace(key, value);
    return value;
}

std::vector<PrinterRuleRow> PrintDataReader::loadPrinterRules() const
{
    Statement statement =
        heldPosDbHandle(m_database)
            .prepare("SELECT uid, name, orderPrintTypeRule FROM userPrinterEx ORDER BY name");
    std::vector<PrinterRuleRow> rows;
    while (statement.step()) {
        std::optional<QString> name = textForm(columnValue(statement, "name"));
        if (!name || name->isEmpty())
            continue;
        rows.push_back({*name, blankToNull(columnValue(statement, "orderPrintTypeRule"))});
    }
    return rows;
}

std::map<QString, ProductPrintInfo>
PrintDataReader::loadProductPrintInfo(const QStringList &ids) const
{
    std::vector<std::int64_t> uids;
    std::set<std::int64_t> seen;
    for (const QString &id : ids) {
        // Ids that parse to the same number are read once, in the place of the first.
        if (auto uid = parseWholeNumber(id); uid && seen.insert(*uid).second)
            uids.push_back(*uid);
    }
    std::map<QString, ProductPrintInfo> infos;
    if (uids.empty())
        return infos;
    const bool keep = dropWhatWasReadIfChanged();

    // One look-up per product through one kept statement: cheaper, for the few products of an
    // order, than an IN list that SQLite first builds into a temporary index.
    auto readProduct = [this](std::int64_t uid) {
        Statement statement =
            heldPosDbHandle(m_database)
                .prepare("SELECT uId, printer, shortcut, level, nameKitchenPrint, nameZh, "
                         "nameZhKitchenPrint, nameEs, nameEsKitchenPrint, nameEn, "
                         "nameEnKitchenPrint FROM product WHERE uId = ?");
        statement.bind(1, uid);
        // The columns stand where the SELECT lists them: no look-up by name for every value.
        const auto at = [&statement](int col) { return statement.valueAt(col); };
        std::vector<std::pair<QString, ProductPrintInfo>> rows;
        while (statement.step()) {
            ProductPrintInfo info;
            info.printer = blankToNull(at(1));
            info.shortcut = blankToNull(at(2));
            info.level = blankToNull(at(3));
            info.nameKitchenPrint = flagValue(at(4));
            info.nameZh = blankToNull(at(5));
            info.nameZhKitchenPrint = flagValue(at(6));
            info.nameEs = blankToNull(at(7));
            info.nameEsKitchenPrint = flagValue(at(8));
            info.nameEn = blankToNull(at(9));
            info.nameEnKitchenPrint = flagValue(at(10));
            // The key is the stored uId in text form, not the id asked for, and planPlacedLines
            // looks it up by a line's productId, so the two spellings must match exactly.
            rows.emplace_back(textForm(at(0)).value_or(QString()), std::move(info));
        }
        return rows;
    };
    for (std::int64_t uid : uids) {
        auto known = m_products.find(uid);
        // Entries still in the cache passed the change check and are used even inside a caller's
        // transaction; only a product missing from it is read here, without being stored.
        if (known == m_products.end() && !keep) {
            for (auto &[key, info] : readProduct(uid))
                infos[key] = std::move(info);
            continue;
        }
        // An empty result is stored as well, so a product without a row costs one query, not one
        // per order.
        if (known == m_products.end())
            known = m_products.emplace(uid, readProduct(uid)).first;
        // Copied, not moved, because the cache keeps its rows for the next order.
        for (const auto &[key, info] : known->second)
            infos[key] = info;
    }
    return infos;
}

// Not cached: each call queries the products. Texts "A-1 B" and "A1" give A1 and B, since dashes
// go before the duplicate check; a token of dashes alone is left empty and skipped.
QStringList PrintDataReader::distinctProductPrinters() const
{
    Statement statement =
        heldPosDbHandle(m_database)
            .prepare("SELECT DISTINCT printer FROM product WHERE IFNULL(printer, '') <> ''");
    QStringList names;
    std::set<QString> seen;
    while (statement.step()) {
        for (QString token :
             printerTokens(textForm(columnValue(statement, "printer")).value_or(QString()))) {
            token.remove(QLatin1Char('-'));
            if (!token.isEmpty() && seen.insert(token).second)
                names.append(token);
        }
    }
    return names;
}

PrinterRules PrintDataReader::printerRules() const
{
    const bool keep = dropWhatWasReadIfChanged();
    if (m_rules)
        return *m_rules;
    // A rule is parsed only when its text was not among those read last time.
    PrinterRules rules;
    // Collects only the texts of this read, so replacing m_parsedRules with it lets go of rules no
    // longer in the table.
    QHash<QString, PrinterRule> parsed;
    for (const PrinterRuleRow &row : loadPrinterRules()) {
        PrinterRule rule;
        if (row.orderPrintTypeRule) {
            const QString &text = *row.orderPrintTypeRule;
            auto known = m_parsedRules.constFind(text);
            rule =
                known != m_parsedRules.cend() ? *known : parsePrinterRule(row.orderPrintTypeRule);
            parsed.insert(text, rule);
        }
        // Keyed by the name as written, dashes included, as ruleForPrinter expects. A row without
        // rule text gets the default rule, and a later row of the same name replaces the earlier.
        rules[row.name] = rule;
    }
    // Done whether or not the rules may be kept, since a parsed text holds no database state that
    // a rollback could undo.
    m_parsedRules = std::move(parsed);
    if (keep)
        m_rules = rules;
    return rules;
}

QString PrintDataReader::tableLabel(const QString &tableId) const
{
    const bool keep = dropWhatWasReadIfChanged();
    if (auto it = m_tableLabels.find(tableId); it != m_tableLabels.end())
        return it->second;
    QString label = kitchenTableLabel(PosRepository(m_database), tableId);
    // The fallback to the bare id is stored too, until either table is written.
    if (keep)
        m_tableLabels.emplace(tableId, label);
    return label;
}

QString kitchenTableLabel(const PosRepository &repository, const QString &tableId)
{
    std::optional<std::int64_t> uid = parseWholeNumber(tableId);
    if (!uid)
        return tableId;
    Statement statement =
        heldPosDbHandle(repository.database())
            .prepare("SELECT t.number, t.name, a.name AS areaName FROM restaurantTable t "
                     "LEFT JOIN restaurantArea a ON a.uId = t.restaurantAreaUId "
                     "WHERE t.uId = ? LIMIT 1");
    statement.bindAll(*uid);
    if (!statement.step())
        return tableId;
    // The number stands in only for a NULL name, and the id only when both are NULL. Area "Patio",
    // no name and number 5 give "Patio : 5"; the LEFT JOIN keeps a table without an area, which
    // gives "5".
    QString table = textForm(columnValue(statement, "name"))
                        .value_or(textForm(columnValue(statement, "number")).value_or(tableId));
    std::optional<QString> area = textForm(columnValue(statement, "areaName"));
    if (area && !area->isEmpty())
        return *area + QStringLiteral(" : ") + table;
    return table;
}

KitchenOrderPlan planPlacedLines(const PrintDataReader &reader,
                                 const std::vector<OrderLine> &placed)
{
    // Must live until the last read below, so that products, rules and settings come from the same
    // database state.
    const PrintDataReader::OneRead oneRead(reader);
    QStringList ids;
    for (const OrderLine &line : placed)
        ids.append(line.productId);
    const std::map<QString, ProductPrintInfo> infos = reader.loadProductPrintInfo(ids);

    std::vector<KitchenLine> lines;
    lines.reserve(placed.size());
    for (const OrderLine &line : placed) {
        auto it = infos.find(line.productId);
        // A line whose product was not found still goes into the plan, only without print columns.
        lines.push_back(kitchenLineOf(line, it == infos.end() ? nullptr : &it->second));
    }

    const PrinterRules rules = reader.printerRules();

    KitchenOrderPlan plan;
    // Read in this order: first the items to print, then the merge switch.
    std::optional<QString> items =
        reader.readSystemSetting(QString::fromLatin1(config::kSettingKitchenPrintItems));
    std::optional<QString> merge =
        reader.readSystemSetting(QString::fromLatin1(config::kSettingMergeProductKitchenPrint));
    plan.options = kitchenPrintOptionsFrom(items, merge);
    // The lookup borrows the local rules, which outlive this call; the plan keeps no reference to
    // them.
    plan.tickets = planKitchenTickets(lines, plan.options, [&rules](const QString &token) {
        return ruleForPrinter(rules, token);
    });
    return plan;
}

} // namespace station
