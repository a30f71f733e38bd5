/*
 * Carries out the order actions that stations send as JSON requests, and remembers by request id
 * what became of them. A request with an id passes from the refusal check into a transaction,
 * where it is decoded, checked and handed to the table order store; its log row is written before
 * the commit. The reply text is built from the order as the action left it, worked out from what
 * was read before the write where that is certain. Apart from this, the text of the last floor
 * listing is kept with the marks of the tables it came from, so that the next listing reads again
 * just what was written since. The log, the store and the listing share one repository.
 */
#include "station/hostlink/HostActionService.h"

#include "station/core/Errors.h"
#include "station/core/IntegerId.h"
#include "station/core/OrderLimitChecks.h"

#include <algorithm>

namespace station {

namespace {

// Brings a default seat count into 1 to 99: 0 becomes 1 and 120 becomes 99. It serves where the
// sender gave no guest count; a count that was sent is passed on without this clamp.
std::int64_t seatsOf(std::int64_t defaultSeats)
{
    return std::clamp<std::int64_t>(defaultSeats, 1, 99);
}

// A peer is not trusted to keep its lines within the bounds every amount needs to stay exact.
void refuseBeyondLimits(std::optional<std::string> fault)
{
    if (fault)
        throw ArgumentError(*fault);
}

void refuseAnotherOccupancy(TableOrderStore &store, const std::optional<QString> &meant,
                            const QString &tableId, std::int64_t userId)
{
    if (!meant)
        return;
    const std::optional<DateTime> openedAt = store.openedAtOf(tableId, userId);
    // The action's own check refuses a table without an occupancy.
    if (openedAt && namesAnotherOccupancy(meant, *openedAt))
        throw StateError("该桌已重新开台，原订单已结束，本次操作未执行");
}

// A void names the portions the cashier agreed to void: an order that has changed since (dishes
// added by another station) is not voided unseen.
void refuseVoidOfOtherPortions(TableOrderStore &store, const VoidOrderRequest &request)
{
    // A request without a portion count is let through here without reading the order.
    if (!request.itemCount)
        return;
    const std::optional<OpenTableOrder> order =
        store.openTableOrder(request.tableId, request.userId);
    // The action's own check refuses a table without an order.
    if (order && order->itemCount() != *request.itemCount)
        throw StateError("撤单份数与主机挂单不一致，请刷新后重试");
}

// The attempt of a void or settle; the data of every other action is not read for it.
std::optional<std::int64_t> fencedAttemptOf(std::int64_t actionType, const Json &request)
{
    // No attempt means that executeAndRecord neither looks up an earlier refusal nor remembers a
    // new one.
    if (actionType != hostActions::kVoidOrder && actionType != hostActions::kSettleOrder)
        return std::nullopt;
    return actionAttemptOf(actionDataOf(request));
}

// On a full floor the listing runs to megabytes. Grown by doubling, every step is a fresh
// allocation whose pages fault in again, which costs more than writing the text; so room for all
// of it is taken at once. A line is a little over 200 bytes of JSON, and room taken and never
// written is never touched.
qsizetype orderBytes(const OpenTableOrder &order)
{
    // An order of 10 lines is given 128 + 10 * 256 = 2688 bytes. This is an estimate and not a
    // limit: longer text still fits, at the price of another allocation.
    return static_cast<qsizetype>(128 + order.lines.size() * 256);
}

qsizetype listingBytes(const std::vector<OpenTableOrder> &orders)
{
    // Two orders of 10 lines each come to 64 + 2 * 2688 = 5440 bytes.
    qsizetype bytes = 64;
    for (const OpenTableOrder &order : orders)
        bytes += orderBytes(order);
    return bytes;
}

} // namespace

// The texts are compared first, which settles the usual case without parsing. Texts that differ
// may still spell the same instant, so they are then compared as times. A text that cannot be read
// as a time counts as another occupancy, so the action is refused rather than run on a doubtful
// match.
bool namesAnotherOccupancy(const std::optional<QString> &meant, const DateTime &openedAt)
{
    if (!meant || fromStd(openedAt.toIsoText()) == *meant)
        return false;
    const std::optional<DateTime> parsed = tryParseDateTime(meant->toStdString());
    return !parsed || *parsed != openedAt;
}

HostActionLog::HostActionLog(PosDatabasePtr database, std::shared_ptr<const Clock> clock)
    : m_database(std::move(database)),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>())
{
}

