/*
 * Draws a scrolling row of tabs, one per floor area, each with the area's name and a chip of
 * occupied and total tables. setAreas rebuilds the tabs only when the list of areas differs and
 * otherwise just passes on counts and selection; setAreaStats refreshes the counts of one area. A
 * click only reports the area id through m_onSelect, and the highlight moves when setAreas is next
 * called with that id.
 */
#include "station/front/ui/AreaTabBar.h"

#include "station/widgets/Looks.h"
#include "station/widgets/Palette.h"

#include <QHBoxLayout>
#include <QPainter>

namespace station {

namespace {

QFont tabFont(bool bold)
{
    QFont font;
    font.setPixelSize(15);
    font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    return font;
}

QFont chipFont()
{
    QFont font;
    font.setPixelSize(12);
    font.setStyleHint(QFont::Monospace);
    return font;
}

} // namespace

AreaTab::AreaTab(FloorArea area, QWidget *parent) : QAbstractButton(parent), m_area(std::move(area))
{
    setObjectName(QStringLiteral("areaTab"));
    setProperty("areaId", m_area.id);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(m_area.name);
}

void AreaTab::setStats(const AreaStats &stats)
{
    if (stats == m_stats)
        return;
    m_stats = stats;
    update();
}

void AreaTab::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

QString AreaTab::chipText() const
{
    return QStringLiteral("%1/%2").arg(m_stats.occupiedCount).arg(m_stats.tableCount);
}

QSize AreaTab::sizeHint() const
{
    // The name's width at the selected weight, so that selecting never changes the width.
    const int name = QFontMetrics(tabFont(true)).horizontalAdvance(m_area.name);
    // Room for three digits on each side, so changing counts do not resize the tab, plus 12 pixels
    // of padding. A name of 40 and a chip of 54 give 40 + 54 + 8 + 32 = 134; the result never
    // drops below 112.
    const int chip = QFontMetrics(chipFont()).horizontalAdvance(QStringLiteral("000/000")) + 12;
    return QSize(std::max(112, name + chip + 8 + 32), 48);
}

void AreaTab::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = m_selected ? kPrimary : kSecondary;
    const QFont font = tabFont(m_selected);
    // Measured bold even when the tab is not selected, as in sizeHint, so the name and chip keep
    // their place when the selection changes.
    const int nameWidth = QFontMetrics(tabFont(true)).horizontalAdvance(m_area.name);
    const QString chip = chipText();
    const int chipWidth = QFontMetrics(chipFont()).horizontalAdvance(chip) + 12;
    const int total = nameWidth + 8 + chipWidth;
    int x = (width() - total) / 2;

    p.setFont(font);
    p.setPen(color);
    p.drawText(QRect(x, 0, nameWidth, height() - 3), Qt::AlignCenter | Qt::TextSingleLine, m_area.name);
    x += nameWidth + 8;

    QColor tint = color;
    tint.setAlphaF(0.10f);
    const QRect chipRect(x, height() / 2 - 10, chipWidth, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(chipRect, 10, 10);
    p.setFont(chipFont());
    p.setPen(color);
    p.drawText(chipRect, Qt::AlignCenter, chip);

    if (m_selected)
        p.fillRect(QRect(0, height() - 3, width(), 3), kPrimary);
}

AreaTabBar::AreaTabBar(QWidget *parent) : QScrollArea(parent), m_row(new QWidget), m_layout(new QHBoxLayout(m_row))
{
    setObjectName(QStringLiteral("areaTabBar"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFixedHeight(52);
    m_layout->setContentsMargins(8, 0, 8, 0);
    m_layout->setSpacing(0);
    // The stretch stays last and tabs go in before it, which packs them to the left.
    m_layout->addStretch();
    setPanelLook(m_row, PanelLook::surfaceTree);
    setWidget(m_row);
}

void AreaTabBar::setAreas(const std::vector<FloorArea> &areas, const std::vector<AreaStats> &stats,
                          const QString &currentId)
{
    if (areas != m_areas) {
        for (AreaTab *tab : m_tabs)
        {
            // Deletion waits for the event loop because this call may come from the tab's own
            // click; hiding takes the old tab off the screen at once.
            tab->hide();
            tab->deleteLater();
        }
        m_tabs.clear();
        m_areas = areas;
        for (const FloorArea &area : areas) {
            auto *tab = new AreaTab(area, m_row);
            // The index counts only new tabs, so they land ahead of old ones still awaiting
            // deletion and of the stretch.
            m_layout->insertWidget(static_cast<int>(m_tabs.size()), tab);
            connect(tab, &QAbstractButton::clicked, this, [this, id = area.id] {
                if (m_onSelect)
                    m_onSelect(id);
            });
            m_tabs.push_back(tab);
        }
    }
    for (std::size_t i = 0; i < m_tabs.size(); ++i) {
        // Stats pair with areas by position, and an area beyond the end of stats gets default
        // ones. A currentId that matches no area leaves no tab selected.
        m_tabs[i]->setStats(i < stats.size() ? stats[i] : AreaStats{});
        m_tabs[i]->setSelected(m_tabs[i]->area().id == currentId);
    }
}

void AreaTabBar::setAreaStats(const QString &areaId, const AreaStats &stats)
{
    for (AreaTab *tab : m_tabs) {
        if (tab->area().id == areaId)
            tab->setStats(stats);
    }
}

} // namespace station
