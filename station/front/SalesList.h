#pragma once

// The rules of the sales screen: its view settings, the tabs, the search and the pay-method
// filter over the ticket book, the day's figures, and the selected ticket.

#include "station/core/DateTime.h"
#include "station/core/Providers.h"
#include "station/core/SaleTicket.h"
#include "station/front/SaleTicketList.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

namespace station {

enum class SaleTab { all, paid };

struct SalesScreenState
{
    SaleTab tab = SaleTab::all;
    QString search;
    std::optional<SalePayMethod> payMethodFilter;
};

bool saleMatchesTab(SaleTab tab, const SaleTicket &ticket);
// The search field's text as it is matched: blanks at both ends removed, lower case.
QString saleSearchQuery(const QString &search);
// query as saleSearchQuery gives it; the number is matched without the "#" the row shows.
bool saleMatchesSearch(const QString &query, const SaleTicket &ticket);
// The tickets that pass the tab, the pay-method filter and the search, in list order; the
// pointers are into tickets.
std::vector<const SaleTicket *> filterSaleTickets(const SalesScreenState &state,
                                                  const SaleTicketList &tickets);
int saleTabCount(SaleTab tab, const SaleTicketList &tickets);
// "全部 · 12", "已付款 · 9".
QString saleTabLabel(SaleTab tab, int count);

// "2025-03-01" of the time's own fields.
QString formatDate(const DateTime &time);

// Today's figures over the whole list, whatever the tab, search or filter.
struct SalesDayFigures
{
    std::int64_t paidCents = 0;
    std::int64_t ticketCount = 0;
    std::int64_t cardCents = 0;
    bool operator==(const SalesDayFigures &) const = default;
};

// today: the station clock's now; a ticket counts when its local date is today's.
SalesDayFigures salesDayFigures(const SaleTicketList &tickets, const DateTime &today);

// A VAT rate as the detail panel writes it: "21" for 21 and 21.0, "10.5".
QString vatRateText(const Num &rate);

// The ticket selected on the sales screen; it outlives the screen.
class SelectedTicketId : public Notifier<std::optional<QString>>
{
public:
    SelectedTicketId() : Notifier<std::optional<QString>>(std::nullopt) {}
    void select(std::optional<QString> id) { setState(std::move(id)); }
};

extern const NotifierProvider<SelectedTicketId> selectedTicketIdProvider;
// The book's ticket of the selected id, else the book's first ticket; none for an empty book.
extern const Provider<std::optional<SaleTicket>> selectedTicketProvider;

} // namespace station
