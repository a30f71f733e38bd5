#pragma once

// The rows of the sales list: the book's tickets that pass the screen's tab, search and filter.
// Rows are painted by SaleRowDelegate as the view scrolls to them, so a long list costs one
// pointer per ticket.

#include "station/core/Formatting.h"
#include "station/core/SaleTicket.h"
#include "station/front/SalesList.h"

#include <QAbstractListModel>

#include <vector>

namespace station {

class SalesListModel : public QAbstractListModel
{
public:
    enum Role { numberRole = Qt::UserRole + 1, ticketIdRole };

    explicit SalesListModel(QObject *parent = nullptr);

    // The list the rows point into; kept alive here.
    void setTickets(SaleTicketList tickets);
    void setState(const SalesScreenState &state);
    void setSelectedId(std::optional<QString> id);
    void setCurrencyFormat(const CurrencyFormat &format) { m_currency = format; }

    const SaleTicket &ticketAt(int row) const { return *m_rows.at(static_cast<std::size_t>(row)); }
    bool isSelected(int row) const;
    bool listsTicket(const QString &id) const;
    const CurrencyFormat &currencyFormat() const { return m_currency; }
    // The widest total among the rows as it is shown ("-1234,56 €"); empty without rows.
    QString widestTotalText() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    void refilter();

    SaleTicketList m_tickets;
    SalesScreenState m_state;
    std::vector<const SaleTicket *> m_rows;
    std::optional<QString> m_selectedId;
    CurrencyFormat m_currency;
};

} // namespace station
