#include "station/app/shell/TopBarClock.h"

#include "station/core/ClockProviders.h"

namespace station {

TopBarClock::TopBarClock(ProviderContainer &container, QWidget *parent) : QLabel(parent), m_container(container)
{
    setObjectName(QStringLiteral("topBarClock"));
    setTextFormat(Qt::PlainText);
    QFont f = font();
    f.setPixelSize(18);
    f.setWeight(QFont::DemiBold);
    setFont(f);
    // The digits of Noto Sans are tabular already; a fixed width keeps the bar from shifting.
    setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("00:00")));
    m_clock = container.listen(clockProvider, [this] { refresh(); });
    refresh();
}

void TopBarClock::refresh()
{
    setText(QString::fromStdString(formatHourMinute(m_container.read(clockProvider))));
}

} // namespace station
