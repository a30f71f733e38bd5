/*
 * Shows one sale as a card and keeps it current. setTicket() stores a copy of the sale and
 * subscribes to its fiscal record; from then on a change of that record or of the plug-in state
 * leads to refresh(). That sets the head texts and builds the full list of wanted rows, which
 * showBody() compares with the rows in place to reuse what it can. Event filtering on the scroll
 * bar keeps the head's right edge in step with the list. Rows are found again by object name, so
 * the names set here are part of how the code works.
 */
#include "station/front/ui/TicketDetailPanel.h"

#include "station/core/ClockProviders.h"
#include "station/core/Errors.h"
#include "station/core/Json.h"
#include "station/fiscal/FiscalRecordStore.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/front/FrontLogging.h"
#include "station/front/SalesList.h"
#include "station/front/TicketDetail.h"
#include "station/widgets/AmountLabel.h"
#include "station/widgets/Looks.h"
#include "station/widgets/Palette.h"
#include "station/widgets/PlainLabel.h"
#include "station/widgets/WrappingLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace station {

namespace {

QWidget *divider(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("detailDivider"));
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    setPanelLook(line, PanelLook::divider);
    return line;
}

// A value that is a link and nothing else, such as the record's verification address.
bool isLink(const QString &value)
{
    // Built once and reused. The value must be a scheme, "://" and then no white space up to the
    // end, so a sentence that merely contains a link does not match.
    static const QRegularExpression link(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://\\S+$"));
    return link.match(value).hasMatch();
}

// Picks the value's widget by the first case that fits: link, amount, long text, short text. The
// order matters, as a link stays a link even in an amount row, and an amount over 16 characters
// must not reach the wrapping case. A text of 16 characters stays a plain label, one of 17 wraps.
QWidget *detailRow(const TicketDetailRowData &data, QWidget *parent, bool amount = false)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("ticketDetailRow"));
    // With this policy the row does not grow beyond its size hint, so spare height goes to the
    // stretch at the end of the list.
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    QLabel *label = plainLabel(data.label, QStringLiteral("detailRowLabel"), row);
    const TextLook valueLook = data.highlighted ? TextLook::emphasis : TextLook::strongSmall;
    setTextLook(label, data.highlighted ? valueLook : TextLook::hint);
    layout->addWidget(label, 0, Qt::AlignTop);
    QWidget *value = nullptr;
    if (isLink(data.value)) {
        // A link is one unbroken word: a read-only line keeps all of it reachable and copyable.
        auto *line = new QLineEdit(data.value, row);
        line->setReadOnly(true);
        line->setFrame(false);
        line->setAlignment(Qt::AlignRight);
        // Shows the start of a link that is too long for the field, not its end.
        line->setCursorPosition(0);
        line->setProperty("readOnlyValue", true);
        QFont font = line->font();
        font.setPixelSize(13);
        font.setWeight(QFont::DemiBold);
        line->setFont(font);
        value = line;
    } else if (amount) {
        // An amount is never wrapped or cut: it draws smaller when the card is narrow.
        auto *text = new AmountLabel(QString(), row);
        text->setText(data.value);
        text->setAlignment(Qt::AlignRight | Qt::AlignTop);
        setTextLook(text, valueLook);
        value = text;
    } else if (data.value.size() > 16) {
        // Wrapping makes the layout ask for heights at every width: only a long note wraps, and
        // a word of it wider than the column (a link in an agency's reason) wraps inside. Its
        // row takes the height the note needs at the width it gets, not the one it hints at.
        row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        auto *text = new WrappingLabel(data.value, QString(), row);
        text->setAlignment(Qt::AlignRight | Qt::AlignTop);
        setTextLook(text, valueLook);
        value = text;
    } else {
        QLabel *text = plainLabel(data.value, QString(), row);
        text->setAlignment(Qt::AlignRight | Qt::AlignTop);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        setTextLook(text, valueLook);
        value = text;
    }
    // One name for whichever widget was chosen: detailRows() finds the value by it.
    value->setObjectName(QStringLiteral("detailRowValue"));
    layout->addWidget(value, 1);
    return row;
}

