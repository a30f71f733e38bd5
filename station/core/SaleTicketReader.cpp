#include "station/core/SaleTicketReader.h"

#include "station/core/Json.h"
#include "station/core/StoreReaders.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <type_traits>
#include <variant>

namespace station {

namespace {

constexpr const char *kTicketQuery =
    "SELECT t.uId, t.ticketNo, t.sn, t.datetime, t.tableUId, t.peoples, t.payMethod, "
    "t.totalAmount, t.takeMoney, t.changeMoney, t.remark, t.tags, t.refund, t.reversed, "
    "c.name AS cashierName, rt.name AS tableName "
    "FROM ticket t "
    "LEFT JOIN cashier c ON c.uId = t.cashierId "
    "LEFT JOIN restaurantTable rt ON rt.uId = t.tableUId "
    "WHERE t.userId = ? "
    "ORDER BY t.datetime DESC, t.uId DESC "
    "LIMIT ?";

// Followed by the bracketed parameter list of the loaded tickets' ids and kItemOrder.
constexpr const char *kItemQuery =
    "SELECT ti.ticketUId, ti.productUId, ti.name, ti.sellPrice, ti.realPrice, ti.quantity, "
    "ti.taxFee, p.tax AS productTax "
    "FROM ticketItem ti "
    "LEFT JOIN product p ON p.uId = ti.productUId "
    "WHERE ti.ticketUId IN ";
constexpr const char *kItemOrder = " ORDER BY ti.uId";

// Orders ticket ids of any storage class, so that items can find their ticket; NULL never
// matches in SQL and is never looked up.
struct SqlValueLess
{
    bool operator()(const SqlValue &a, const SqlValue &b) const
    {
        if (a.index() != b.index())
            return a.index() < b.index();
        return std::visit(
            [&b](const auto &left) {
                using T = std::decay_t<decltype(left)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>)
                    return false;
                else
                    return left < std::get<T>(b);
            },
            a);
    }
};

// A REAL or INTEGER column as a rounded integer; NULL gives none.
std::optional<std::int64_t> roundedOf(const Statement &row, int column)
{
    const std::optional<double> value = row.realAt(column);
    if (!value)
        return std::nullopt;
    return roundToInt64(*value);
}

std::optional<std::int64_t> decimalInteger(const QString &text)
{
    const std::string s = text.trimmed().toStdString();
    const char *begin = s.data();
    const char *end = begin + s.size();
    if (begin != end && *begin == '+')
        ++begin;
    if (begin == end || (*begin == '-' && s.front() == '+'))
        return std::nullopt;
    std::int64_t value = 0;
    auto [p, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || p != end)
        return std::nullopt;
    return value;
}

// The rate that reproduces the stored tax: the product's present rate when it does, else the
// rate the stored amounts themselves give, to two decimals.
Num lineRate(std::int64_t grossCents, std::int64_t taxCents, const std::optional<Num> &productRate)
{
    if (taxCents == 0)
        return Num::integer(0);
    if (productRate && splitVat(grossCents, *productRate).taxCents == taxCents)
        return *productRate;
    const std::int64_t base = grossCents - taxCents;
    if (base <= 0)
        return Num::integer(0);
    const double hundredths =
        std::round(static_cast<double>(taxCents) * 10000.0 / static_cast<double>(base));
    return Num::real(hundredths / 100.0);
}

// The columns of the item query, looked up by name once per query rather than once per row.
struct ItemColumns
{
    explicit ItemColumns(const Statement &row)
        : ticketUId(row.column("ticketUId")), productUId(row.column("productUId")),
          name(row.column("name")), sellPrice(row.column("sellPrice")),
          realPrice(row.column("realPrice")), quantity(row.column("quantity")),
          taxFee(row.column("taxFee")), productTax(row.column("productTax"))
    {
    }
    int ticketUId, productUId, name, sellPrice, realPrice, quantity, taxFee, productTax;
};

SaleTicketLine lineOf(const Statement &row, const ItemColumns &c)
{
    SaleTicketLine line;
    line.productId = row.textAt(c.productUId).value_or(QString());
    line.name = row.textAt(c.name).value_or(QString());
    std::optional<double> price = row.realAt(c.realPrice);
    if (!price)
        price = row.realAt(c.sellPrice);
    line.unitCents = storedAmountCents(price.value_or(0.0));
    line.quantity = roundedOf(row, c.quantity).value_or(1);
    line.taxCents = storedAmountCents(row.realAt(c.taxFee).value_or(0.0));
    line.rate =
        lineRate(line.grossCents(), line.taxCents, storedTaxRate(row.valueAt(c.productTax)));
    return line;
}

// The lines of all loaded tickets in one query: a query per ticket costs more than reading the
// tickets themselves. Items arrive in item order, so each ticket keeps its lines in that order.
void readLines(Database &db, const std::vector<SqlValue> &ticketUIds,
               std::vector<SaleTicket> &tickets)
{
    std::map<SqlValue, std::size_t, SqlValueLess> ticketAt;
    for (std::size_t i = 0; i < ticketUIds.size(); ++i) {
        if (!std::holds_alternative<std::nullptr_t>(ticketUIds[i]))
            ticketAt.emplace(ticketUIds[i], i);
    }
    if (ticketAt.empty())
        return;
    // As many parameters as a full book, the spare ones NULL (which matches nothing): one
    // statement text, prepared once and kept in the handle's cache.
    const std::size_t parameters =
        std::max(ticketAt.size(), static_cast<std::size_t>(kRecentTicketLimit));
    std::string sql = kItemQuery;
    sql += '(';
    for (std::size_t i = 0; i < parameters; ++i)
        sql += i == 0 ? "?" : ", ?";
    sql += ')';
    sql += kItemOrder;
    Statement row = db.prepare(sql);
    int index = 1;
    for (const auto &[uid, at] : ticketAt)
        row.bind(index++, uid);
    for (; index <= static_cast<int>(parameters); ++index)
        row.bind(index, nullptr);
    const ItemColumns columns(row);
    while (row.step()) {
        auto it = ticketAt.find(row.valueAt(columns.ticketUId));
        if (it != ticketAt.end())
            tickets[it->second].lines.push_back(lineOf(row, columns));
    }
}

// The same for the ticket query.
struct TicketColumns
{
    explicit TicketColumns(const Statement &row)
        : uId(row.column("uId")), ticketNo(row.column("ticketNo")), sn(row.column("sn")),
          datetime(row.column("datetime")), tableUId(row.column("tableUId")),
          peoples(row.column("peoples")), payMethod(row.column("payMethod")),
          totalAmount(row.column("totalAmount")), tags(row.column("tags")),
          refund(row.column("refund")), reversed(row.column("reversed")),
          tableName(row.column("tableName"))
    {
    }
    int uId, ticketNo, sn, datetime, tableUId, peoples, payMethod, totalAmount, tags, refund,
        reversed, tableName;
};

QString tableLabelOf(const Statement &row, const TicketColumns &c)
{
    if (const std::optional<QString> tags = row.textAt(c.tags); tags && !tags->isEmpty()) {
        const std::optional<Json> json = tryParseJson(toStd(*tags));
        if (json && json->is_object()) {
            auto it = json->find("tableName");
            if (it != json->end() && !it->is_null()) {
                if (std::optional<QString> label = jsonText(*it))
                    return *label;
                return fromStd(it->dump());
            }
        }
    }
    if (std::optional<QString> name = row.textAt(c.tableName))
        return *name;
    return row.textAt(c.tableUId).value_or(QString());
}

std::int64_t ticketNumberOf(const Statement &row, const TicketColumns &c)
{
    if (std::optional<std::int64_t> n = decimalInteger(row.textAt(c.ticketNo).value_or(QString())))
        return *n;
    const SqlValue uid = row.valueAt(c.uId);
    if (const auto *i = std::get_if<std::int64_t>(&uid))
        return *i;
    if (const auto *d = std::get_if<double>(&uid))
        return roundToInt64(*d);
    return 0;
}

} // namespace

