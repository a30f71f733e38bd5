/*
 * Filters the ticket list down to the rows the view shows and answers questions about those rows.
 * Each new list or screen state goes through refilter(), which rebuilds the row pointers inside a
 * model reset. The pointers lead into m_tickets, so nothing may read the rows between replacing
 * that list and refiltering.
 */
#include "station/front/ui/SalesListModel.h"

#include "station/core/Json.h"

namespace station {

SalesListModel::SalesListModel(QObject *parent) : QAbstractListModel(parent) {}

void SalesListModel::setTickets(SaleTicketList tickets)
{
    m_tickets = std::move(tickets);
    refilter();
}

void SalesListModel::setState(const SalesScreenState &state)
{
    m_state = state;
    refilter();
}

void SalesListModel::setSelectedId(std::optional<QString> id)
{
    if (id == m_selectedId)
        return;
    m_selectedId = std::move(id);
    // The old and the new row are not looked up: all rows are repainted, without a reset.
    if (!m_rows.empty())
        emit dataChanged(index(0), index(rowCount() - 1));
}

bool SalesListModel::isSelected(int row) const
{
    // An out-of-range row throws from ticketAt(), but only while something is selected.
    return m_selectedId && ticketAt(row).id == *m_selectedId;
}

int SalesListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant SalesListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const SaleTicket &ticket = ticketAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return QStringLiteral("#") + QString::number(ticket.number);
    case numberRole:
        return QVariant::fromValue<qlonglong>(ticket.number);
    case ticketIdRole:
        return ticket.id;
    default:
        return {};
    }
}

bool SalesListModel::listsTicket(const QString &id) const
{
    for (const SaleTicket *ticket : m_rows)
        if (ticket->id == id)
            return true;
    return false;
}

QString SalesListModel::widestTotalText() const
{
    // The most digits, with a sign when any total has one: found without formatting every row.
    std::int64_t largest = 0;
    bool negative = false;
    for (const SaleTicket *ticket : m_rows) {
        const std::int64_t cents = ticket->totalCents;
        negative = negative || cents < 0;
        largest = std::max(largest, cents < 0 ? -(cents + 1) : cents);
    }
    if (m_rows.empty())
        return {};
    // Every digit an 8, the widest digit of most faces.
    QString digits = QString::number(largest);
    // Totals of 1250 and -990 cents give 1250, then 8888, then -8888 because one total is
    // negative. Even nineteen 8s fit a signed 64-bit number.
    digits.fill(QLatin1Char('8'));
    return fromStd(formatMoney(m_currency, (negative ? -1 : 1) * digits.toLongLong()));
}

void SalesListModel::refilter()
{
    // The whole set of rows may change, so views must drop the indexes they hold.
    beginResetModel();
    m_rows = filterSaleTickets(m_state, m_tickets);
    endResetModel();
}

} // namespace station