// The log can be built without a database; the lack of one shows here, as a StateError at the
// first use.
Database &HostActionLog::db() const
{
    if (!m_database)
        throw StateError("posDB 尚未打开");
    return posDbHandle(*m_database);
}

// Each method that reads or writes the log's tables calls this first, so no separate setup step is
// needed. The IF NOT EXISTS clauses make a repeat harmless while the flag is still unset.
void HostActionLog::ensureActionLogTable()
{
    if (m_tableCreated)
        return;
    Database &d = db();
    d.exec(
        "CREATE TABLE IF NOT EXISTS kavHostActionLog (requestId TEXT PRIMARY KEY, actionType "
        "INTEGER NOT NULL, "
        "resultJson TEXT NOT NULL, createdAt TEXT NOT NULL);"
        "CREATE INDEX IF NOT EXISTS kavHostActionLog_createdAt ON kavHostActionLog (createdAt);"
        "CREATE TABLE IF NOT EXISTS kavHostActionRefusal (requestId TEXT PRIMARY KEY, actionType "
        "INTEGER NOT NULL, attempt INTEGER NOT NULL, message TEXT NOT NULL, createdAt TEXT NOT "
        "NULL);"
        "CREATE INDEX IF NOT EXISTS kavHostActionRefusal_createdAt ON kavHostActionRefusal "
        "(createdAt);");
    // Created inside a transaction, the table goes again when that transaction rolls back.
    if (!d.inTransaction())
        m_tableCreated = true;
}

// Both statements take their time from one clock reading. The age test compares ISO texts, so it
// relies on toIsoText giving texts that sort in the order of their times.
void HostActionLog::insertActionLog(int actionType, const QString &requestId,
                                    const std::string &resultJson)
{
    ensureActionLogTable();
    Database &d = db();
    const DateTime at = m_clock->nowUtc();
    auto write = [&] {
        // An id recorded again replaces its earlier row, and with the new createdAt its 7 days
        // start over.
        d.prepare("INSERT OR REPLACE INTO kavHostActionLog (requestId, actionType, resultJson, "
                  "createdAt) VALUES (?, "
                  "?, ?, ?)")
            .bindAll(requestId, actionType, resultJson, at.toIsoText())
            .run();
        // Pruning happens just on a write: a row from day 0 stays until the first insert made
        // after day 7.
        d.prepare("DELETE FROM kavHostActionLog WHERE createdAt < ?")
            .bindAll(at.addMicroseconds(-kRetentionMicros).toIsoText())
            .run();
    };
    // In a caller's transaction a failure here is left to the caller to roll back, which is what
    // ties the log row to the action in executeAndRecord.
    if (d.inTransaction())
        write();
    else
        Transaction::run(d, write);
}

// The age of the row is not tested, so a result past its 7 days is still found until a later
// insert prunes it.
std::optional<QString> HostActionLog::findActionLogResult(const QString &requestId)
{
    ensureActionLogTable();
    Statement q =
        db().prepare("SELECT resultJson FROM kavHostActionLog WHERE requestId = ? LIMIT 1");
    q.bindAll(requestId);
    if (!q.step())
        return std::nullopt;
    return q.textAt(0);
}

std::optional<HostActionLog::Refusal> HostActionLog::findRefusal(const QString &requestId)
{
    ensureActionLogTable();
    Statement q =
        db().prepare("SELECT attempt, message FROM kavHostActionRefusal WHERE requestId = ?");
    q.bindAll(requestId);
    if (!q.step())
        return std::nullopt;
    return Refusal{q.int64At(0).value_or(0), q.textAt(1).value_or(QString())};
}

