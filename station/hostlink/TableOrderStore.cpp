/*
 * Keeps open tables and their order lines in the SQLite tables tablestatus, pendingOrder and
 * pendingOrderItem, and reads them back as orders. A write that adds rows runs in one transaction:
 * it reserves an id range with nextBase, writes the order, table and line rows, then lets
 * recomputeOrderTotals derive the amounts from the stored lines. Orders are read through
 * readOpenOrders, which lists the table rows first and then fills in their lines. The object
 * carries the highest id handed out between writes, and whether the kitchen's held-line table has
 * been made.
 */
#include "station/hostlink/TableOrderStore.h"

#include "station/core/Errors.h"
#include "station/core/IntegerId.h"
#include "station/core/Json.h"
#include "station/core/OrderLimitChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>

namespace station {

namespace {

// Offsets of the two order rows a write may create; line ids run from base + 1.
constexpr std::int64_t kPendingOrderOffset = 98;
// Being the larger offset, it is also the least span a write here asks of nextBase, so that even a
// write of one line reserves base to base + 99.
constexpr std::int64_t kTableStatusOffset = 99;

// Local time as text, the form of the created and updated columns. Line times are compared as
// texts in readOrderLines, so a change of this format would change how lines sort beside rows
// already stored.
QString isoText(const DateTime &t)
{
    return QString::fromStdString(t.toLocal().toIsoText());
}

// The batch time inside orderBatch: to the second, without fraction or zone.
std::string secondText(const DateTime &t)
{
    DateTime::Fields f = t.toLocal().fields();
    char buf[32];
    // A four-digit year gives 19 characters, such as 2024-05-01T12:30:05, so the buffer has room
    // to spare.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                  f.minute, f.second);
    return buf;
}

// Builds the text of the orderBatch column. parseLineBatchInfo reads CreatedDateTime and
// CashierUid back from it, so these two keys must stay the same in both places. Guiders is stored
// as the text "[]", not as a JSON array.
std::string batchExtras(const DateTime &batchTime, std::int64_t cashierUid, bool initialOrder)
{
    Json j = Json::object();
    j["CreatedDateTime"] = secondText(batchTime);
    j["CashierUid"] = cashierUid;
    j["Guiders"] = "[]";
    j["IsInitialOrder"] = initialOrder;
    j["SourceType"] = 0;
    j["SourceUid"] = 0;
    j["SourceNumber"] = nullptr;
    return dumpJson(j);
}

// The tables hold amounts as REAL in whole currency units: 1250 cents are stored as 12.5.
// roundedCents is the way back.
double money(std::int64_t cents)
{
    return static_cast<double>(cents) / 100.0;
}

// The whole text must be a number that fits 64 bits: "12" gives 12, while an empty text, "12a" or
// an overflowing number gives none.
std::optional<std::int64_t> integerText(const QString &text)
{
    bool ok = false;
    qlonglong v = text.toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(v) : std::nullopt;
}

// Rounds rather than truncates, because a stored price is seldom an exact binary fraction: 19.99 *
// 100 comes out just under 1999, and a plain cast would lose a cent.
std::int64_t roundedCents(double amount)
{
    return std::llround(amount * 100.0);
}

// Refuses lines whose amounts cannot be stored exactly: a LAN peer is not trusted to keep
// quantities and prices sane, and an amount beyond them would corrupt the bill.
void checkLineAmounts(const std::vector<OrderLine> &lines)
{
    if (std::optional<std::string> fault = orderLinesLimitFault(lines))
        throw ArgumentError(*fault);
}

// Rows are keyed by the integer of a table id, but a station knows its tables by the id text it
// sends. A text that is not its integer's own decimal text ("A1", "007") is kept in the table's
// row, so that the table is answered and listed under the id it was opened by.
std::optional<std::string> tableIdInfo(const QString &tableId, std::int64_t tableUid)
{
    if (tableId == QString::number(tableUid))
        return std::nullopt;
    Json info = Json::object();
    info["tableId"] = tableId;
    return dumpJson(info);
}

// The way back from tableIdInfo. The noted text is believed when it still leads to the row's own
// integer; a note that is missing, unreadable or belongs to another table falls back to the
// integer's text. So a note "A1" is answered as "A1" as long as integerIdOf("A1") equals the row's
// tableUid.
QString listedTableId(const QString &tableUidText, const std::optional<QString> &info)
{
    if (info && !info->isEmpty()) {
        std::optional<Json> parsed = tryParseJson(info->toStdString());
        if (parsed && parsed->is_object()) {
            const auto it = parsed->find("tableId");
            if (it != parsed->end() && it->is_string()) {
                const QString text = fromStd(it->get_ref<const std::string &>());
                if (QString::number(integerIdOf(text)) == tableUidText)
                    return text;
            }
        }
    }
    return tableUidText;
}

// The row is changed by its rowid: no index of the table leads with uid, so a change by userId and
// uid would read every row of the floor.
struct OpenRow
{
    std::int64_t rowId = 0;
    std::optional<std::int64_t> pendingOrderUid;
};

// With openOnly, a row whose status is 0 or NULL counts as no row. mirrorOpenTableOrder passes
// false, so that it finds a closed row too and opens it again instead of adding a second one.
std::optional<OpenRow> findTableRow(Database &db, std::int64_t userId, std::int64_t tableUid,
                                    bool openOnly)
{
    Statement q =
        db.prepare(openOnly ? "SELECT id, pendingOrderUid FROM tablestatus WHERE userId = ? AND "
                              "tableUid = ? AND IFNULL(status, 0) <> 0 LIMIT 1"
                            : "SELECT id, pendingOrderUid FROM tablestatus WHERE userId = ? AND "
                              "tableUid = ? LIMIT 1");
    q.bindAll(userId, tableUid);
    if (!q.step())
        return std::nullopt;
    // The order uid stays empty for a table opened without lines. The callers that look for an
    // order to add to treat 0 like empty.
    return OpenRow{q.int64At(0).value_or(0), q.int64At(1)};
}

// Removes the table's rows whatever their status. The methods that insert a table row call this
// first in the same transaction, so closed leftovers do not stay beside the new row.
void deleteTableRows(Database &db, std::int64_t userId, std::int64_t tableUid)
{
    db.prepare("DELETE FROM tablestatus WHERE userId = ? AND tableUid = ?")
        .bindAll(userId, tableUid)
        .run();
}

// Filled by position, with neighbouring fields of the same integer type: swapping two fields here
// without changing the callers would still compile and put values in the wrong columns. uid is the
// row's own id from nextBase, while tableUid names the table. pendingOrderUid is empty for a table
// opened without an order.
struct TableRowValues
{
    std::int64_t userId;
    std::int64_t uid;
    std::int64_t regionUid;
    std::int64_t tableUid;
    std::int64_t guests;
    std::optional<std::int64_t> pendingOrderUid;
    std::int64_t cashierUid;
    QString updated;
    QString created;
    std::optional<std::string> tableIdInfo;
};

// Status 1 is what makes the row count as open, and createdDateTime is read back as the table's
// opening time. The total starts at 0; when lines are written, recomputeOrderTotals sets it later
// in the same transaction. The ten bound values must follow the order of the question marks,
// between which constants are mixed.
void insertTableStatus(Database &db, const TableRowValues &v)
{
    Statement q = db.prepare("INSERT INTO tablestatus (userId, uid, regionUid, tableUid, "
                             "peopleCount, childrenCount, status, "
                             "pendingOrderUid, cashierUid, guiders, markNo, updatedDateTime, "
                             "createdDateTime, customerUid, remark, "
                             "isPrepare, SourceType, SourceUid, SourceNumber, deposit, depositUid, "
                             "rowVersion, dishesStatus, groupUid, "
                             "additionalInfo, totalAmount) VALUES (?, ?, ?, ?, ?, 0, 1, ?, ?, "
                             "NULL, NULL, ?, ?, NULL, NULL, 0, 0, 0, '', "
                             "0, NULL, 1, 0, 0, ?, 0)");
    q.bindAll(v.userId, v.uid, v.regionUid, v.tableUid, v.guests, v.pendingOrderUid, v.cashierUid,
              v.updated, v.created, v.tableIdInfo);
    q.run();
}

// Also filled by position. Here created comes before updated, the reverse of TableRowValues, so
// the two time arguments cannot be copied from one call to the other.
struct PendingOrderValues
{
    std::int64_t uid;
    std::int64_t userId;
    std::int64_t guests;
    std::int64_t cashierUid;
    std::int64_t tableUid;
    std::int64_t regionUid;
    QString created;
    QString updated;
};

// The amounts are written as 0, to be replaced by recomputeOrderTotals once the lines are stored.
// The discounts are 1, the factor that leaves a price unchanged.
void insertPendingOrder(Database &db, const PendingOrderValues &v)
{
    Statement q = db.prepare("INSERT INTO pendingOrder (uid, userId, wipeZero, discount, "
                             "promotionDiscount, manualDiscount, serviceFee, "
                             "totalProfit, totalAmount, unpaidAmount, taxAmount, "
                             "originalTotalAmount, receivedAmount, peopleCount, "
                             "remark, guiders, customerUid, cashierUid, tableUid, regionUid, "
                             "sourceType, sourceUid, sourceNumber, state, "
                             "createdDateTime, updatedDateTime) VALUES (?, ?, 0, 1, 1, 1, 0, 0, 0, "
                             "0, 0, 0, 0, ?, NULL, NULL, NULL, ?, ?, "
                             "?, 0, 0, '', 1, ?, ?)");
    q.bindAll(v.uid, v.userId, v.guests, v.cashierUid, v.tableUid, v.regionUid, v.created,
              v.updated);
    q.run();
}

// Numbered parameters let one value fill several columns: ?5, the unit price, goes into the
// system, sell and customer prices and the price without tax. The statement is prepared once per
// write and run again for each line, so the numbers here must match the bind calls in
// insertPendingOrderItem.
Statement prepareOrderItemInsert(Database &db)
{
    return db.prepare(
        "INSERT INTO pendingOrderItem (userId, uid, pendingOrderUid, productUid, "
        "isNullCodeProduct, buyPrice, "
        "systemPrice, sellPrice, customerPrice, customerDiscount, manualDiscount, "
        "promotionDiscount, quantity, "
        "sellPriceWithoutTax, taxFee, promotionComboGroupBatchNo, promotionComboGroupUid, "
        "promotionComboGroupQuantity, promotionComboGroupName, promotionComboGroupSystemPrice, "
        "promotionComboGroupSellPrice, PromotionComboGroupRuleUid, productName, barcode, "
        "totalProfit, subTotal, "
        "orderBatchUid, orderBatch, productAttributes, discountDetails, dishesStatus, "
        "kitchenStatus, "
        "createdDateTime, updatedDateTime) VALUES (?1, ?2, ?3, ?4, 0, 0, ?5, ?5, ?5, 1, 1, 1, ?6, "
        "?5, 0, '', 0, 0, "
        "'', 0, 0, 0, ?7, '', 0, ?8, ?9, ?10, '', '', 0, ?11, ?12, ?13)");
}

// The pointers are borrowed: the line and the texts must live until insertPendingOrderItem
// returns. They spare a copy of the texts that the lines of one placement share.
struct ItemValues
{
    std::int64_t userId;
    std::int64_t uid;
    std::int64_t pendingOrderUid;
    const OrderLine *line;
    std::int64_t batchUid;
    const std::string *batchExtras;
    std::int64_t kitchenStatus;
    const std::string *created; // UTF-8, shared by the lines of one write
    const std::string *updated;
};

void insertPendingOrderItem(Statement &q, const ItemValues &v)
{
    const OrderLine &line = *v.line;
    // Multiplied in cents and divided once, so the subtotal does not carry the rounding of a price
    // already turned into units: 3 at 1999 cents give 5997 / 100 = 59.97.
    const double subTotal =
        static_cast<double>(line.unitPriceCents) * static_cast<double>(line.quantity) / 100.0;
    // SQLite refuses new bindings on a statement that has been stepped and not reset, and this one
    // is reused from line to line.
    q.reset();
    q.bind(1, v.userId)
        .bind(2, v.uid)
        .bind(3, v.pendingOrderUid)
        .bind(4, integerIdOf(line.productId))
        .bind(5, money(line.unitPriceCents))
        .bind(6, static_cast<double>(line.quantity))
        .bind(7, line.name)
        .bind(8, subTotal)
        .bind(9, v.batchUid)
        .bind(10, *v.batchExtras)
        .bind(11, v.kitchenStatus)
        .bind(12, *v.created)
        .bind(13, *v.updated);
    q.run();
}

// Takes the cashier as a JSON number or as a text holding one; a text that is no integer gives
// none. A number out of range is left to throw, and the caller catches it.
std::optional<std::int64_t> batchNumber(const Json &value)
{
    if (value.is_number())
        return jsonToInt64(value);
    std::optional<QString> text = jsonText(value);
    if (!text)
        return std::nullopt;
    return integerText(*text);
}

} // namespace

// The switch has no default, so that a compiler can warn when a mode is added without its text.
// The empty text is left for a value outside the enumeration.
QString hostOrderActionModeText(HostOrderActionMode mode)
{
    switch (mode) {
    case HostOrderActionMode::kaiTaiAndAdd:
        return QStringLiteral("HostOrderActionMode.kaiTaiAndAdd");
    case HostOrderActionMode::add:
        return QStringLiteral("HostOrderActionMode.add");
    case HostOrderActionMode::modify:
        return QStringLiteral("HostOrderActionMode.modify");
    }
    return {};
}

// Reads what batchExtras writes. A missing, empty or malformed text gives an empty info instead of
// an error, so one bad row does not stop a listing. The two fields are read independently: a bad
// time still leaves the cashier, and the reverse.
LineBatchInfo parseLineBatchInfo(const std::optional<QString> &orderBatch)
{
    LineBatchInfo info;
    if (!orderBatch || orderBatch->isEmpty())
        return info;
    std::optional<Json> parsed = tryParseJson(orderBatch->toStdString());
    if (!parsed || !parsed->is_object())
        return info;
    const Json &o = *parsed;
    // Tries the capitalised key, the spelling batchExtras uses, before the other one. Presence
    // decides, not content: a null under the first key is returned as it is, and the second key is
    // not looked at.
    auto pick = [&](const char *first, const char *second) -> const Json * {
        if (auto it = o.find(first); it != o.end())
            return &*it;
        if (auto it = o.find(second); it != o.end())
            return &*it;
        return nullptr;
    };
    if (const Json *time = pick("CreatedDateTime", "createdDateTime")) {
        if (std::optional<QString> text = jsonText(*time))
            info.createdAt = tryParseDateTime(text->toStdString());
    }
    if (const Json *cashier = pick("CashierUid", "cashierUid")) {
        try {
            info.cashierUid = batchNumber(*cashier);
        } catch (const StationError &) {
            // A number out of range reads as no cashier, like any other unreadable value.
        }
    }
    return info;
}

// A null clock means the system clock. A null repository is accepted here and is reported by db()
// on the first use.
TableOrderStore::TableOrderStore(PosRepositoryPtr repository, std::shared_ptr<const Clock> clock)
    : m_repository(std::move(repository)),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>())
{
}

