#include "station/front/ui/TicketDetailPanel.h"

#include "station/core/ClockProviders.h"
#include "station/core/Errors.h"
#include "station/core/Json.h"
#include "station/fiscal/FiscalRecordStore.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/front/SalesList.h"
#include "station/front/TicketDetail.h"
#include "station/widgets/AmountLabel.h"
#include "station/widgets/Palette.h"
#include "station/widgets/PlainLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace station {

namespace {

Q_LOGGING_CATEGORY(lcSales, "VavAreSales")

QWidget *divider(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("detailDivider"));
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background:%1;").arg(hex(kSeparator)));
    return line;
}

QWidget *detailRow(const TicketDetailRowData &data, QWidget *parent, bool amount = false)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("ticketDetailRow"));
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    QLabel *label = plainLabel(data.label, QStringLiteral("detailRowLabel"), row);
    const QString valueStyle =
        data.highlighted
            ? QStringLiteral("color:%1;font-size:15px;font-weight:700;").arg(hex(kText))
            : QStringLiteral("color:%1;font-size:13px;font-weight:600;").arg(hex(kText));
    label->setStyleSheet(data.highlighted
                             ? valueStyle
                             : QStringLiteral("color:%1;font-size:13px;").arg(hex(kSecondary)));
    layout->addWidget(label, 0, Qt::AlignTop);
    QWidget *value = nullptr;
    if (data.value.contains(QStringLiteral("://"))) {
        // A link is one unbroken word: a read-only line keeps all of it reachable and copyable.
        auto *line = new QLineEdit(data.value, row);
        line->setReadOnly(true);
        line->setFrame(false);
        line->setAlignment(Qt::AlignRight);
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
        text->setStyleSheet(valueStyle);
        value = text;
    } else {
        QLabel *text = plainLabel(data.value, QString(), row);
        text->setAlignment(Qt::AlignRight | Qt::AlignTop);
        // Wrapping makes the layout ask for heights at every width: only a long note wraps.
        text->setWordWrap(data.value.size() > 16);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setStyleSheet(valueStyle);
        value = text;
    }
    value->setObjectName(QStringLiteral("detailRowValue"));
    layout->addWidget(value, 1);
    return row;
}

} // namespace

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
    m_number->setStyleSheet(
        QStringLiteral("color:%1;font-size:16px;font-weight:700;").arg(hex(kText)));
    m_total = new AmountLabel(QStringLiteral("detailTotal"), this);
    m_total->setStyleSheet(
        QStringLiteral("color:%1;font-size:22px;font-weight:700;").arg(hex(kAccent)));
    head->addWidget(m_number);
    head->addStretch();
    head->addWidget(m_total);
    column->addLayout(head);
    m_when = plainLabel(QString(), QStringLiteral("detailDateTime"), this);
    m_table = plainLabel(QString(), QStringLiteral("detailTable"), this);
    for (QLabel *small : {m_when, m_table}) {
        small->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(hex(kSecondary)));
        column->addWidget(small);
    }
    column->addSpacing(4);
    column->addWidget(divider(this));

    auto *scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setObjectName(QStringLiteral("detailScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("#detailScroll,#detailBody{background:white;}"));
    m_body = new QWidget(scroll);
    m_body->setObjectName(QStringLiteral("detailBody"));
    m_body->setAttribute(Qt::WA_StyledBackground);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 4, 0, 4);
    m_bodyLayout->setSpacing(2);
    scroll->setWidget(m_body);
    column->addWidget(scroll, 1);

    m_serial = plainLabel(QString(), QStringLiteral("detailSerial"), this);
    m_serial->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(hex(kSecondary)));
    column->addWidget(m_serial);

    scroll->verticalScrollBar()->installEventFilter(this);
    m_pluginSubscription = container.listen(fiscalPluginActiveProvider, [this] { rebuild(); });
}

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
    constexpr int kGap = 8;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const bool shown = bar->isVisibleTo(m_scroll);
    m_bodyLayout->setContentsMargins(0, 4, shown ? kGap : 0, 4);
    m_head->setContentsMargins(0, 0, shown ? kGap + bar->width() : 0, 0);
    for (QLabel *small : {m_when, m_table})
        small->setContentsMargins(0, 0, shown ? kGap + bar->width() : 0, 0);
}