void HostActionLog::rememberRefusal(int actionType, const QString &requestId,
                                    const Refusal &refusal)
{
    ensureActionLogTable();
    Database &d = db();
    const DateTime at = m_clock->nowUtc();
    Transaction::run(d, [&] {
        // With attempt 3 kept, a refusal of attempt 2 changes nothing, not even createdAt, while
        // attempt 3 or 4 replaces the row. Lowering the kept attempt would let a late copy of a
        // refused press through the check in executeAndRecord.
        d.prepare("INSERT INTO kavHostActionRefusal (requestId, actionType, attempt, message, "
                  "createdAt) VALUES (?, ?, ?, ?, ?) ON CONFLICT (requestId) DO UPDATE SET "
                  "actionType = excluded.actionType, attempt = excluded.attempt, message = "
                  "excluded.message, createdAt = excluded.createdAt WHERE excluded.attempt >= "
                  "kavHostActionRefusal.attempt")
            .bindAll(requestId, actionType, refusal.attempt, refusal.message, at.toIsoText())
            .run();
        d.prepare("DELETE FROM kavHostActionRefusal WHERE createdAt < ?")
            .bindAll(at.addMicroseconds(-kRetentionMicros).toIsoText())
            .run();
    });
}

// The types are tested one by one, so a new kind of refusal must be added here or executeAndRecord
// will not remember it. RefusalNotRemembered is left out, since it must not reach the station as a
// refusal.
bool isHostDecision(const std::exception &error)
{
    return dynamic_cast<const StateError *>(&error) ||
           dynamic_cast<const ArgumentError *>(&error) ||
           dynamic_cast<const TypeFailure *>(&error) ||
           dynamic_cast<const RangeFailure *>(&error) ||
           dynamic_cast<const FormatFailure *>(&error) ||
           dynamic_cast<const RefusedBefore *>(&error);
}

// The clock is copied into the store and the log and moved from just for m_clock, which is
// declared last of the members set here. Members are initialised in the order of their
// declaration, so moving m_clock ahead of the others would hand them an empty pointer.
HostActionService::HostActionService(PosRepositoryPtr repository,
                                     std::shared_ptr<const Clock> clock)
    : m_repository(repository), m_store(repository, clock),
      m_actionLog(repository ? repository->database() : nullptr, clock),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>())
{
}

QString HostActionService::requestIdOf(const Json &request)
{
    return decodeActionHead(request).requestId;
}