// The one way to the database for this class, so a store without a repository fails with a
// StateError, not a null dereference.
Database &TableOrderStore::db() const
{
    if (!m_repository)
        throw StateError("posDB 尚未打开");
    return repositoryDb(*m_repository);
}

DateTime TableOrderStore::now() const
{
    return m_clock->now();
}

// Ids come from the clock, but a clock that steps back or two writes within one microsecond
// must not give an id twice: a write never starts below the highest id already handed out,
// which is read once from the tables when the first write comes.
std::int64_t TableOrderStore::nextBase(const DateTime &t, std::int64_t span)
{
    Database &d = db();
    if (!m_lastId) {
        // Batch ids are looked up as well as row ids, since a batch takes the base itself and
        // mirrored lines bring batch ids from the host. The inner IFNULLs are needed because
        // SQLite's MAX of several arguments is NULL as soon as one of them is, which an empty
        // table would cause.
        Statement q = d.prepare("SELECT MAX(IFNULL((SELECT MAX(uid) FROM pendingOrderItem), 0), "
                                "IFNULL((SELECT MAX(orderBatchUid) FROM pendingOrderItem), 0), "
                                "IFNULL((SELECT MAX(uid) FROM pendingOrder), 0), "
                                "IFNULL((SELECT MAX(uid) FROM tablestatus), 0))");
        q.step();
        m_lastId = q.int64At(0).value_or(0);
    }
    // Each microsecond gets a block of 100 ids, which holds the base and offsets up to 99. At
    // 1,000,000 microseconds the base is 100,000,000, and the next microsecond starts at
    // 100,000,100.
    const std::int64_t clockBase = t.microsecondsSinceEpoch() * 100;
    // A write of more than 99 lines runs into the following blocks. If 250 lines took ids up to
    // 100,000,250, a write one microsecond later gets 100,000,251 instead of its clock value
    // 100,000,100.
    const std::int64_t base = std::max(clockBase, *m_lastId + 1);
    // The whole span is taken at once, before a row is written. A transaction that rolls back does
    // not give it back; that leaves a gap, which does no harm, as ids need to be distinct and not
    // consecutive.
    m_lastId = base + span;
    return base;
}