// Makes the row with empty texts. showLine() fills them, for a new row and a reused one alike,
// which lets a line change without a new widget.
QWidget *lineRow(QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("detailLine"));
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    QLabel *name = plainLabel(QString(), QStringLiteral("detailLineName"), row);
    name->setWordWrap(true);
    setTextLook(name, TextLook::bodySmall);
    QLabel *amount = plainLabel(QString(), QStringLiteral("detailLineAmount"), row);
    setTextLook(amount, TextLook::strongSmall);
    layout->addWidget(name, 1);
    layout->addWidget(amount, 0, Qt::AlignTop);
    return row;
}

// Takes a row made by lineRow(): the labels are looked up by the names given there, and the
// results are used without a null check.
void showLine(QWidget *row, const TicketDetailRowData &data)
{
    row->findChild<QLabel *>(QStringLiteral("detailLineName"))->setText(data.label);
    row->findChild<QLabel *>(QStringLiteral("detailLineAmount"))->setText(data.value);
}

} // namespace

// Builds the empty card: the head, a scrolling list and the serial below it. Texts and rows come
// with the first setTicket().
TicketDetailPanel::TicketDetailPanel(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("ticketDetailPanel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 12);
    column->setSpacing(6);

    auto *head = new QHBoxLayout;
    m_head = head;
    m_number = plainLabel(QString(), QStringLiteral("detailNumber"), this);
    setTextLook(m_number, TextLook::ticketNumber);
    m_total = new AmountLabel(QStringLiteral("detailTotal"), this);
    setTextLook(m_total, TextLook::total);
    head->addWidget(m_number);
    head->addStretch();
    head->addWidget(m_total);
    column->addLayout(head);
    m_when = plainLabel(QString(), QStringLiteral("detailDateTime"), this);
    m_table = plainLabel(QString(), QStringLiteral("detailTable"), this);
    for (QLabel *small : {m_when, m_table}) {
        setTextLook(small, TextLook::caption);
        column->addWidget(small);
    }
    column->addSpacing(4);
    column->addWidget(divider(this));

    auto *scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setObjectName(QStringLiteral("detailScroll"));
    // The list body follows the width of the viewport. With the horizontal bar switched off, rows
    // have to fit that width by wrapping or shrinking.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setPanelLook(scroll, PanelLook::surface);
    m_body = new QWidget(scroll);
    m_body->setObjectName(QStringLiteral("detailBody"));
    setPanelLook(m_body, PanelLook::surface);
    m_body->setAttribute(Qt::WA_StyledBackground);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 4, 0, 4);
    m_bodyLayout->setSpacing(2);
    // The stretch stays the last item and holds the rows at the top. showBody() inserts in front
    // of it, so the layout index of a row equals its index in m_entries.
    m_bodyLayout->addStretch(1);
    scroll->setWidget(m_body);
    column->addWidget(scroll, 1);

    m_serial = plainLabel(QString(), QStringLiteral("detailSerial"), this);
    setTextLook(m_serial, TextLook::fineprint);
    column->addWidget(m_serial);

    scroll->verticalScrollBar()->installEventFilter(this);
    // The callback carries no value: refresh() reads the state itself, and does nothing while no
    // ticket is set.
    m_pluginSubscription = container.listen(fiscalPluginActiveProvider, [this] { refresh(); });
}

// Watches the bar without consuming its events: they go on to the base class in every case.
bool TicketDetailPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->verticalScrollBar() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
         event->type() == QEvent::Resize))
        alignWithScrollBar();
    return QWidget::eventFilter(watched, event);
}