void TicketDetailPanel::setTicket(const SaleTicket &ticket)
{
    const bool otherSale = !m_ticket || m_ticket->id != ticket.id;
    m_ticket = ticket;
    if (otherSale)
        subscribeFiscal();
    rebuild();
}

void TicketDetailPanel::subscribeFiscal()
{
    m_recordSubscription = {};
    if (!m_ticket)
        return;
    // The record of the shown sale only: written by the checkout, updated by the retry worker.
    try {
        m_recordSubscription =
            m_container.listen(fiscalRecordBySaleProvider(m_ticket->id), [this] { rebuild(); });
    } catch (const std::exception &e) {
        qCWarning(lcSales).noquote()
            << "fiscal record of sale " + m_ticket->id + " not followed: " + fromStd(errorText(e));
    }
}

void TicketDetailPanel::rebuild()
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

    while (QLayoutItem *item = m_bodyLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const SaleTicketLine &line : ticket.lines) {
        auto *row = new QWidget(m_body);
        row->setObjectName(QStringLiteral("detailLine"));
        row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 4, 0, 4);
        QLabel *name =
            plainLabel(QString::number(line.quantity) + QStringLiteral(" × ") + line.name,
                       QStringLiteral("detailLineName"), row);
        name->setWordWrap(true);
        name->setStyleSheet(QStringLiteral("color:%1;font-size:13px;").arg(hex(kText)));
        QLabel *amount = plainLabel(money(line.quantity * line.unitCents),
                                    QStringLiteral("detailLineAmount"), row);
        amount->setStyleSheet(
            QStringLiteral("color:%1;font-size:13px;font-weight:600;").arg(hex(kText)));
        layout->addWidget(name, 1);
        layout->addWidget(amount, 0, Qt::AlignTop);
        m_bodyLayout->addWidget(row);
        row->show();
    }
    // Rows added to a shown panel would otherwise wait for the event loop to appear.
    const auto add = [this](QWidget *w) {
        m_bodyLayout->addWidget(w);
        w->show();
    };
    add(divider(m_body));
    for (const TicketDetailRowData &data : ticketAmountRows(ticket, format))
        add(detailRow(data, m_body, true));

    if (m_container.read(fiscalPluginActiveProvider)) {
        std::optional<FiscalRecord> record;
        try {
            record = m_container.read(fiscalRecordBySaleProvider(ticket.id));
        } catch (const std::exception &e) {
            qCWarning(lcSales).noquote()
                << "fiscal record of sale " + ticket.id + " not read: " + fromStd(errorText(e));
        }
        add(divider(m_body));
        for (const TicketDetailRowData &data : ticketFiscalRows(record))
            add(detailRow(data, m_body));
    }
    m_bodyLayout->addStretch(1);
    // Laid out now, not at the next pass of the event loop: a grab right after a change of the
    // record shows the new rows where they belong.
    m_bodyLayout->activate();
}

std::vector<std::pair<QString, QString>> TicketDetailPanel::detailRows() const
{
    std::vector<std::pair<QString, QString>> rows;
    for (int i = 0; i < m_bodyLayout->count(); ++i) {
        QWidget *row = m_bodyLayout->itemAt(i)->widget();
        if (!row || row->objectName() != QStringLiteral("ticketDetailRow"))
            continue;
        QWidget *value = row->findChild<QWidget *>(QStringLiteral("detailRowValue"));
        auto *line = qobject_cast<QLineEdit *>(value);
        rows.emplace_back(row->findChild<QLabel *>(QStringLiteral("detailRowLabel"))->text(),
                          line ? line->text() : static_cast<QLabel *>(value)->text());
    }
    return rows;
}

} // namespace station