// An occupancy is known by its table and the whole seconds of its opening time (the settle key
// of its ticket, its void's audit row), so a table's next opening must fall in a later second than
// the one before it: a table settled and opened again within one second, or after the clock
// stepped back, is opened at the start of the next free second. Each table's last opening second
// is kept in a table of its own, so that this holds across restarts too.
DateTime TableOrderStore::openingTime(std::int64_t userId, std::int64_t tableUid, const DateTime &t)
{
    Database &d = db();
    // Both callers are inside a transaction, so the noted second is kept or dropped together with
    // the opening it belongs to.
    d.exec("CREATE TABLE IF NOT EXISTS kavHostTableOpening (userId INTEGER NOT NULL, tableUid "
           "INTEGER NOT NULL, openedSecond INTEGER NOT NULL, PRIMARY KEY (userId, tableUid))");
    Statement last =
        d.prepare("SELECT openedSecond FROM kavHostTableOpening WHERE userId = ? AND tableUid = ?");
    last.bindAll(userId, tableUid);
    DateTime opened = t;
    if (last.step()) {
        const std::int64_t lastSecond = last.int64At(0).value_or(0);
        // With a last second of 1000, an opening at 1000.4 s is moved to 1001.0 s, while one at
        // 1001.2 s keeps its time and fraction. The comparison includes equality because two
        // openings in one second would share a key.
        if (t.millisecondsSinceEpoch() / 1000 <= lastSecond)
            opened = DateTime::fromMicrosecondsSinceEpoch((lastSecond + 1) * 1'000'000, t.isUtc());
    }
    last.reset();
    // The second actually given is stored, not the clock's. A third opening within the same clock
    // second therefore moves on to 1002 instead of getting 1001 again.
    d.prepare("INSERT INTO kavHostTableOpening (userId, tableUid, openedSecond) VALUES (?, ?, ?) "
              "ON CONFLICT (userId, tableUid) DO UPDATE SET openedSecond = excluded.openedSecond")
        .bindAll(userId, tableUid, opened.millisecondsSinceEpoch() / 1000)
        .run();
    return opened;
}

// A status of NULL counts as closed, as in the other queries on open tables. A table is open here
// even when it has no order yet.
bool TableOrderStore::isTableOpen(const QString &tableId, std::int64_t userId)
{
    Statement q = db().prepare("SELECT 1 FROM tablestatus WHERE userId = ? AND tableUid = ? AND "
                               "IFNULL(status, 0) <> 0 LIMIT 1");
    q.bindAll(userId, integerIdOf(tableId));
    return q.step();
}

// Stricter than isTableOpen: a table opened by openTableOnly has an empty order uid and gives
// false until lines are placed. An order uid of 0 counts as none too.
bool TableOrderStore::hasPendingOrder(const QString &tableId, std::int64_t userId)
{
    std::optional<OpenRow> row = findTableRow(db(), userId, integerIdOf(tableId), true);
    return row && row->pendingOrderUid && *row->pendingOrderUid != 0;
}

// A table that is not in restaurantTable, or has no area, gives 0, so an order can still be
// written for it.
std::int64_t TableOrderStore::tableAreaId(std::int64_t tableUid)
{
    Statement q =
        db().prepare("SELECT restaurantAreaUId FROM restaurantTable WHERE uId = ? LIMIT 1");
    q.bindAll(tableUid);
    if (!q.step())
        return 0;
    return q.int64At(0).value_or(0);
}

