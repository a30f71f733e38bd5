#include "station/front/ui/SalesListModel.h"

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
    if (!m_rows.empty())
        emit dataChanged(index(0), index(rowCount() - 1));
}

bool SalesListModel::isSelected(int row) const
{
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

void SalesListModel::refilter()
{
    beginResetModel();
    m_rows = filterSaleTickets(m_state, m_tickets);
    endResetModel();
}

} // namespace station