// Opens no transaction of its own around the checks and the write. Callers that need them to hold
// together go through executeAndRecord with a request id, or open one themselves.
ActionResult HostActionService::dispatchHostAction(const Json &request,
                                                   const SettleCheck &checkSettle)
{
    const ActionHead head = decodeActionHead(request);
    // An unsupported type is refused before its data is decoded.
    if (!writesOpenOrders(head.actionType) && head.actionType != hostActions::kListOpenOrders)
        throw StateError("未支持的 ActionType: " + std::to_string(head.actionType));

    ActionResult result;
    // The floor is read afresh here; the kept listing serves writeOpenOrders.
    if (head.actionType == hostActions::kListOpenOrders) {
        const std::vector<OpenTableOrder> orders = m_store.openTableOrdersInOrder(head.userId);
        result.dataText.reserve(listingBytes(orders));
        appendListingResult(result.dataText, orders);
        return result;
    }

    const Json data = actionDataOf(request);
    switch (head.actionType) {
    case hostActions::kOpenTableOnly: {
        const OpenTableRequest open = decodeOpenTable(head, data);
        OpenTableOrder order = openTableWithGuests(open.cashierUid, open.defaultSeats, open.guests,
                                                   open.tableId, open.userId);
        // The text is encoded before the order is moved into the result; the other way round it
        // would describe a moved-from order.
        result.dataText = encodeTicketResult(order);
        result.openedOrder = std::move(order);
        break;
    }
    case hostActions::kAddLines:
    case hostActions::kModifyLines:
    case hostActions::kOpenAndAddLines: {
        const SubmitOrderRequest submit = decodeSubmitOrder(head, data);
        const HostOrderActionMode mode =
            head.actionType == hostActions::kAddLines      ? HostOrderActionMode::add
            : head.actionType == hostActions::kModifyLines ? HostOrderActionMode::modify
                                                           : HostOrderActionMode::kaiTaiAndAdd;
        PlacedLines placed = writeLines(submit.cashierUid, submit.defaultSeats, submit.lines,
                                        submit.guests, mode, submit.tableId, submit.userId);
        result.dataText = encodeTicketResult(placed.order);
        result.placed = std::move(placed);
        result.kitchenPrint = submit.kitchenPrint;
        break;
    }
    case hostActions::kVoidOrder: {
        const VoidOrderRequest voidIt = decodeVoidOrder(head, data);
        // Both checks read the order that voidOpenOrder clears, so they have to come before it.
        // They throw to refuse, which leaves the table as it was.
        refuseAnotherOccupancy(m_store, voidIt.openedAt, voidIt.tableId, voidIt.userId);
        refuseVoidOfOtherPortions(m_store, voidIt);
        voidOpenOrder(voidIt.tableId, voidIt.userId);
        result.dataText = encodeClearedResult(voidIt.tableId, true);
        result.clearedTableId = voidIt.tableId;
        result.voided = true;
        break;
    }
    case hostActions::kSettleOrder: {
        const SettleOrderRequest settle = decodeSettleOrder(head, data);
        // The caller's check runs first, so its words are the ones reported when the occupancy
        // would be refused as well.
        if (checkSettle)
            checkSettle(settle);
        refuseAnotherOccupancy(m_store, settle.openedAt, settle.tableId, settle.userId);
        settleOpenOrder(settle);
        result.dataText = encodeClearedResult(settle.tableId, false);
        result.clearedTableId = settle.tableId;
        break;
    }
    default:
        break;
    }
    return result;
}

// The log row is written inside the action's own transaction: were it written after the
// commit, a failed log write would leave the change in place while the sender hears of a
// failure, and the repeated request would place its lines twice or fail to settle.
ActionResult HostActionService::executeAndRecord(const Json &request, const QString &requestId,
                                                 const SettleCheck &checkSettle)
{
    // Without an id there is no key for a log row or a refusal, so the action runs unrecorded and
    // outside the transaction opened below.
    if (requestId.isEmpty())
        return dispatchHostAction(request, checkSettle);
    // Called ahead of the transaction below, so that the tables outlive its rollback and, with no
    // outer transaction open, their creation is noted once for good. It also throws for a missing
    // repository before that is dereferenced.
    m_actionLog.ensureActionLogTable();
    const auto actionType = static_cast<int>(decodeActionHead(request).actionType);
    const std::optional<std::int64_t> attempt = fencedAttemptOf(actionType, request);
    // With attempt 2 kept as refused, copies of attempts 1 and 2 are refused again, while attempt
    // 3 is a new press and goes on. This happens outside the try block below, so a repeated
    // refusal is not stored anew.
    if (attempt) {
        std::optional<HostActionLog::Refusal> refused;
        try {
            refused = m_actionLog.findRefusal(requestId);
        } catch (const std::exception &memory) {
            // While the refusals cannot be read, nobody can tell whether this press was refused
            // before, so it is neither carried out nor answered as refused.
            throw RefusalNotRemembered("refusals not read: " + errorText(memory));
        }
        // A copy of a press refused before, or of an earlier press, however late it comes: its
        // station has been told that it was not done.
        if (refused && *attempt <= refused->attempt)
            throw RefusedBefore(toStd(refused->message));
    }
    try {
        Database &d = repositoryDb(*m_repository);
        Transaction tx(d);
        ActionResult result = dispatchHostAction(request, checkSettle);
        m_actionLog.insertActionLog(actionType, requestId, result.dataText);
        tx.commit();
        return result;
    } catch (const std::exception &e) {
        // Actions without an attempt and failures of the host itself pass on as they are, with
        // nothing remembered.
        if (!attempt || !isHostDecision(e))
            throw;
        try {
            // Leaving the try block has already ended the action's transaction, so the refusal is
            // written in one of its own and does not vanish with the action's rollback.
            m_actionLog.rememberRefusal(actionType, requestId, {*attempt, fromStd(errorText(e))});
        } catch (const std::exception &memory) {
            throw RefusalNotRemembered(errorText(e) + "; not remembered: " + errorText(memory));
        }
        // The inner handler is finished by now, so this rethrows the original refusal with its own
        // type.
        throw;
    }
}