// Derives the totals from the line rows instead of adjusting the old ones, so it must run after
// the lines are written and in the same transaction. The table row is found by its order uid: it
// has to be linked to the order before this call, or its total and guest count stay as they were.
void TableOrderStore::recomputeOrderTotals(std::int64_t guests, std::int64_t pendingOrderUid,
                                           std::int64_t userId)
{
    Database &d = db();
    // SUM over no rows is NULL, and IFNULL turns it into 0, so an order without lines gets totals
    // of 0.
    Statement sum = d.prepare("SELECT IFNULL(SUM(subTotal), 0) AS total FROM pendingOrderItem "
                              "WHERE userId = ? AND pendingOrderUid = ?");
    sum.bindAll(userId, pendingOrderUid);
    double total = 0;
    if (sum.step())
        total = sum.realAt(0).value_or(0);
    d.prepare("UPDATE pendingOrder SET totalAmount = ?, unpaidAmount = ?, originalTotalAmount = ?, "
              "peopleCount = ?, "
              "updatedDateTime = ? WHERE userId = ? AND uid = ?")
        .bindAll(total, total, total, guests, isoText(now()), userId, pendingOrderUid)
        .run();
    d.prepare("UPDATE tablestatus SET peopleCount = ?, totalAmount = ?, updatedDateTime = ? WHERE "
              "userId = ? AND "
              "pendingOrderUid = ?")
        .bindAll(guests, total, isoText(now()), userId, pendingOrderUid)
        .run();
}

// Stores the lines as one new batch, in an order that is found or created according to the table's
// state. The mode is checked first and decides what is refused; the rows found inside the
// transaction then decide what is created. The returned lines keep the caller's product ids, while
// info, when given, receives the lines as a later listing will read them. Nothing is stored for an
// empty list or when a check fails, as both throw before the transaction.
std::vector<OrderLine> TableOrderStore::placeOrderLines(std::int64_t cashierUid,
                                                        const std::vector<OrderLine> &lines,
                                                        std::int64_t guests,
                                                        HostOrderActionMode mode,
                                                        const QString &tableId, std::int64_t userId,
                                                        PlacementInfo *info)
{
    if (lines.empty())
        throw ArgumentError("请先选择菜品");
    checkLineAmounts(lines);
    Database &d = db();
    const std::int64_t tableUid = integerIdOf(tableId);
    // Read once, so that the lines of the batch share one created time. The listing then falls
    // back to the row id and shows them in the order they were placed.
    const DateTime t = now();
    const QString tText = isoText(t);
    const std::string extras =
        batchExtras(t, cashierUid, mode == HostOrderActionMode::kaiTaiAndAdd);

    const bool open = isTableOpen(tableId, userId);
    // The modes ask for different states. modify needs an order on the table; add is content with
    // an open table and may create its first order; kaiTaiAndAdd needs a closed table, so that two
    // stations cannot both open it.
    switch (mode) {
    case HostOrderActionMode::modify:
        if (!hasPendingOrder(tableId, userId))
            throw StateError("桌台无挂单，无法加菜");
        break;
    case HostOrderActionMode::add:
        if (!open)
            throw StateError("桌台未开台，请先开台或使用开台点菜");
        break;
    case HostOrderActionMode::kaiTaiAndAdd:
        if (open)
            throw StateError("已被其他设备开台了，请刷新后操作");
        break;
    }

    // The order row, the table row, the lines and the totals go in together: a failure part-way
    // must not leave an open table without its order, or lines that are missing from the total.
    return Transaction::run(d, [&] {
        const auto n = static_cast<std::int64_t>(lines.size());
        // Three lines reserve 99 ids and 250 lines reserve 250, so both the line ids and the two
        // fixed offsets stay inside the span.
        const std::int64_t base = nextBase(t, std::max(n, kTableStatusOffset));
        std::int64_t pendingOrderUid = 0;
        std::optional<OpenRow> row = findTableRow(d, userId, tableUid, true);
        // Three cases follow: an open table with an order gets the lines added to it, an open
        // table without one gets a new order linked to its row, and a closed table is opened with
        // a new row.
        if (row && row->pendingOrderUid && *row->pendingOrderUid != 0) {
            pendingOrderUid = *row->pendingOrderUid;
        } else {
            pendingOrderUid = base + kPendingOrderOffset;
            const std::int64_t region = tableAreaId(tableUid);
            insertPendingOrder(d, {pendingOrderUid, userId, guests, cashierUid, tableUid, region,
                                   tText, isoText(now())});
            // The table was opened without lines. Its row is kept and linked, so its opening time,
            // by which the occupancy is known, does not change.
            if (row) {
                d.prepare("UPDATE tablestatus SET pendingOrderUid = ?, peopleCount = ?, "
                          "updatedDateTime = ? WHERE id = ?")
                    .bindAll(pendingOrderUid, guests, tText, row->rowId)
                    .run();
            } else {
                // The row gets the time from openingTime, which may lie after t, while the order
                // row and the lines keep t.
                const QString openedText = isoText(openingTime(userId, tableUid, t));
                deleteTableRows(d, userId, tableUid);
                insertTableStatus(d, {userId, base + kTableStatusOffset, region, tableUid, guests,
                                      pendingOrderUid, cashierUid, isoText(now()), openedText,
                                      tableIdInfo(tableId, tableUid)});
                if (info) {
                    info->openedTable = true;
                    // Parsed back from the stored text, so the caller holds the opening time that
                    // a listing will give, with whatever precision the text keeps.
                    info->openedAt = tryParseDateTime(openedText.toStdString()).value_or(t);
                }
            }
        }
        if (info) {
            info->pendingOrderUid = pendingOrderUid;
            info->linesCreatedText = tText;
            // Drops what an earlier use of the same PlacementInfo may have left, so storedLines
            // matches this batch line for line.
            info->storedLines.clear();
            info->storedLines.reserve(lines.size());
        }
        // What the listing makes of the stored columns: the product id through its integer, the
        // price through the stored REAL, and the batch from its orderBatch text.
        const LineBatchInfo storedBatch = info ? parseLineBatchInfo(QString::fromStdString(extras))
                                               : LineBatchInfo{};
        // Follows the choice made in readOrderLines: the batch's own time first, then the created
        // time of the line. The batch time has whole seconds, so it can differ from t, which the
        // returned lines carry.
        const std::optional<DateTime> storedBatchTime =
            !info                 ? std::nullopt
            : storedBatch.createdAt ? storedBatch.createdAt
                                  : tryParseDateTime(tText.toStdString());

        std::vector<OrderLine> placed;
        placed.reserve(lines.size());
        Statement insert = prepareOrderItemInsert(d);
        const QString batchIdText = QString::number(base);
        const std::string createdText = tText.toStdString();
        const std::string updatedText = now().toLocal().toIsoText();
        for (std::int64_t j = 0; j < n; ++j) {
            const OrderLine &line = lines[static_cast<size_t>(j)];
            // The base is the batch id and the lines follow it: with a base of 500, three lines
            // get the uids 501, 502 and 503 in batch 500.
            const std::int64_t uid = base + j + 1;
            insertPendingOrderItem(insert, {userId, uid, pendingOrderUid, &line, base, &extras, 0,
                                            &createdText, &updatedText});
            OrderLine out;
            out.productId = line.productId;
            out.name = line.name;
            out.unitPriceCents = line.unitPriceCents;
            out.quantity = line.quantity;
            out.lineId = QString::number(uid);
            out.batchId = batchIdText;
            out.batchCreatedAt = t;
            out.batchCashierUid = cashierUid;
            out.kitchenStatus = 0;
            if (info) {
                OrderLine stored = out;
                stored.productId = QString::number(integerIdOf(line.productId));
                stored.unitPriceCents = roundedCents(money(line.unitPriceCents));
                // The same rounding and lower bound of 1 as in readOrderLines. If one of them
                // changes, storedLines no longer equals what the listing returns.
                const std::int64_t q = std::llround(static_cast<double>(line.quantity));
                stored.quantity = q < 1 ? 1 : q;
                stored.batchCashierUid = storedBatch.cashierUid;
                stored.batchCreatedAt = storedBatchTime;
                info->storedLines.push_back(std::move(stored));
            }
            placed.push_back(std::move(out));
        }
        // Comes last, since it sums the rows just inserted together with the lines the order
        // already had.
        recomputeOrderTotals(guests, pendingOrderUid, userId);
        return placed;
    });
}