std::vector<SaleTicket> loadRecentTickets(const PosRepository &repository, std::int64_t userId,
                                          const Clock &clock)
{
    Database &db = repositoryDb(repository);
    Statement row = db.prepare(kTicketQuery);
    row.bindAll(userId, kRecentTicketLimit);
    std::vector<SaleTicket> tickets;
    std::vector<SqlValue> ticketUIds;
    const TicketColumns c(row);
    while (row.step()) {
        SaleTicket ticket;
        ticket.id = row.textAt(c.uId).value_or(QString());
        ticket.number = ticketNumberOf(row, c);
        const std::optional<QString> when = row.textAt(c.datetime);
        const std::optional<DateTime> parsed = when ? tryParseDateTime(toStd(*when)) : std::nullopt;
        ticket.time = parsed ? parsed->toLocal() : clock.now();
        ticket.tableLabel = tableLabelOf(row, c);
        ticket.guests = roundedOf(row, c.peoples).value_or(0);
        // A row of other software with a method this station does not know reads as cash, as it
        // always has.
        ticket.payMethod = payMethodFromText(row.textAt(c.payMethod).value_or(QString()))
                               .value_or(SalePayMethod::cash);
        const bool refunded =
            row.realAt(c.refund).value_or(0) != 0 || row.realAt(c.reversed).value_or(0) != 0;
        ticket.status = refunded ? SaleDocStatus::refunded : SaleDocStatus::paid;
        ticket.docType = SaleDocType::ticket;
        ticketUIds.push_back(row.valueAt(c.uId));
        ticket.totalCents = storedAmountCents(row.realAt(c.totalAmount).value_or(0.0));
        ticket.serial = row.textAt(c.sn);
        tickets.push_back(std::move(ticket));
    }
    readLines(db, ticketUIds, tickets);
    return tickets;
}

std::vector<SaleTicket> loadRecentTickets(const PosRepository &repository, std::int64_t userId)
{
    return loadRecentTickets(repository, userId, SystemClock());
}

} // namespace station