// executeAndRecord does not look in the result log itself. A caller has to ask here first, or a
// resent request is executed a second time.
std::optional<Json> HostActionService::duplicateReply(const QString &requestId)
{
    if (requestId.isEmpty())
        return std::nullopt;
    std::optional<QString> stored = recordedResult(requestId);
    if (!stored)
        return std::nullopt;
    return duplicateResult(tryParseJson(stored->toStdString()));
}

OpenTableOrder HostActionService::openTableWithGuests(std::int64_t cashierUid,
                                                      std::int64_t defaultSeats,
                                                      std::optional<std::int64_t> guests,
                                                      const QString &tableId, std::int64_t userId)
{
    return m_store.openTableOnly(cashierUid, guests.value_or(seatsOf(defaultSeats)), tableId,
                                 userId);
}

PlacedLines HostActionService::addLines(std::int64_t cashierUid, std::int64_t defaultSeats,
                                        const std::vector<OrderLine> &lines,
                                        std::optional<std::int64_t> guests, const QString &tableId,
                                        std::int64_t userId)
{
    return writeLines(cashierUid, defaultSeats, lines, guests, HostOrderActionMode::add, tableId,
                      userId);
}

PlacedLines HostActionService::modifyLines(std::int64_t cashierUid, std::int64_t defaultSeats,
                                           const std::vector<OrderLine> &lines,
                                           std::optional<std::int64_t> guests,
                                           const QString &tableId, std::int64_t userId)
{
    return writeLines(cashierUid, defaultSeats, lines, guests, HostOrderActionMode::modify, tableId,
                      userId);
}

PlacedLines HostActionService::openAndAddLines(std::int64_t cashierUid, std::int64_t defaultSeats,
                                               const std::vector<OrderLine> &lines,
                                               std::optional<std::int64_t> guests,
                                               const QString &tableId, std::int64_t userId)
{
    return writeLines(cashierUid, defaultSeats, lines, guests, HostOrderActionMode::kaiTaiAndAdd,
                      tableId, userId);
}