// Opens a table without an order: the order uid stays empty until placeOrderLines links one. It
// throws when the table is already open. The returned order has no lines and carries the opening
// time chosen by openingTime, which may be later than the clock.
OpenTableOrder TableOrderStore::openTableOnly(std::int64_t cashierUid, std::int64_t guests,
                                              const QString &tableId, std::int64_t userId)
{
    if (isTableOpen(tableId, userId))
        throw StateError("已被其他设备开台了，请刷新后操作");
    Database &d = db();
    const std::int64_t tableUid = integerIdOf(tableId);
    const DateTime t = now();
    DateTime opened = t;
    Transaction::run(d, [&] {
        const std::int64_t base = nextBase(t, kTableStatusOffset);
        opened = openingTime(userId, tableUid, t);
        deleteTableRows(d, userId, tableUid);
        insertTableStatus(d, {userId, base + kTableStatusOffset, tableAreaId(tableUid), tableUid,
                              guests, std::nullopt, cashierUid, isoText(now()), isoText(opened),
                              tableIdInfo(tableId, tableUid)});
    });
    OpenTableOrder order;
    order.tableId = tableId;
    order.guests = guests;
    order.openedAt = opened;
    return order;
}

// Removes the open table with its order and lines, and throws when the table has no open row. A
// table without an order just loses its row. Once the held-line table exists, its trigger clears
// the kitchen notes of the lines deleted here.
void TableOrderStore::clearTableOrder(const QString &tableId, std::int64_t userId)
{
    Database &d = db();
    const std::int64_t tableUid = integerIdOf(tableId);
    Transaction::run(d, [&] {
        std::optional<OpenRow> row = findTableRow(d, userId, tableUid, true);
        if (!row)
            throw StateError("桌台无可结账挂单");
        if (row->pendingOrderUid) {
            d.prepare("DELETE FROM pendingOrderItem WHERE userId = ? AND pendingOrderUid = ?")
                .bindAll(userId, *row->pendingOrderUid)
                .run();
            d.prepare("DELETE FROM pendingOrder WHERE userId = ? AND uid = ?")
                .bindAll(userId, *row->pendingOrderUid)
                .run();
        }
        deleteTableRows(d, userId, tableUid);
    });
}

// Reads the open tables of a user, or just the one given by tableUid, and returns one entry per
// table id in the order of the first row of each. Lines are read for the rows together and not
// table by table; with withLines false they are skipped, which suits callers that need the opening
// time or the order uid alone.
std::vector<StoredOrder> TableOrderStore::readOpenOrders(std::int64_t userId,
                                                         std::optional<std::int64_t> tableUid,
                                                         bool withLines)
{
    Database &d = db();
    Statement tables =
        d.prepare(tableUid ? "SELECT tableUid, peopleCount, pendingOrderUid, createdDateTime, "
                             "additionalInfo, id FROM tablestatus WHERE userId = ? "
                             "AND IFNULL(status, 0) <> 0 AND tableUid = ? ORDER BY id"
                           : "SELECT tableUid, peopleCount, pendingOrderUid, createdDateTime, "
                             "additionalInfo, id FROM tablestatus WHERE userId = ? "
                             "AND IFNULL(status, 0) <> 0 ORDER BY id");
    tables.bind(1, userId);
    if (tableUid)
        tables.bind(2, *tableUid);

    using Row = StoredOrder;
    std::vector<Row> rows;
    // From an order's uid to the indexes of the rows that link to it. More than one table row may
    // name the same order, and each of them then gets its lines.
    std::map<std::int64_t, std::vector<size_t>> rowsOfOrder;
    while (tables.step()) {
        Row row;
        const QString tableUidText = tables.textAt(0).value_or(QString());
        row.order.tableId = listedTableId(tableUidText, tables.textAt(4));
        bool isInteger = false;
        // A table id that is not an integer leaves tableUid at its default; the row is still
        // listed under its text.
        if (const qlonglong key = tableUidText.toLongLong(&isInteger); isInteger)
            row.tableUid = key;
        row.position = tables.int64At(5).value_or(0);
        row.order.guests = tables.int64At(1).value_or(1);
        row.pendingOrderUid = tables.int64At(2);
        std::optional<DateTime> opened;
        if (std::optional<QString> created = tables.textAt(3))
            opened = tryParseDateTime(created->toStdString());
        // A missing or unreadable opening time reads as the present, so the table is still listed.
        // Two reads of such a row give different times.
        row.order.openedAt = opened ? *opened : now();
        if (row.pendingOrderUid)
            rowsOfOrder[*row.pendingOrderUid].push_back(rows.size());
        rows.push_back(std::move(row));
    }
    tables.reset();

    // The lines of every listed order in one query, each order's lines in their own order: by
    // createdDateTime, then id. Read in id order they nearly always are in that order already,
    // which saves the sort; only when an order's times are not ascending texts are they read
    // again, sorted by SQLite.
    if (withLines && !rowsOfOrder.empty()) {
        if (!readOrderLines(rows, rowsOfOrder, userId, tableUid, false)) {
            for (StoredOrder &row : rows) {
                row.order.lines.clear();
                row.latestLineText.reset();
            }
            readOrderLines(rows, rowsOfOrder, userId, tableUid, true);
        }
    }

    std::vector<StoredOrder> orders;
    orders.reserve(rows.size());
    std::map<QString, size_t> position;
    for (Row &row : rows) {
        // A later row of the same table replaces an earlier one.
        if (auto it = position.find(row.order.tableId); it != position.end()) {
            // The content of the later row wins, but the entry keeps the place of the first and
            // counts the rows. With row ids 4 and 9 for one table, the entry holds the data of row
            // 9, position 4 and openRows 2.
            StoredOrder &kept = orders[it->second];
            const int seen = kept.openRows;
            const std::int64_t first = kept.position;
            kept = std::move(row);
            kept.openRows = seen + 1;
            kept.position = first;
        } else {
            position.emplace(row.order.tableId, orders.size());
            row.openRows = 1;
            orders.push_back(std::move(row));
        }
    }
    return orders;
}

std::map<QString, OpenTableOrder> TableOrderStore::listOpenTableOrders(std::int64_t userId)
{
    std::map<QString, OpenTableOrder> byTable;
    for (StoredOrder &stored : readOpenOrders(userId, std::nullopt)) {
        // Copied before the order is moved, so that the order in the map still has its own
        // tableId.
        QString id = stored.order.tableId;
        byTable.insert_or_assign(std::move(id), std::move(stored.order));
    }
    return byTable;
}

