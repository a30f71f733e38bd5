/*
 * Stores a settled table as a sale in SQLite and hands the same sale back as a SaleTicket.
 * writeSaleTicket first checks the limits and splits the VAT of each line, then opens an immediate
 * transaction. Inside it a non-empty settle key is checked for a duplicate, the uid and number are
 * chosen, and the ticket, item and payment rows go in under that uid. Amounts are integer cents in
 * memory and become units only as they are bound.
 */
#include "station/front/TicketWriter.h"

#include "station/core/Errors.h"
#include "station/core/Formatting.h"
#include "station/core/IntegerId.h"
#include "station/core/Json.h"
#include "station/core/OrderLimitChecks.h"
#include "station/core/OrderLimits.h"
#include "station/core/SaleTicketReader.h"
#include "station/core/Sqlite.h"
#include "station/core/TicketIndexes.h"
#include "station/fiscal/ProductTaxRates.h"
#include "station/core/VatSplit.h"

#include <cmath>
#include <limits>

namespace station {

namespace {

// The real columns hold units, so 1250 cents are stored as 12.5.
double unitsOf(std::int64_t cents)
{
    return static_cast<double>(cents) / 100.0;
}

struct PayMethodColumns
{
    QString text;
    std::int64_t code;
};

// An empty settle key is left out rather than stored as an empty text, in step with
// writeSaleTicket, which does not look for a duplicate of an empty key.
std::string tagsJson(const QString &tableLabel, const QString &settleKey)
{
    Json tags = Json::object();
    tags["tableName"] = toStd(tableLabel);
    if (!settleKey.isEmpty())
        tags["settleKey"] = toStd(settleKey);
    return dumpJson(tags);
}

// The items of a ticket are numbered uid * 1000 + position: a uid above this would overflow them.
constexpr std::int64_t kMaxTicketUid =
    (std::numeric_limits<std::int64_t>::max() - kMaxLinesPerTable) / 1000;

// Call it within the transaction that inserts the ticket, or another writer could take the same
// uid in between. With the clock at 700, a highest uid of 500 gives 700 and a highest of 900 gives
// 901, so uids keep rising even if the clock is set back.
std::int64_t nextTicketUid(Database &db, const DateTime &now)
{
    Statement q = db.prepare("SELECT MAX(uId) FROM ticket");
    q.step();
    const std::int64_t fromClock = now.microsecondsSinceEpoch();
    const std::optional<std::int64_t> highest = q.int64At(0);
    if ((!highest || *highest < fromClock) && fromClock <= kMaxTicketUid)
        return fromClock;
    if (*highest >= kMaxTicketUid)
        throw StateError("小票编号已用尽");
    return *highest + 1;
}

void insertTicketRow(Database &db, std::int64_t uid, std::int64_t number,
                     const SaleTicketWrite &sale, const QString &serial,
                     const std::string &datetime, const PayMethodColumns &pay,
                     std::int64_t taxCents)
{
    Statement insert = db.prepare("INSERT INTO ticket (uId, ticketNo, userId, deliveryId, sn, "
                                  "tabletNO, datetime, totalAmount, totalProfit, "
                                  "discount, rounding, payMethod, reversed, locked, refund, "
                                  "cashierId, customerPoint, customerMoney, "
                                  "customerNumber, customer, takeMoney, changeMoney, taxFee, "
                                  "serviceFee, alreadyCalculatePointToMoney, "
                                  "sentState, reveredSentState, printState, remark, webOrderNO, "
                                  "peoples, isHangOrder, tableUId, shippingFee, "
                                  "tags, saleGuiderList, orderSource, depositRefund, "
                                  "DiscountAmountWithRounding) VALUES (?, ?, ?, 0, ?, ?, ?, "
                                  "?, 0, 1, 0, ?, 0, 0, 0, ?, 0, 0, NULL, NULL, ?, ?, ?, 0, 0, 0, "
                                  "0, 0, ?, NULL, ?, 0, ?, 0, ?, NULL, "
                                  "'catering', 0, 0)");
    // Taking 5000 for 4350 gives 650 in change; taking less than the payable amount stores 0, not
    // a negative change.
    const std::int64_t change =
        std::max<std::int64_t>(0, sale.settle.receivedCents - sale.settle.payableCents);
    const SqlValue cashier =
        sale.settle.cashierUid == 0 ? SqlValue(nullptr) : SqlValue(sale.settle.cashierUid);
    // The values follow the question marks in order, passing over the literals mixed in between
    // them, so a new placeholder needs its value at the matching place here.
    insert.bindAll(uid, QString::number(number), sale.settle.userId, serial, sale.settle.deviceId,
                   datetime, unitsOf(sale.settle.payableCents), pay.text, cashier,
                   unitsOf(sale.settle.receivedCents), unitsOf(change), unitsOf(taxCents),
                   sale.settle.remark, sale.order.guests, integerIdOf(sale.order.tableId),
                   tagsJson(sale.tableLabel, sale.settleKey));
    insert.run();
}

void insertItemRows(Database &db, std::int64_t uid, const SaleTicketWrite &sale,
                    const std::string &datetime, const std::vector<SaleTicketLine> &lines)
{
    Statement insert = db.prepare("INSERT INTO ticketItem (uId, userId, name, barcode, buyPrice, "
                                  "sellPrice, realPrice, customerPrice, "
                                  "quantity, discount, datetime, customerDiscount, "
                                  "isCustomerDiscount, totalAmount, totalProfit, ticketUId, "
                                  "productUId, saleGuiderList, guiderUId, guiderUidList, "
                                  "promotionRuleUId, remark, isRefund, groupUId, "
                                  "productAttribute, customerPassProductCost, passProductUseTime, "
                                  "discountTypes, sellPriceWithoutTax, "
                                  "taxFee) VALUES (?, ?, ?, '', 0, ?, ?, ?, ?, 1, ?, 1, 0, ?, 0, "
                                  "?, ?, NULL, NULL, NULL, 0, NULL, 0, 0, "
                                  "NULL, 0, 0, NULL, ?, ?)");
    // Counted up before use, so the first item of uid 5 is 5001 and the second 5002.
    std::int64_t position = 0;
    for (const SaleTicketLine &line : lines) {
        ++position;
        const std::int64_t gross = line.unitCents * line.quantity;
        // Net price of one unit: a gross of 2200 with 200 tax over 2 portions gives 20.0 / 2 =
        // 10.0. It is not rounded to cents, and a quantity of 0 gives 0 instead of a division by
        // zero.
        const double withoutTax = line.quantity == 0 ? 0.0
                                                     : unitsOf(gross - line.taxCents) /
                                                           static_cast<double>(line.quantity);
        // The statement is prepared once for all lines, and SQLite refuses new bindings on one
        // that has been stepped and not reset.
        insert.reset();
        insert.bindAll(uid * 1000 + position, sale.settle.userId, line.name,
                       unitsOf(line.unitCents), unitsOf(line.unitCents), unitsOf(line.unitCents),
                       static_cast<double>(line.quantity), datetime, unitsOf(gross), uid,
                       integerIdOf(line.productId), withoutTax, unitsOf(line.taxCents));
        insert.run();
    }
}

// The whole payable amount goes into a single payment row, which is why the row can reuse the
// ticket's uid as its own.
void insertPaymentRow(Database &db, std::int64_t uid, const SaleTicketWrite &sale,
                      const PayMethodColumns &pay)
{
    Statement insert = db.prepare(
        "INSERT INTO ticketPayment (uid, ticketUId, payMethod, payMethodCode, amount, "
        "paymentDiscountAmount, "
        "localOrderNo, externalOrderNo, PaymentId, couponFee, paymentContent, paySellingPrice, "
        "additionalRateDiscountAmount) VALUES (?, ?, ?, ?, ?, 0, NULL, NULL, NULL, 0, NULL, ?, 0)");
    insert.bindAll(uid, uid, pay.text, pay.code, unitsOf(sale.settle.payableCents),
                   unitsOf(sale.settle.payableCents));
    insert.run();
}

} // namespace

// Milliseconds are cut off, not rounded: table 12 opened at 1700000000999 ms gives 12@1700000000,
// and the same opening read back in whole seconds still matches.
QString tableSessionKey(const OpenTableOrder &order)
{
    return order.tableId + QLatin1Char('@') +
           QString::number(order.openedAt.millisecondsSinceEpoch() / 1000);
}

// Nothing is reserved until the ticket is inserted, so the read and the insert belong in one
// transaction.
std::int64_t nextTicketNumber(const PosRepository &repository, std::int64_t userId)
{
    // The same expression and filter as the ticket_user_number index: the highest is one seek.
    static const std::string sql = std::string("SELECT MAX(") + kTicketNumberExpr +
                                   ") FROM ticket WHERE userId = ? AND " + kTicketNumberFilter;
    Statement q = repositoryDb(repository).prepare(sql);
    q.bindAll(userId);
    // MAX over no matching rows still returns one row, holding NULL, so the step result needs no
    // check and an empty value means there is no numbered ticket yet.
    q.step();
    const std::optional<std::int64_t> highest = q.int64At(0);
    if (!highest)
        return 1001;
    if (*highest == std::numeric_limits<std::int64_t>::max())
        throw StateError("小票号已用尽");
    return *highest + 1;
}

bool settleKeyExists(const PosRepository &repository, const QString &settleKey, std::int64_t userId)
{
    static const std::string sql = std::string("SELECT 1 FROM ticket WHERE userId = ? AND ") +
                                   kTicketSettleKeyExpr + " = ? LIMIT 1";
    Statement q = repositoryDb(repository).prepare(sql);
    q.bindAll(userId, settleKey);
    return q.step();
}

// For March 2025 and number 1001 this gives KAV-202503-Nº 0001001. Year and month are taken from
// the time as passed in, so the caller converts it to local time first.
QString ticketSerial(const DateTime &localTime, std::int64_t number)
{
    return QStringLiteral("KAV-%1%2-Nº %3")
        .arg(localTime.year(), 4, 10, QLatin1Char('0'))
        .arg(localTime.month(), 2, 10, QLatin1Char('0'))
        .arg(number, 7, 10, QLatin1Char('0'));
}

SaleTicket writeSaleTicket(const PosRepository &repository, const SaleTicketWrite &sale,
                           const DateTime &now)
{
    // Item ids leave room for kMaxLinesPerTable lines, and the real columns hold amounts exactly
    // only up to kMaxExactCents.
    if (std::optional<std::string> fault = tableLinesLimitFault({}, sale.order.lines))
        throw StateError(*fault);
    const DateTime localNow = now.toLocal();
    const SalePayMethod method = sale.settle.payMethod;
    const PayMethodColumns pay{salePayMethodStoredText(method), salePayMethodCode(method)};
    const std::string datetime = formatLocalTimestamp(localNow);

    std::vector<QString> productIds;
    productIds.reserve(sale.order.lines.size());
    for (const OrderLine &line : sale.order.lines)
        productIds.push_back(line.productId);
    const std::map<QString, Num> rates = productTaxRates(repository, productIds);

    std::vector<SaleTicketLine> lines;
    lines.reserve(sale.order.lines.size());
    std::int64_t taxCents = 0;
    for (const OrderLine &line : sale.order.lines) {
        // The rates are looked up by the id's plain number text, so the line's id is converted to
        // that form first. A product without an entry is taxed at 0.
        const auto rate = rates.find(QString::number(integerIdOf(line.productId)));
        const VatSplitLine split = splitVat(line.unitPriceCents * line.quantity,
                                            rate == rates.end() ? Num::integer(0) : rate->second);
        SaleTicketLine out;
        out.productId = line.productId;
        out.name = line.name;
        out.unitCents = line.unitPriceCents;
        out.quantity = line.quantity;
        out.rate = split.rate;
        out.taxCents = split.taxCents;
        // The ticket's tax is the sum of the line taxes in whole cents, so the ticket row agrees
        // with its item rows.
        taxCents += split.taxCents;
        lines.push_back(std::move(out));
    }

    Database &db = repositoryDb(repository);
    std::int64_t uid = 0;
    std::int64_t number = 0;
    QString serial;
    {
        // Immediate mode takes the write lock at the start, so no other connection can write
        // between the duplicate check, the two MAX reads and the inserts.
        Transaction tx(db, Transaction::Mode::immediate);
        if (!sale.settleKey.isEmpty() &&
            settleKeyExists(repository, sale.settleKey, sale.settle.userId))
            throw StateError("该挂单已记账，请勿重复结账");
        uid = nextTicketUid(db, now);
        number = nextTicketNumber(repository, sale.settle.userId);
        serial = ticketSerial(localNow, number);
        insertTicketRow(db, uid, number, sale, serial, datetime, pay, taxCents);
        insertItemRows(db, uid, sale, datetime, lines);
        insertPaymentRow(db, uid, sale, pay);
        tx.commit();
    }

    SaleTicket ticket;
    ticket.id = QString::number(uid);
    ticket.number = number;
    ticket.time = localNow;
    ticket.tableLabel = sale.tableLabel;
    ticket.guests = sale.order.guests;
    ticket.payMethod = method;
    ticket.status = SaleDocStatus::paid;
    ticket.docType = SaleDocType::ticket;
    // The move empties the vector, so it has to come after insertItemRows has read it.
    ticket.lines = std::move(lines);
    // The total is the payable amount of the settle, not a sum over the lines.
    ticket.totalCents = sale.settle.payableCents;
    ticket.serial = serial;
    return ticket;
}

} // namespace station
