#pragma once

// The detail card of the sales screen for one ticket: head, lines, amounts with their VAT and,
// with the tax plug-in on, the state of the sale's fiscal record, which follows the record as
// the checkout and the retry worker write it.

#include "station/core/Providers.h"
#include "station/core/SaleTicket.h"
#include "station/front/TicketDetail.h"

#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace station {

class TicketDetailPanel : public QWidget
{
public:
    TicketDetailPanel(ProviderContainer &container, QWidget *parent = nullptr);

    void setTicket(const SaleTicket &ticket);
    const std::optional<SaleTicket> &ticket() const { return m_ticket; }
    // Label and value of every detail row below the lines, in order.
    std::vector<std::pair<QString, QString>> detailRows() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // One widget of the list under the head: a line, a divider, an amount or a fiscal row, and
    // what it shows.
    struct BodyEntry
    {
        enum class Kind { line, divider, amount, fiscal };
        Kind kind;
        TicketDetailRowData data;
        QWidget *widget = nullptr;
    };

    void subscribeFiscal();
    void refresh();
    // Keeps every widget of the list that shows what it showed, changes a line's texts in
    // place and makes only the rows that are new.
    void showBody(std::vector<BodyEntry> wanted);
    // The amounts of the list and the total above it end on one line, with or without the
    // list's scroll bar.
    void alignWithScrollBar();

    ProviderContainer &m_container;
    std::optional<SaleTicket> m_ticket;
    QLabel *m_number;
    QLabel *m_total;
    QLabel *m_when;
    QLabel *m_table;
    QHBoxLayout *m_head;
    QScrollArea *m_scroll;
    QWidget *m_body;
    QVBoxLayout *m_bodyLayout;
    std::vector<BodyEntry> m_entries;
    QLabel *m_serial;
    Subscription m_pluginSubscription;
    Subscription m_recordSubscription;
};

} // namespace station