// Keeps the order of the table rows, where listOpenTableOrders sorts by the table id's text.
std::vector<OpenTableOrder> TableOrderStore::openTableOrdersInOrder(std::int64_t userId)
{
    std::vector<StoredOrder> stored = readOpenOrders(userId, std::nullopt);
    std::vector<OpenTableOrder> orders;
    orders.reserve(stored.size());
    for (StoredOrder &one : stored)
        orders.push_back(std::move(one.order));
    return orders;
}

std::vector<StoredOrder> TableOrderStore::storedOpenOrders(std::int64_t userId,
                                                           std::optional<std::int64_t> tableUid)
{
    return readOpenOrders(userId, tableUid);
}

std::optional<StoredOrder> TableOrderStore::storedOrder(const QString &tableId, std::int64_t userId)
{
    // The query goes by integer, so rows noted under different texts with the same integer can
    // come back as separate entries. The last one is taken, and openedAtOf and hasOpenOrderLines
    // choose the same way.
    std::vector<StoredOrder> orders = readOpenOrders(userId, integerIdOf(tableId));
    if (orders.empty())
        return std::nullopt;
    return std::move(orders.back());
}

// Reads the lines of the listed orders into their rows. Unless sortedBySqlite, they are read in
// id order and false is returned, part-way, as soon as an order's createdDateTime values are not
// ascending texts: only SQLite's own sort then gives their order.
bool TableOrderStore::readOrderLines(std::vector<StoredOrder> &rows,
                                     const std::map<std::int64_t, std::vector<size_t>> &rowsOfOrder,
                                     std::int64_t userId, std::optional<std::int64_t> tableUid,
                                     bool sortedBySqlite)
{
    // The inner query uses the same conditions as the table query in readOpenOrders, so lines of
    // closed tables are not read. ?1 stands in two places and is bound once.
    std::string sql = "SELECT uid, productUid, productName, sellPrice, quantity, orderBatchUid, "
                      "orderBatch, kitchenStatus, createdDateTime, pendingOrderUid FROM "
                      "pendingOrderItem WHERE userId = ?1 AND pendingOrderUid IN (SELECT "
                      "pendingOrderUid FROM tablestatus WHERE userId = ?1 AND IFNULL(status, 0) "
                      "<> 0";
    sql += tableUid ? " AND tableUid = ?2)" : ")";
    // Both orderings start with the order's uid. That brings the lines of one order together,
    // which the gathering in run and the comparison with lastCreated depend on.
    sql += sortedBySqlite ? " ORDER BY pendingOrderUid, createdDateTime, id"
                          : " ORDER BY pendingOrderUid, id";
    Statement items = db().prepare(sql);
    items.bind(1, userId);
    if (tableUid)
        items.bind(2, *tableUid);
    // The lines of one batch share their orderBatch text and batch id, and the lines of one
    // order come together: each is read once per run of equal values.
    std::optional<QString> lastBatchText;
    QByteArray lastBatchBytes;
    bool lastBatchWasText = false;
    LineBatchInfo lastBatch;
    std::optional<std::int64_t> lastBatchUid;
    QString lastBatchId;
    auto owners = rowsOfOrder.end();
    // The lines of one order come together: they are gathered here and moved into their order at
    // once, its vector sized for them, rather than growing it line by line.
    std::vector<OrderLine> run;
    // Hands the gathered lines to the rows of the current order. When several rows share the
    // order, the earlier ones get copies and the last one takes the lines by move; moving sooner
    // would leave empty lines for the rest.
    auto placeRun = [&] {
        if (owners == rowsOfOrder.end())
            return;
        const std::vector<size_t> &at = owners->second;
        for (size_t k : at) {
            std::vector<OrderLine> &lines = rows[k].order.lines;
            lines.reserve(lines.size() + run.size());
            if (k == at.back())
                std::move(run.begin(), run.end(), std::back_inserter(lines));
            else
                lines.insert(lines.end(), run.begin(), run.end());
        }
        run.clear();
    };
    std::string lastCreated; // of the order being read, to check the order without the sort
    while (items.step()) {
        const std::optional<std::int64_t> orderUid = items.int64At(9);
        if (!orderUid)
            continue;
        const bool sameOrder = owners != rowsOfOrder.end() && owners->first == *orderUid;
        if (!sameOrder) {
            placeRun();
            // The finished run must be placed before this: placeRun uses owners to know whose
            // lines it holds.
            owners = rowsOfOrder.find(*orderUid);
        }
        if (owners == rowsOfOrder.end())
            continue;
        // Numbers and NULL order before every text, so only texts can come after a new line.
        const bool createdIsText = items.isTextAt(8);
        // The view points into SQLite's own memory and is good until the statement steps again.
        // What has to outlast this row is therefore copied, into lastCreated and latestLineText.
        const QByteArrayView createdBytes = createdIsText ? items.utf8ViewAt(8) : QByteArrayView();
        if (!sortedBySqlite) {
            const std::string_view created(createdBytes.data(),
                                           static_cast<size_t>(createdBytes.size()));
            // Equal times pass, since the sorted query would order them by id as well, which is
            // the order being read. The bytes are compared as unsigned values, as in SQLite's
            // default text order. The first line of an order has nothing before it to compare
            // with.
            if (!createdIsText || (sameOrder && created < lastCreated))
                return false;
            lastCreated.assign(created);
        }
        OrderLine line;
        line.productId = items.textAt(1).value_or(QString());
        line.name = items.textAt(2).value_or(QString());
        line.unitPriceCents = roundedCents(items.realAt(3).value_or(0));
        const std::optional<double> quantity = items.realAt(4);
        // A missing quantity reads as 1, and nothing below 1 is returned: 0.4 rounds to 0 and
        // becomes 1, while 2.5 rounds to 3.
        const std::int64_t q = quantity ? std::llround(*quantity) : 1;
        line.quantity = q < 1 ? 1 : q;
        line.lineId = items.textAt(0);
        const std::optional<std::int64_t> batchUid = items.int64At(5);
        // A batch uid of 0 or NULL means that the line has no batch; mirrorOpenTableOrder writes 0
        // for such lines.
        if (batchUid && *batchUid != 0) {
            if (batchUid != lastBatchUid) {
                lastBatchId = QString::number(*batchUid);
                lastBatchUid = batchUid;
            }
            line.batchId = lastBatchId;
        }
        // Equal stored bytes are an equal text; anything else is compared as text.
        const bool batchIsText = items.isTextAt(6);
        const QByteArrayView batchBytes = batchIsText ? items.utf8ViewAt(6) : QByteArrayView();
        if (!(batchIsText && lastBatchWasText && batchBytes == lastBatchBytes)) {
            std::optional<QString> batchText = items.textAt(6);
            if (!lastBatchText || batchText != lastBatchText) {
                lastBatch = parseLineBatchInfo(batchText);
                // A NULL is remembered as an empty text. Both parse to an empty info, and the
                // cache then counts as filled.
                lastBatchText = batchText ? batchText : std::optional<QString>(QString());
            }
            lastBatchWasText = batchIsText;
            lastBatchBytes = batchIsText ? items.utf8At(6) : QByteArray();
        }
        line.batchCashierUid = lastBatch.cashierUid;
        line.batchCreatedAt = lastBatch.createdAt;
        // The batch gives no usable time, so the line's own created time stands in for it. The
        // cached lastBatch is left alone, as lines sharing it may have other created times.
        if (!line.batchCreatedAt) {
            if (std::optional<QString> created = items.textAt(8))
                line.batchCreatedAt = tryParseDateTime(created->toStdString());
        }
        line.kitchenStatus = items.int64At(7).value_or(0);
        for (size_t k : owners->second) {
            StoredOrder &owner = rows[k];
            // Keeps the greatest created text among the order's lines, compared as bytes. It is
            // set for each row that shares the order, and values that are not texts are passed
            // over.
            if (createdIsText && (!owner.latestLineText || createdBytes > *owner.latestLineText))
                owner.latestLineText = createdBytes.toByteArray();
        }
        run.push_back(std::move(line));
    }
    // The loop places a run when the next order begins, so the last run is still waiting here.
    placeRun();
    return true;
}

