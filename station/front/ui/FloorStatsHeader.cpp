/*
 * Shows two groups of totals side by side, the store's and the current area's, each with a label,
 * an amount, a person icon and guests over seats. The constructor builds both groups with
 * makeGroup() and then listens to three providers. Each of them leads to the same refresh(), which
 * reads the values again and rewrites both groups, so it does not matter which one changed.
 * storeText() and areaText() read back what the labels hold.
 */
#include "station/front/ui/FloorStatsHeader.h"

#include "station/core/ClockProviders.h"
#include "station/core/FloorOverlay.h"
#include "station/core/Json.h"
#include "station/widgets/AmountLabel.h"
#include "station/widgets/Looks.h"
#include "station/widgets/Palette.h"
#include "station/widgets/PlainLabel.h"
#include "station/widgets/StationIcons.h"

#include <QHBoxLayout>
#include <QLabel>

namespace station {

FloorStatsHeader::FloorStatsHeader(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("floorStatsHeader"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_store = makeGroup(QStringLiteral("store"));
    m_area = makeGroup(QStringLiteral("area"));
    // Pointers to the members rather than copies, so that the comparison below can tell the
    // store's group and put the wider gap after it alone.
    for (const Group *g : {&m_store, &m_area}) {
        row->addWidget(g->label);
        row->addWidget(g->amount);
        row->addWidget(g->person);
        row->addWidget(g->guests);
        if (g == &m_store)
            row->addSpacing(20);
    }
    // Set once here: refresh() rewrites the area's label but not this one.
    m_store.label->setText(QStringLiteral("全店"));
    m_subscriptions.push_back(container.listen(storeStatsProvider, [this] { refresh(); }));
    m_subscriptions.push_back(container.listen(currentAreaStatsProvider, [this] { refresh(); }));
    // The area's name comes from this provider and its figures from the one above, so both are
    // listened to.
    m_subscriptions.push_back(container.listen(currentAreaProvider, [this] { refresh(); }));
    refresh();
}

FloorStatsHeader::Group FloorStatsHeader::makeGroup(const QString &prefix)
{
    Group g;
    g.label = plainLabel(QString(), prefix + QStringLiteral("StatsLabel"), this);
    setTextLook(g.label, TextLook::hint);
    // A large amount draws smaller where the bar is narrow; it is never cut.
    g.amount = new AmountLabel(prefix + QStringLiteral("StatsAmount"), this);
    setTextLook(g.amount, TextLook::strongBody);
    g.person = new QLabel(this);
    g.person->setObjectName(prefix + QStringLiteral("StatsPersonIcon"));
    g.person->setPixmap(stationIcon(StationIcon::person, kSecondary, 16, devicePixelRatioF()));
    g.guests = plainLabel(QString(), prefix + QStringLiteral("StatsGuests"), this);
    setTextLook(g.guests, TextLook::hint);
    return g;
}

void FloorStatsHeader::refresh()
{
    const CurrencyFormat &currency = m_container.read(currencyFormatProvider);
    const auto show = [&currency](Group &g, const AreaStats &stats) {
        g.amount->setText(fromStd(formatMoney(currency, stats.amountCents)));
        // Guests come before seats: 12 guests on 40 seats read "12/40".
        g.guests->setText(QStringLiteral("%1/%2").arg(stats.guests).arg(stats.seats));
    };
    show(m_store, m_container.read(storeStatsProvider));
    show(m_area, m_container.read(currentAreaStatsProvider));
    const std::optional<FloorArea> &area = m_container.read(currentAreaProvider);
    // Without a current area the label falls back to a general word instead of a name.
    m_area.label->setText(area ? area->name : QStringLiteral("本区"));
}

QString FloorStatsHeader::storeText() const
{
    return m_store.label->text() + QLatin1Char(' ') + m_store.amount->text() + QLatin1Char(' ') + m_store.guests->text();
}

QString FloorStatsHeader::areaText() const
{
    return m_area.label->text() + QLatin1Char(' ') + m_area.amount->text() + QLatin1Char(' ') + m_area.guests->text();
}

} // namespace station
