#include "station/core/SaleTicketReader.h"

#include "station/core/Json.h"
#include "station/core/StoreReaders.h"

#include <charconv>
#include <cmath>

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

constexpr const char *kItemQuery =
    "SELECT ti.productUId, ti.name, ti.sellPrice, ti.realPrice, ti.quantity, ti.taxFee, "
    "p.tax AS productTax "
    "FROM ticketItem ti "
    "LEFT JOIN product p ON p.uId = ti.productUId "
    "WHERE ti.ticketUId = ? "
    "ORDER BY ti.uId";

// A REAL or INTEGER column as a rounded integer; NULL gives none.
std::optional<std::int64_t> roundedOf(const Statement &row, std::string_view column)
{
    const std::optional<double> value = row.real(column);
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

std::vector<SaleTicketLine> readLines(Database &db, const SqlValue &ticketUId)
{
    Statement row = db.prepare(kItemQuery);
    row.bind(1, ticketUId);
    std::vector<SaleTicketLine> lines;
    while (row.step()) {
        SaleTicketLine line;
        line.productId = row.text("productUId").value_or(QString());
        line.name = row.text("name").value_or(QString());
        const std::optional<double> price =
            row.real("realPrice") ? row.real("realPrice") : row.real("sellPrice");
        line.unitCents = storedAmountCents(price.value_or(0.0));
        line.quantity = roundedOf(row, "quantity").value_or(1);
        line.taxCents = storedAmountCents(row.real("taxFee").value_or(0.0));
        line.rate = lineRate(line.grossCents(), line.taxCents,
                             storedTaxRate(row.valueAt(row.column("productTax"))));
        lines.push_back(std::move(line));
    }
    return lines;
}

QString tableLabelOf(const Statement &row)
{
    if (const std::optional<QString> tags = row.text("tags"); tags && !tags->isEmpty()) {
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
    if (std::optional<QString> name = row.text("tableName"))
        return *name;
    return row.text("tableUId").value_or(QString());
}

std::int64_t ticketNumberOf(const Statement &row)
{
    if (std::optional<std::int64_t> n = decimalInteger(row.text("ticketNo").value_or(QString())))
        return *n;
    const SqlValue uid = row.valueAt(row.column("uId"));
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
    while (row.step()) {
        // Checked again per ticket, as the item query would find a database closed meanwhile.
        Database &itemDb = repositoryDb(repository);
        SaleTicket ticket;
        ticket.id = row.text("uId").value_or(QString());
        ticket.number = ticketNumberOf(row);
        const std::optional<QString> when = row.text("datetime");
        const std::optional<DateTime> parsed = when ? tryParseDateTime(toStd(*when)) : std::nullopt;
        ticket.time = parsed ? parsed->toLocal() : clock.now();
        ticket.tableLabel = tableLabelOf(row);
        ticket.guests = roundedOf(row, "peoples").value_or(0);
        ticket.payMethod = payMethodFromText(row.text("payMethod").value_or(QString()));
        const bool refunded =
            row.real("refund").value_or(0) != 0 || row.real("reversed").value_or(0) != 0;
        ticket.status = refunded ? SaleDocStatus::refunded : SaleDocStatus::paid;
        ticket.docType = SaleDocType::ticket;
        ticket.lines = readLines(itemDb, row.valueAt(row.column("uId")));
        ticket.totalCents = storedAmountCents(row.real("totalAmount").value_or(0.0));
        ticket.serial = row.text("sn");
        tickets.push_back(std::move(ticket));
    }
    return tickets;
}

std::vector<SaleTicket> loadRecentTickets(const PosRepository &repository, std::int64_t userId)
{
    return loadRecentTickets(repository, userId, SystemClock());
}

} // namespace station