// Skips the lines, which the opening time does not need. None means that the table is not open.
std::optional<DateTime> TableOrderStore::openedAtOf(const QString &tableId, std::int64_t userId)
{
    const std::vector<StoredOrder> orders = readOpenOrders(userId, integerIdOf(tableId), false);
    if (orders.empty())
        return std::nullopt;
    return orders.back().order.openedAt;
}

// Picks the order as storedOrder does, then looks for a single line row instead of reading them
// all.
bool TableOrderStore::hasOpenOrderLines(const QString &tableId, std::int64_t userId)
{
    const std::vector<StoredOrder> orders = readOpenOrders(userId, integerIdOf(tableId), false);
    if (orders.empty() || !orders.back().pendingOrderUid)
        return false;
    Statement q = db().prepare(
        "SELECT 1 FROM pendingOrderItem WHERE userId = ? AND pendingOrderUid = ? LIMIT 1");
    q.bindAll(userId, *orders.back().pendingOrderUid);
    return q.step();
}

std::optional<OpenTableOrder> TableOrderStore::openTableOrder(const QString &tableId,
                                                              std::int64_t userId)
{
    std::optional<StoredOrder> stored = storedOrder(tableId, userId);
    if (!stored)
        return std::nullopt;
    return std::move(stored->order);
}

// Finds the table through the line's uid, then reads that table's orders and looks for the line
// among them. The last step compares texts: "007" finds uid 7 in the query, but the listed id is
// "7", so the result is none. An id that is not an integer gives none at once.
std::optional<OpenTableOrder> TableOrderStore::openOrderHoldingLine(const QString &lineId,
                                                                    std::int64_t userId)
{
    const std::optional<std::int64_t> uid = integerText(lineId);
    if (!uid)
        return std::nullopt;
    std::optional<std::int64_t> tableUid;
    {
        Statement q = db().prepare(
            "SELECT t.tableUid FROM pendingOrderItem i JOIN tablestatus t ON t.userId = i.userId "
            "AND t.pendingOrderUid = i.pendingOrderUid WHERE i.userId = ? AND i.uid = ? AND "
            "IFNULL(t.status, 0) <> 0 LIMIT 1");
        q.bindAll(userId, *uid);
        // The assignment inside the condition is intended: a row whose tableUid is NULL is treated
        // like no row.
        if (!q.step() || !(tableUid = q.int64At(0)))
            return std::nullopt;
    }
    std::vector<StoredOrder> orders = readOpenOrders(userId, *tableUid);
    // Searched from the end, so the later entry is preferred when more than one holds the line, in
    // keeping with storedOrder.
    for (auto it = orders.rbegin(); it != orders.rend(); ++it) {
        const std::vector<OrderLine> &lines = it->order.lines;
        if (std::any_of(lines.begin(), lines.end(),
                        [&](const OrderLine &line) { return line.lineId == lineId; }))
            return std::move(it->order);
    }
    return std::nullopt;
}

// Makes the stored table equal to an order received from the host. The lines are replaced as a
// whole and not merged, and the ids, batches and kitchen status given by the host are kept. No
// open or closed state is refused, so the same order can be mirrored repeatedly.
void TableOrderStore::mirrorOpenTableOrder(std::int64_t cashierUid, const OpenTableOrder &order,
                                           std::int64_t userId)
{
    Database &d = db();
    const std::int64_t tableUid = integerIdOf(order.tableId);
    const DateTime t = now();
    const QString tText = isoText(t);
    Transaction::run(d, [&] {
        const auto n = static_cast<std::int64_t>(order.lines.size());
        const std::int64_t base = nextBase(t, std::max(n, kTableStatusOffset));
        std::int64_t pendingOrderUid = 0;
        std::optional<OpenRow> row = findTableRow(d, userId, tableUid, false);
        if (row) {
            // A row that already names an order keeps using it, even if the row was closed until
            // now; otherwise a new order uid is taken from the reserved span.
            const bool linked = row->pendingOrderUid && *row->pendingOrderUid != 0;
            pendingOrderUid = linked ? *row->pendingOrderUid : base + kPendingOrderOffset;
            d.prepare("UPDATE tablestatus SET status = 1, pendingOrderUid = ?, additionalInfo = ? "
                      "WHERE id = ?")
                .bindAll(pendingOrderUid, tableIdInfo(order.tableId, tableUid), row->rowId)
                .run();
            // A table row left without its order row would keep the lines out of every total;
            // give it the order row it lacks.
            Statement exists =
                d.prepare("SELECT 1 FROM pendingOrder WHERE userId = ? AND uid = ? LIMIT 1");
            exists.bindAll(userId, pendingOrderUid);
            if (!exists.step()) {
                insertPendingOrder(d, {pendingOrderUid, userId, order.guests, cashierUid, tableUid,
                                       tableAreaId(tableUid), isoText(order.openedAt),
                                       isoText(now())});
            }
        } else {
            pendingOrderUid = base + kPendingOrderOffset;
            const std::int64_t region = tableAreaId(tableUid);
            // The host's opening time is stored as it comes and does not go through openingTime,
            // since moving it would give the occupancy a different key from the host's.
            const QString opened = isoText(order.openedAt);
            insertPendingOrder(d, {pendingOrderUid, userId, order.guests, cashierUid, tableUid,
                                   region, opened, isoText(now())});
            deleteTableRows(d, userId, tableUid);
            insertTableStatus(d, {userId, base + kTableStatusOffset, region, tableUid, order.guests,
                                  pendingOrderUid, cashierUid, isoText(now()), opened,
                                  tableIdInfo(order.tableId, tableUid)});
        }

        // Must come before the inserts: lines the host no longer lists have to disappear, and the
        // others are written again under the same uids.
        d.prepare("DELETE FROM pendingOrderItem WHERE userId = ? AND pendingOrderUid = ?")
            .bindAll(userId, pendingOrderUid)
            .run();
        Statement insert = prepareOrderItemInsert(d);
        // nextBase has filled m_lastId by now, so the optional is not empty. It starts from the
        // end of the span reserved above.
        std::int64_t highest = *m_lastId;
        for (std::int64_t j = 0; j < n; ++j) {
            const OrderLine &line = order.lines[static_cast<size_t>(j)];
            std::optional<std::int64_t> hostUid =
                line.lineId ? integerText(*line.lineId) : std::nullopt;
            // A line without an integer id gets one from the reserved span, by its place in the
            // order: the third line, with j at 2, gets base + 3.
            const std::int64_t uid = hostUid.value_or(base + j + 1);
            // A missing or unreadable batch id is stored as 0, which readOrderLines turns back
            // into no batch.
            const std::int64_t batchUid = line.batchId ? integerText(*line.batchId).value_or(0) : 0;
            // The batch time is also used as the line's created time, so the listing sorts older
            // batches first, however late they were mirrored.
            const DateTime batchTime = line.batchCreatedAt.value_or(t);
            const std::string extras =
                batchExtras(batchTime, line.batchCashierUid.value_or(cashierUid), false);
            const std::string createdText = batchTime.toLocal().toIsoText();
            const std::string updatedText = now().toLocal().toIsoText();
            insertPendingOrderItem(insert,
                                   {userId, uid, pendingOrderUid, &line, batchUid, &extras,
                                    line.kitchenStatus, &createdText, &updatedText});
            highest = std::max({highest, uid, batchUid});
        }
        // The host's ids are kept; ids made here later must stay above them.
        m_lastId = highest;
        // Raises the guest count and totals to the mirrored state, and stamps both rows with a
        // time of its own.
        recomputeOrderTotals(order.guests, pendingOrderUid, userId);
        // Has to follow recomputeOrderTotals, which writes a later time into the same column. The
        // order row ends up with t, the time at which this write began.
        d.prepare("UPDATE pendingOrder SET updatedDateTime = ? WHERE userId = ? AND uid = ?")
            .bindAll(tText, userId, pendingOrderUid)
            .run();
    });
}