void TicketDetailPanel::alignWithScrollBar()
{
    // The bar takes its own width from the viewport, so the list needs just the gap, while the
    // head lies outside the scroll area and must leave room for both. With a bar 10 pixels wide,
    // the list gets a right margin of 8 and the head one of 18, and both end 18 pixels from the
    // edge.
    constexpr int kGap = 8;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const bool shown = bar->isVisibleTo(m_scroll);
    m_bodyLayout->setContentsMargins(0, 4, shown ? kGap : 0, 4);
    m_head->setContentsMargins(0, 0, shown ? kGap + bar->width() : 0, 0);
    for (QLabel *small : {m_when, m_table})
        small->setContentsMargins(0, 0, shown ? kGap + bar->width() : 0, 0);
}

// The same sale set again, perhaps with changed contents, keeps its subscription; only another id
// makes a new one. The card is refreshed either way. The comparison must come before m_ticket is
// overwritten.
void TicketDetailPanel::setTicket(const SaleTicket &ticket)
{
    const bool otherSale = !m_ticket || m_ticket->id != ticket.id;
    m_ticket = ticket;
    if (otherSale)
        subscribeFiscal();
    refresh();
}

void TicketDetailPanel::subscribeFiscal()
{
    // Given up before the new one is tried, so that a failing listen() does not leave the previous
    // sale's subscription in place.
    m_recordSubscription = {};
    if (!m_ticket)
        return;
    // The record of the shown sale only: written by the checkout, updated by the retry worker.
    try {
        // A failure is logged and goes no further, so setTicket() still shows the sale, just
        // without following its record.
        m_recordSubscription =
            m_container.listen(fiscalRecordBySaleProvider(m_ticket->id), [this] { refresh(); });
    } catch (const std::exception &e) {
        qCWarning(lcSales).noquote()
            << "fiscal record of sale " + m_ticket->id + " not followed: " + fromStd(errorText(e));
    }
}

// Derives everything shown from m_ticket and the current provider values, so it can be called at
// any time and as often as needed. It holds a reference into m_ticket, which must not be replaced
// while it runs.
void TicketDetailPanel::refresh()
{
    if (!m_ticket)
        return;
    const SaleTicket &ticket = *m_ticket;
    const CurrencyFormat &format = m_container.read(currencyFormatProvider);
    const auto money = [&format](std::int64_t cents) {
        return fromStd(formatMoney(format, cents));
    };

    m_number->setText(QStringLiteral("单据 #") + QString::number(ticket.number));
    m_total->setText(money(ticket.totalCents));
    m_when->setText(formatDate(ticket.time) + QStringLiteral(" · ") +
                    fromStd(formatHourMinute(ticket.time)));
    m_table->setText(ticket.tableLabel);
    m_serial->setVisible(ticket.serial.has_value());
    m_serial->setText(ticket.serial ? QStringLiteral("流水号 ") + *ticket.serial : QString());

    using Kind = BodyEntry::Kind;
    // The order here is the order on the card: sale lines, a divider, amounts and, with the
    // plug-in active, another divider and the fiscal rows. Two lines and three amounts make 6
    // entries without the plug-in.
    std::vector<BodyEntry> wanted;
    for (const SaleTicketLine &line : ticket.lines)
        wanted.push_back({Kind::line,
                          {QString::number(line.quantity) + QStringLiteral(" × ") + line.name,
                           money(line.grossCents())}});
    wanted.push_back({Kind::divider, {}});
    for (const TicketDetailRowData &data : ticketAmountRows(ticket, format))
        wanted.push_back({Kind::amount, data});
    if (m_container.read(fiscalPluginActiveProvider)) {
        // Stays empty when the read throws; the fiscal rows are then built from an empty record
        // and the rest of the card is still shown.
        std::optional<FiscalRecord> record;
        try {
            record = m_container.read(fiscalRecordBySaleProvider(ticket.id));
        } catch (const std::exception &e) {
            qCWarning(lcSales).noquote()
                << "fiscal record of sale " + ticket.id + " not read: " + fromStd(errorText(e));
        }
        wanted.push_back({Kind::divider, {}});
        for (const TicketDetailRowData &data : ticketFiscalRows(record))
            wanted.push_back({Kind::fiscal, data});
    }
    showBody(std::move(wanted));
    // Laid out now, not at the next pass of the event loop: a grab right after a change of the
    // record shows the new rows where they belong.
    m_bodyLayout->activate();
}