namespace {

// The table's order after a placement, from the order read before it and the placed lines as
// they read back; none where only reading it again can tell (several open rows for the table,
// lines left without their order, or older lines that sort after the new ones).
std::optional<OpenTableOrder> orderAfterPlacement(std::optional<StoredOrder> before,
                                                  const PlacementInfo &info, const QString &tableId,
                                                  std::int64_t guests)
{
    // A table opened by this very placement should have had no order before it. If one was read
    // all the same, the two accounts disagree and the order is read again.
    if (info.openedTable) {
        if (before)
            return std::nullopt;
        OpenTableOrder order;
        order.tableId = tableId;
        order.guests = guests;
        order.openedAt = info.openedAt;
        order.lines = info.storedLines;
        return order;
    }
    if (!before || before->openRows != 1)
        return std::nullopt;
    // A missing order uid and a uid of 0 both count as no linked order.
    const bool linked = before->pendingOrderUid && *before->pendingOrderUid != 0;
    if (linked) {
        // The lines went to another order than the one read before, so the old lines cannot simply
        // be continued.
        if (*before->pendingOrderUid != info.pendingOrderUid)
            return std::nullopt;
        // Appending is right just when the new lines sort last. If an older line is stamped 12:05
        // and the new ones 12:03, say after the clock was set back, the order is read again; equal
        // stamps pass.
        if (before->latestLineText && *before->latestLineText > info.linesCreatedText.toUtf8())
            return std::nullopt;
    } else if (!before->order.lines.empty()) {
        return std::nullopt;
    }
    // The opening time and the older lines stay as they were read; the guest count is the one the
    // placement was given.
    OpenTableOrder order = std::move(before->order);
    order.guests = guests;
    order.lines.reserve(order.lines.size() + info.storedLines.size());
    order.lines.insert(order.lines.end(), info.storedLines.begin(), info.storedLines.end());
    return order;
}

} // namespace

PlacedLines HostActionService::writeLines(std::int64_t cashierUid, std::int64_t defaultSeats,
                                          const std::vector<OrderLine> &lines,
                                          std::optional<std::int64_t> guests,
                                          HostOrderActionMode mode, const QString &tableId,
                                          std::int64_t userId)
{
    // The new lines are checked alone and then together with those the table already holds, both
    // before anything is written, so a refusal leaves no trace.
    refuseBeyondLimits(orderLinesLimitFault(lines));
    // Read before the write for three uses: the limit check, the guest count and the base from
    // which orderAfterPlacement builds the new order.
    std::optional<StoredOrder> current = m_store.storedOrder(tableId, userId);
    refuseBeyondLimits(
        tableLinesLimitFault(current ? current->order.lines : std::vector<OrderLine>{}, lines));
    // The sender's count goes first, then that of the present order, then the clamped default.
    // With no count sent, an order for 4 stays at 4; a table without an order and a default of 0
    // gets 1.
    const std::int64_t people = guests    ? *guests
                                : current ? current->order.guests
                                          : seatsOf(defaultSeats);
    PlacementInfo info;
    std::vector<OrderLine> placed =
        m_store.placeOrderLines(cashierUid, lines, people, mode, tableId, userId, &info);
    std::optional<OpenTableOrder> after =
        orderAfterPlacement(std::move(current), info, tableId, people);
    // The whole order is read again just where it could not be worked out, which spares most of
    // the work on a long order.
    if (!after)
        after = m_store.openTableOrder(tableId, userId);
    if (!after) {
        // The lines are already placed, so if no order can be read back the reply is made of them
        // alone, with the present time as its opening time, instead of reporting a failure.
        OpenTableOrder fallback;
        fallback.tableId = tableId;
        fallback.guests = guests.value_or(seatsOf(defaultSeats));
        fallback.openedAt = m_clock->now();
        fallback.lines = placed;
        after = std::move(fallback);
    }
    after->tableId = tableId; // the sender's text, whatever text the table was opened by
    return PlacedLines{std::move(*after), std::move(placed)};
}

// Asks just for an open table, so one opened without any dishes can be voided, whereas
// settleOpenOrder asks for open lines.
void HostActionService::voidOpenOrder(const QString &tableId, std::int64_t userId)
{
    if (!m_store.isTableOpen(tableId, userId))
        throw StateError("桌台未开台或已清台");
    m_store.clearTableOrder(tableId, userId);
}

void HostActionService::settleOpenOrder(const SettleOrderRequest &request)
{
    if (!m_store.hasOpenOrderLines(request.tableId, request.userId))
        throw StateError("桌台无可结账挂单");
    // Only cash is compared: 8700 received for 8800 payable is refused, 8800 or more passes. Both
    // checks come before the clearing, after which there would be nothing left to refuse.
    if (request.payMethod == SalePayMethod::cash && request.receivedCents < request.payableCents)
        throw StateError("实收金额不足");
    m_store.clearTableOrder(request.tableId, request.userId);
}

