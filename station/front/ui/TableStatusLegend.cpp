/*
 * Builds a bar of four colour squares with labels and a hint pushed to the right edge, then
 * rewrites the label texts on demand. The constructor creates the labels empty and lets
 * setCounts() write their first texts, so the wording is made in one place. Labels, counts and
 * both status lists share one index order: free, occupied, billing, reserved.
 */
#include "station/front/ui/TableStatusLegend.h"

#include "station/core/StoreData.h"
#include "station/widgets/Looks.h"
#include "station/widgets/Palette.h"
#include "station/widgets/PlainLabel.h"

#include <QHBoxLayout>
#include <QLabel>

namespace station {

TableStatusLegend::TableStatusLegend(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("tableStatusLegend"));
    setAttribute(Qt::WA_StyledBackground);
    setPanelLook(this, PanelLook::bottomBar);
    setFixedHeight(44);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(24, 0, 24, 0);
    row->setSpacing(8);
    const TableStatus statuses[] = {TableStatus::free, TableStatus::occupied, TableStatus::billing, TableStatus::reserved};
    for (int i = 0; i < 4; ++i) {
        auto *square = new QWidget(this);
        square->setFixedSize(12, 12);
        setBadgeLook(square, BadgeLook::swatch, tableStatusColor(statuses[i]));
        row->addWidget(square);
        m_labels[static_cast<std::size_t>(i)] =
            plainLabel(QString(), QStringLiteral("legendEntry%1").arg(i), this);
        setTextLook(m_labels[static_cast<std::size_t>(i)], TextLook::bodySmall);
        row->addWidget(m_labels[static_cast<std::size_t>(i)]);
        row->addSpacing(16);
    }
    row->addStretch();
    QLabel *hint = plainLabel(QStringLiteral("点击桌台即可开台 / 点菜"), QStringLiteral("legendHint"), this);
    setTextLook(hint, TextLook::hint);
    row->addWidget(hint);
    // The empty braces make an array of four zeros, so the entries read as zero until real counts
    // arrive.
    setCounts({});
}

void TableStatusLegend::setCounts(const std::array<std::int64_t, 4> &counts)
{
    // Must keep the constructor's order, or a count would stand beside another status's colour:
    // {5, 2, 0, 1} means 5 free and 1 reserved.
    const TableStatus statuses[] = {TableStatus::free, TableStatus::occupied, TableStatus::billing, TableStatus::reserved};
    for (std::size_t i = 0; i < 4; ++i)
        m_labels[i]->setText(tableStatusLabel(statuses[i]) + QStringLiteral(" %1").arg(counts[i]));
}

// statusIndex must be 0 to 3, since the array access does not check it.
QString TableStatusLegend::entryText(int statusIndex) const
{
    return m_labels[static_cast<std::size_t>(statusIndex)]->text();
}

} // namespace station
