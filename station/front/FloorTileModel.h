#pragma once

// The geometry and texts of the floor's table tiles, apart from the widget that paints them.

#include "station/core/DateTime.h"
#include "station/core/Formatting.h"
#include "station/core/StoreData.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <QRectF>
#include <QString>

namespace station {

// Whole minutes since openedAt, within 0 … 5940.
std::int64_t elapsedMinutes(const DateTime &openedAt, const DateTime &now);
// " H:MM" (leading space).
QString elapsedBadgeText(const DateTime &openedAt, const DateTime &now);

struct SeatMark
{
    QPointF centre;
    double rotation = 0; // radians
    double length = 0;   // along the tangent
    double thickness = 9.6;
    double cornerRadius = 4.8;
};

// At most 12 marks on the circle 6 px inside the cell's edge, the first at the top, clockwise.
std::vector<SeatMark> seatMarks(const QRectF &cell, std::int64_t seats);

// What a tile says of a table whose settle is still being confirmed with the host.
QString settleConfirmingTileText();

// "<name>，<status label>"; "<name>，结账结果确认中" while its settle is being confirmed.
QString tableTileLabel(const FloorTable &table, bool settleConfirming = false);

struct TileText
{
    QString name;
    QString second;               // " <guests>/<seats>" after a person icon, or "<seats>座"
    std::optional<QString> amount; // occupied and billing tables only
    std::optional<QString> note;   // a settle still being confirmed
    bool showsGuests = false;
};
TileText tileText(const FloorTable &table, const CurrencyFormat &currency,
                  bool settleConfirming = false);
bool tileShowsElapsed(const FloorTable &table);

// Tables per status, in the order free, occupied, billing, reserved.
std::array<std::int64_t, 4> statusCounts(const std::vector<FloorTable> &tables);

// The grid of one area: square cells at most 168 wide, 16 apart, 24 around.
struct FloorGridLayout
{
    int columns = 1;
    double cellSize = 0;
    double contentHeight = 0;

    static FloorGridLayout forWidth(double width, std::size_t tableCount);
    QRectF cellRect(std::size_t index) const;
};

} // namespace station
