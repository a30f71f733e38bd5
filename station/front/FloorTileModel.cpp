/*
 * Computes what a floor tile shows and where it sits, without painting anything. forWidth() fixes
 * the columns and cell size for an area, cellRect() places each tile from them, and seatMarks()
 * arranges the seats inside such a cell. The text functions depend only on the table and the time
 * or flags passed in.
 */
#include "station/front/FloorTileModel.h"

#include "station/core/Json.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace station {

namespace {
constexpr double kMaxCell = 168;
constexpr double kSpacing = 16;
constexpr double kPadding = 24;
} // namespace

// Part minutes are dropped. An opening time ahead of now gives 0, and the upper bound of 5940
// minutes is 99 hours.
std::int64_t elapsedMinutes(const DateTime &openedAt, const DateTime &now)
{
    const std::int64_t minutes = (now.microsecondsSinceEpoch() - openedAt.microsecondsSinceEpoch()) / 60000000;
    return std::clamp<std::int64_t>(minutes, 0, 5940);
}

QString elapsedBadgeText(const DateTime &openedAt, const DateTime &now)
{
    const std::int64_t minutes = elapsedMinutes(openedAt, now);
    // The minutes are padded to two digits: 125 minutes gives " 2:05", and the upper bound gives "
    // 99:00".
    return QStringLiteral(" %1:%2").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::vector<SeatMark> seatMarks(const QRectF &cell, std::int64_t seats)
{
    const std::int64_t count = std::clamp<std::int64_t>(seats, 0, 12);
    std::vector<SeatMark> marks;
    if (count == 0)
        return marks;
    const QPointF c = cell.center();
    const double r = std::min(cell.width(), cell.height()) / 2 - 6;
    const double step = 2 * std::numbers::pi / static_cast<double>(count);
    // Marks shrink as seats are added, so neighbours keep a gap. In a 168 cell r is 78: 4 seats
    // would give about 67 and are capped at 38.4, while 12 seats give about 22.5.
    const double length = std::min(r * step * 0.55, 38.4);
    marks.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        // Subtracting a quarter turn puts the first mark at the top; as y grows downwards, larger
        // angles run clockwise.
        const double theta = static_cast<double>(i) * step - std::numbers::pi / 2;
        SeatMark mark;
        mark.centre = QPointF(c.x() + r * std::cos(theta), c.y() + r * std::sin(theta));
        mark.rotation = theta + std::numbers::pi / 2;
        mark.length = length;
        marks.push_back(mark);
    }
    return marks;
}

QString settleConfirmingTileText()
{
    return QStringLiteral("结账结果确认中");
}

QString tableTileLabel(const FloorTable &table, bool settleConfirming)
{
    return table.name + QStringLiteral("，") +
           (settleConfirming ? settleConfirmingTileText() : tableStatusLabel(table.status));
}

bool tileShowsElapsed(const FloorTable &table)
{
    // True only if openedAt is set, so a caller may then read it.
    return (table.status == TableStatus::occupied || table.status == TableStatus::billing) && table.openedAt;
}

// A settle being confirmed only adds the note; the other texts still follow the table's status.
TileText tileText(const FloorTable &table, const CurrencyFormat &currency, bool settleConfirming)
{
    TileText text;
    if (settleConfirming)
        text.note = settleConfirmingTileText();
    text.name = table.name;
    if (table.status == TableStatus::occupied || table.status == TableStatus::billing) {
        text.showsGuests = true;
        text.second = QStringLiteral(" %1/%2").arg(table.guests).arg(table.seats);
        text.amount = fromStd(formatMoney(currency, table.amountCents));
    } else if (table.status == TableStatus::reserved) {
        text.second = QStringLiteral("已预订 · %1座").arg(table.seats);
    } else {
        text.second = QStringLiteral("%1座").arg(table.seats);
    }
    return text;
}

std::array<std::int64_t, 4> statusCounts(const std::vector<FloorTable> &tables)
{
    std::array<std::int64_t, 4> counts{};
    for (const FloorTable &t : tables)
        ++counts[static_cast<std::size_t>(t.status)];
    return counts;
}

// For width 1000 and 13 tables, usable is 952, 952 / 184 rounds up to 6 columns, and cells are
// (952 - 80) / 6, about 145.3. Three rows make the height 48 + 436 + 32 = 516. The lower bounds of
// 1 keep very narrow widths from giving zero or negative sizes.
FloorGridLayout FloorGridLayout::forWidth(double width, std::size_t tableCount)
{
    FloorGridLayout layout;
    const double usable = std::max(1.0, width - 2 * kPadding);
    layout.columns = std::max(1, static_cast<int>(std::ceil(usable / (kMaxCell + kSpacing))));
    layout.cellSize = std::max(1.0, (usable - kSpacing * (layout.columns - 1)) / layout.columns);
    const std::size_t rows = (tableCount + static_cast<std::size_t>(layout.columns) - 1) / static_cast<std::size_t>(layout.columns);
    layout.contentHeight =
        rows == 0 ? 0 : 2 * kPadding + static_cast<double>(rows) * layout.cellSize + static_cast<double>(rows - 1) * kSpacing;
    return layout;
}

// Fills row by row from index 0: with 6 columns, index 7 is the second cell of the second row.
QRectF FloorGridLayout::cellRect(std::size_t index) const
{
    const auto col = static_cast<double>(index % static_cast<std::size_t>(columns));
    const auto row = static_cast<double>(index / static_cast<std::size_t>(columns));
    return QRectF(kPadding + col * (cellSize + kSpacing), kPadding + row * (cellSize + kSpacing), cellSize, cellSize);
}

} // namespace station