std::map<QString, OpenTableOrder> HostActionService::listOpenOrders(std::int64_t userId)
{
    return m_store.listOpenTableOrders(userId);
}

void HostActionService::writeKeptText(KeptListing &kept)
{
    // The 16 covers the 14 characters of the wrapper around the orders, and the 1 added per order
    // its comma. Texts of 300 and 500 bytes reserve 16 + 301 + 501 = 818.
    qsizetype bytes = 16;
    for (const auto &[position, order] : kept.orders)
        bytes += order.text.size() + 1;
    QByteArray &out = kept.text;
    out.clear();
    out.reserve(bytes);
    appendListingOf(out, kept.orders,
                    [](QByteArray &to, const auto &entry) { to.append(entry.second.text); });
}

// Needs m_kept to be set. An order at a position already kept replaces it, but tablesOfOrder is a
// multimap and would gain a second entry, so keepListing erases the entries of a table before
// reading it again.
void HostActionService::keepOrders(std::vector<StoredOrder> orders)
{
    for (StoredOrder &stored : orders) {
        KeptOrder kept{stored.tableUid, stored.pendingOrderUid, {}};
        kept.text.reserve(orderBytes(stored.order));
        appendTableOrderJson(kept.text, stored.order);
        if (stored.pendingOrderUid)
            m_kept->tablesOfOrder.emplace(*stored.pendingOrderUid, stored.tableUid);
        m_kept->orders.insert_or_assign(stored.position, std::move(kept));
    }
}

std::optional<std::vector<std::int64_t>>
HostActionService::tablesWrittenSinceKept(const std::vector<std::uint64_t> &marks) const
{
    std::vector<std::int64_t> tables;
    // The keys of this table are table uids and can be taken as they are; those of the lines below
    // are order uids and have to be traced to their tables first.
    if (marks[listedTables] != m_kept->marks[listedTables]) {
        const std::optional<std::vector<std::int64_t>> &keys =
            m_listingWatch.writtenKeys(listedTables);
        if (!keys)
            return std::nullopt;
        tables = *keys;
    }
    if (marks[listedLines] != m_kept->marks[listedLines]) {
        const std::optional<std::vector<std::int64_t>> &orders =
            m_listingWatch.writtenKeys(listedLines);
        if (!orders)
            return std::nullopt;
        // Lines of an order no listed table holds are not listed: a table that comes to hold it
        // is written itself.
        for (std::int64_t order : *orders) {
            const auto [first, last] = m_kept->tablesOfOrder.equal_range(order);
            for (auto it = first; it != last; ++it) {
                // An order whose row has no table uid cannot be read again by table, so the whole
                // floor has to be.
                if (!it->second)
                    return std::nullopt;
                tables.push_back(*it->second);
            }
        }
    }
    // A table may appear twice, once for its own row and once for its lines; the set it is put
    // into drops the repeat.
    return tables;
}

// Between two listings a busy floor writes more rows than the watch keeps the keys of: the tables
// written are noted after the actions of each turn of the host's event loop (and after each
// kitchen mark), for the next listing to read again.
void HostActionService::noteListingWrites() noexcept
{
    if (!m_kept)
        return;
    try {
        const std::vector<std::uint64_t> marks =
            m_listingWatch.tableMarks(repositoryDb(*m_repository));
        if (marks == m_kept->marks)
            return;
        const std::optional<std::vector<std::int64_t>> tables = tablesWrittenSinceKept(marks);
        if (!tables) {
            // With nothing kept, the next listing reads the whole floor, which costs more but
            // cannot miss a write.
            m_kept.reset();
            return;
        }
        // The tables are noted before the marks move on. With the marks moved first, a failure
        // between the two would make these writes look already listed; as it is, a failure drops
        // the whole listing.
        m_kept->written.insert(tables->begin(), tables->end());
        m_kept->marks = marks;
    } catch (...) {
        m_kept.reset();
    }
}

