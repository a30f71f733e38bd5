/*
 * Filters the ticket book for the sales screen, adds up the day's figures and finds the selected
 * ticket. A ticket must pass the tab, the pay-method filter and the search to be listed, while tab
 * counts and day figures ignore the other two. The selection is kept as an id and looked up in the
 * book.
 */
#include "station/front/SalesList.h"

#include "station/front/TicketBook.h"

#include <charconv>
#include <cmath>

namespace station {

bool saleMatchesTab(SaleTab tab, const SaleTicket &ticket)
{
    return tab == SaleTab::all || ticket.status == SaleDocStatus::paid;
}

QString saleSearchQuery(const QString &search)
{
    return search.trimmed().toLower();
}

bool saleMatchesSearch(const QString &query, const SaleTicket &ticket)
{
    if (query.isEmpty())
        return true;
    // Matches any part of the number: "12" finds 12, 112 and 120.
    if (QString::number(ticket.number).contains(query))
        return true;
    if (ticket.tableLabel.toLower().contains(query))
        return true;
    return ticket.serial && ticket.serial->toLower().contains(query);
}

// The result points into tickets, so the list passed in must outlive it; a temporary would leave
// the pointers dangling.
std::vector<const SaleTicket *> filterSaleTickets(const SalesScreenState &state,
                                                  const SaleTicketList &tickets)
{
    const QString query = saleSearchQuery(state.search);
    std::vector<const SaleTicket *> out;
    out.reserve(tickets.size());
    for (const SaleTicket &ticket : tickets) {
        if (!saleMatchesTab(state.tab, ticket))
            continue;
        if (state.payMethodFilter && ticket.payMethod != *state.payMethodFilter)
            continue;
        if (saleMatchesSearch(query, ticket))
            out.push_back(&ticket);
    }
    return out;
}

int saleTabCount(SaleTab tab, const SaleTicketList &tickets)
{
    int count = 0;
    for (const SaleTicket &ticket : tickets)
        count += saleMatchesTab(tab, ticket) ? 1 : 0;
    return count;
}

QString saleTabLabel(SaleTab tab, int count)
{
    return (tab == SaleTab::all ? QStringLiteral("全部 · ") : QStringLiteral("已付款 · ")) +
           QString::number(count);
}

QString formatDate(const DateTime &time)
{
    const DateTime::Fields f = time.fields();
    return QStringLiteral("%1-%2-%3")
        .arg(f.year)
        .arg(f.month, 2, 10, QLatin1Char('0'))
        .arg(f.day, 2, 10, QLatin1Char('0'));
}

SalesDayFigures salesDayFigures(const SaleTicketList &tickets, const DateTime &today)
{
    const DateTime::Fields day = today.toLocal().fields();
    SalesDayFigures figures;
    for (const SaleTicket &ticket : tickets) {
        // Both times are turned to local before the dates are compared, so a sale just after local
        // midnight counts for the new day whatever its stored zone.
        const DateTime::Fields f = ticket.time.toLocal().fields();
        if (f.year != day.year || f.month != day.month || f.day != day.day)
            continue;
        // Every ticket of the day is counted, but only paid ones add money. A paid card sale of
        // 1000, a paid cash sale of 500 and an unpaid 700 give a count of 3, 1500 paid and 1000 by
        // card.
        ++figures.ticketCount;
        if (ticket.status != SaleDocStatus::paid)
            continue;
        figures.paidCents += ticket.totalCents;
        if (ticket.payMethod == SalePayMethod::card)
            figures.cardCents += ticket.totalCents;
    }
    return figures;
}

QString vatRateText(const Num &rate)
{
    if (rate.isInteger())
        return QString::number(rate.intValue());
    const double value = rate.toDouble();
    // The size check keeps the cast to an integer within range.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<std::int64_t>(value));
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same value,
    // with a point in any locale: 10.5 gives "10.5".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    return QString::fromLatin1(buf, static_cast<int>(end - buf));
}

const NotifierProvider<SelectedTicketId>
    selectedTicketIdProvider("selectedTicketIdProvider",
                             [](Ref &) { return std::make_shared<SelectedTicketId>(); });

const Provider<std::optional<SaleTicket>>
    selectedTicketProvider("selectedTicketProvider", [](Ref &ref) -> std::optional<SaleTicket> {
        const std::optional<QString> &id = ref.watch(selectedTicketIdProvider);
        const SaleTicketList &tickets = ref.watch(ticketBookProvider);
        if (tickets.empty())
            return std::nullopt;
        // An id that is no longer in the book falls through to the newest ticket, as does no
        // selection; the stored id itself is left as it was.
        if (id) {
            for (const SaleTicket &ticket : tickets) {
                if (ticket.id == *id)
                    return ticket;
            }
        }
        return tickets.front();
    });

} // namespace station