namespace {

// Ids that are not integers are dropped without an error, as no stored uid could equal them. The
// result may be empty, and the callers check for that.
std::vector<std::int64_t> integerLineIds(const std::vector<QString> &lineIds)
{
    std::vector<std::int64_t> ids;
    ids.reserve(lineIds.size());
    for (const QString &text : lineIds) {
        if (std::optional<std::int64_t> id = integerText(text))
            ids.push_back(*id);
    }
    return ids;
}

// Runs `head`, which ends in "uid IN (", with one "?" per id and ")", bound with the user id and
// then the ids.
// SQLite caps the number of bound parameters of one statement: longer id lists go in chunks, all
// in one transaction. The write is no durable commit of its own: the next action's commit takes
// it to the disk.
void runOverLineIds(Database &d, const std::vector<std::int64_t> &ids, std::int64_t userId,
                    const std::string &head)
{
    const UnsyncedCommits unsynced(d);
    // One parameter is taken by the user id: a limit of 999 leaves 998 ids, so 2000 ids go as 998,
    // 998 and 4. The lower bound of 1 keeps the loop moving, since a chunk of 0 would not advance
    // start.
    const size_t chunk = static_cast<size_t>(std::max(1, d.maxBoundParameters() - 1));
    Transaction::run(d, [&] {
        for (size_t start = 0; start < ids.size(); start += chunk) {
            const size_t count = std::min(chunk, ids.size() - start);
            std::string sql = head;
            for (size_t i = 0; i < count; ++i)
                sql += i == 0 ? "?" : ",?";
            sql += ")";
            Statement q = d.prepare(sql);
            q.bind(1, userId);
            // Parameter 1 is the user id, so the first id of the chunk goes to parameter 2.
            for (size_t i = 0; i < count; ++i)
                q.bind(static_cast<int>(i + 2), ids[start + i]);
            q.run();
        }
    });
}

} // namespace

// A power loss before the next commit loses only marks, whose lines read unprinted again after
// the restart; nothing prints a line again for that, so no ticket is lost or printed twice.
void TableOrderStore::markLinesKitchenPrinted(const std::vector<QString> &lineIds,
                                              std::int64_t userId)
{
    // Ids that match no stored line change nothing, and marking a line twice leaves it at 1.
    const std::vector<std::int64_t> ids = integerLineIds(lineIds);
    if (ids.empty())
        return;
    runOverLineIds(db(), ids, userId,
                   "UPDATE pendingOrderItem SET kitchenStatus = 1 WHERE userId = ? AND uid IN (");
}

// A note goes with its line, by whatever road the line leaves the open orders (a settle, a void),
// whatever the kitchen switches are then: the table keeps no more rows than there are lines open.
// Rows an older run left of lines gone since go once, here.
void TableOrderStore::ensureKitchenHeldTable()
{
    if (m_heldTableCreated)
        return;
    Database &d = db();
    // The trigger is created before the old rows are cleared. It covers deletions from now on, and
    // the last statement removes notes whose lines went before it existed.
    d.exec("CREATE TABLE IF NOT EXISTS kavKitchenHeldLine (userId INTEGER NOT NULL, uid INTEGER "
           "NOT NULL, PRIMARY KEY (userId, uid)) WITHOUT ROWID;"
           "CREATE TRIGGER IF NOT EXISTS kavKitchenHeldLine_lineGone AFTER DELETE ON "
           "pendingOrderItem BEGIN DELETE FROM kavKitchenHeldLine WHERE userId = OLD.userId AND "
           "uid = OLD.uid; END;"
           "DELETE FROM kavKitchenHeldLine WHERE NOT EXISTS (SELECT 1 FROM pendingOrderItem p "
           "WHERE p.userId = kavKitchenHeldLine.userId AND p.uid = kavKitchenHeldLine.uid)");
    // Made inside a transaction, the table and its trigger go again when it rolls back.
    if (!d.inTransaction())
        m_heldTableCreated = true;
}

// The ids are selected from pendingOrderItem and not inserted directly, so a line that has already
// gone gets no note that nothing would remove. OR IGNORE makes holding a line twice harmless.
void TableOrderStore::markLinesKitchenHeld(const std::vector<QString> &lineIds, std::int64_t userId)
{
    const std::vector<std::int64_t> ids = integerLineIds(lineIds);
    if (ids.empty())
        return;
    ensureKitchenHeldTable();
    runOverLineIds(db(), ids, userId,
                   "INSERT OR IGNORE INTO kavKitchenHeldLine (userId, uid) SELECT userId, uid FROM "
                   "pendingOrderItem WHERE userId = ? AND uid IN (");
}

std::set<QString> TableOrderStore::kitchenHeldLines(std::int64_t userId)
{
    // A read may come before the first line is held, and the query would fail without the table.
    ensureKitchenHeldTable();
    std::set<QString> held;
    Statement q = db().prepare("SELECT uid FROM kavKitchenHeldLine WHERE userId = ?");
    q.bindAll(userId);
    // The uids are returned as decimal text, the same form as the lineId of a listed line, so the
    // two can be compared directly.
    while (q.step())
        if (std::optional<std::int64_t> uid = q.int64At(0))
            held.insert(QString::number(*uid));
    return held;
}

} // namespace station