void HostActionService::keepListing(std::int64_t userId)
{
    if (!m_repository)
        throw StateError("posDB 尚未打开");
    // Picks up what was written since the last call, so the listing is current even if the host
    // has not noted its latest actions yet.
    noteListingWrites();
    try {
        // One user's listing is kept at a time, so a request for another user starts afresh.
        if (m_kept && m_kept->userId != userId)
            m_kept.reset();
        if (!m_kept) {
            // Taken before the floor is read: a write after it changes the next marks.
            m_kept = KeptListing{userId, m_listingWatch.tableMarks(repositoryDb(*m_repository))};
            keepOrders(m_store.storedOpenOrders(userId));
        } else if (!m_kept->written.empty()) {
            // Everything kept of the written tables goes first, then what they hold now is read
            // back. A table cleared in the meantime brings nothing back and so drops out of the
            // listing.
            std::erase_if(m_kept->tablesOfOrder, [&](const auto &entry) {
                return entry.second && m_kept->written.contains(*entry.second);
            });
            std::erase_if(m_kept->orders, [&](const auto &entry) {
                const std::optional<std::int64_t> &table = entry.second.tableUid;
                // Orders without a table uid stay: a noted write to their lines would have dropped
                // the whole listing in tablesWrittenSinceKept.
                return table && m_kept->written.contains(*table);
            });
            for (std::int64_t table : m_kept->written)
                keepOrders(m_store.storedOpenOrders(userId, table));
            m_kept->written.clear();
            m_kept->text.clear();
        }
        // An empty text stands for one still to be written. A floor without orders gives the bare
        // wrapper, which is not empty and so is reused as well.
        if (m_kept->text.isEmpty())
            writeKeptText(*m_kept);
    } catch (...) {
        // A failure midway may leave orders erased but not read back, so nothing of it is kept for
        // the next call.
        m_kept.reset();
        throw;
    }
}

// The kept text is copied into the frame, not moved, so the next station's listing can use it
// again.
std::size_t HostActionService::writeOpenOrders(DataFrameWriter &frame, std::int64_t userId)
{
    keepListing(userId);
    frame.reserveData(m_kept->text.size());
    frame.data().append(m_kept->text);
    return m_kept->orders.size();
}

// Joins a transaction the caller has open; without one the row commits by itself, apart from the
// action it records.
void HostActionService::recordActionResult(int actionType, const QString &requestId,
                                           const std::string &resultJson)
{
    m_actionLog.insertActionLog(actionType, requestId, resultJson);
}

std::optional<QString> HostActionService::recordedResult(const QString &requestId)
{
    return m_actionLog.findActionLogResult(requestId);
}

void HostActionService::markKitchenPrinted(const std::vector<QString> &lineIds, std::int64_t userId)
{
    m_store.markLinesKitchenPrinted(lineIds, userId);
    noteListingWrites();
    // The map is copied because a listener may subscribe or unsubscribe while it is called, which
    // would disturb a loop over the map itself. A listener removed during the round is still
    // called in it.
    const auto listeners = *m_kitchenPrintedListeners;
    for (const auto &[id, listener] : listeners)
        listener(userId, lineIds);
}

Subscription HostActionService::onKitchenPrinted(KitchenPrintedListener listener)
{
    // Ids count up from 1 and are not handed out again, so an old subscription cannot remove a
    // later listener.
    const int id = ++m_nextKitchenPrintedListener;
    (*m_kitchenPrintedListeners)[id] = std::move(listener);
    // Held weakly, so that a subscription ended after the service is gone finds no map and does
    // nothing.
    std::weak_ptr<std::map<int, KitchenPrintedListener>> listeners = m_kitchenPrintedListeners;
    return Subscription([listeners, id] {
        if (auto alive = listeners.lock())
            alive->erase(id);
    });
}

} // namespace station