// Compares old and new entries position by position, without looking for rows that moved. Going
// from line, divider, amount to line, line, divider, amount keeps the first line, replaces the
// divider by a line and the amount by a divider, and makes a new amount. One sale line more thus
// rebuilds the rows below it, while a change in one fiscal row rebuilds that row alone.
void TicketDetailPanel::showBody(std::vector<BodyEntry> wanted)
{
    using Kind = BodyEntry::Kind;
    // Taken out of the layout first, so the rows after it move up and the indexes match again.
    const auto drop = [this](QWidget *w) {
        m_bodyLayout->removeWidget(w);
        delete w;
    };
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        BodyEntry &entry = wanted[i];
        if (i < m_entries.size()) {
            BodyEntry &old = m_entries[i];
            // A sale line is kept whatever its data, since showLine() can rewrite it. Other kinds
            // have no such way to change and are kept only with equal data; dividers carry empty
            // data and so match each other.
            if (old.kind == entry.kind && (old.data == entry.data || entry.kind == Kind::line)) {
                if (entry.kind == Kind::line)
                    showLine(old.widget, entry.data);
                // The widget passes to the new entry and the old one is left with null, so each
                // widget belongs to one entry.
                entry.widget = std::exchange(old.widget, nullptr);
                continue;
            }
            // The outdated row must go before its successor is inserted at the same index, or the
            // layout would hold one item too many.
            drop(std::exchange(old.widget, nullptr));
        }
        switch (entry.kind) {
        case Kind::line:
            entry.widget = lineRow(m_body);
            showLine(entry.widget, entry.data);
            break;
        case Kind::divider:
            entry.widget = divider(m_body);
            break;
        case Kind::amount:
        case Kind::fiscal:
            entry.widget = detailRow(entry.data, m_body, entry.kind == Kind::amount);
            break;
        }
        // Rows added to a shown panel would otherwise wait for the event loop to appear.
        m_bodyLayout->insertWidget(static_cast<int>(i), entry.widget);
        entry.widget->show();
    }
    // Old entries beyond the new length were not reached above and still hold their widgets. With
    // 7 old and 5 new entries, those at 5 and 6 are dropped.
    for (std::size_t i = wanted.size(); i < m_entries.size(); ++i)
        drop(m_entries[i].widget);
    m_entries = std::move(wanted);
}

// Reads the widgets in the layout instead of m_entries, so it returns what the card really shows.
// Sale lines and dividers are passed over by their object names, and the stretch because it has no
// widget.
std::vector<std::pair<QString, QString>> TicketDetailPanel::detailRows() const
{
    std::vector<std::pair<QString, QString>> rows;
    for (int i = 0; i < m_bodyLayout->count(); ++i) {
        QWidget *row = m_bodyLayout->itemAt(i)->widget();
        if (!row || row->objectName() != QStringLiteral("ticketDetailRow"))
            continue;
        QWidget *value = row->findChild<QWidget *>(QStringLiteral("detailRowValue"));
        // A link sits in a line edit, and the other values are cast to a label unchecked. A new
        // kind of value widget in detailRow() that is neither needs its own case here.
        auto *line = qobject_cast<QLineEdit *>(value);
        rows.emplace_back(row->findChild<QLabel *>(QStringLiteral("detailRowLabel"))->text(),
                          line ? line->text() : static_cast<QLabel *>(value)->text());
    }
    return rows;
}

} // namespace station
