/*
 * Paints an area's tables as circular tiles in a scrolling grid and turns a press and release on
 * one circle into a tap. New tables, times and settle states are compared with what is held, and
 * just the affected rectangles are requested; the painting itself happens later in paintEvent().
 * The grid is kept in content coordinates, and the scroll value is subtracted for anything given
 * in viewport coordinates. Fades are kept by table id and driven by a timer that runs while there
 * are any. relayout() has to follow each change of table count or viewport size, before rectangles
 * are used.
 */
#include "station/front/ui/FloorTableView.h"

#include "station/core/Json.h"
#include "station/widgets/Palette.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace station {

namespace {

constexpr int kFadeMs = 200;
// The ring left between a cell's edge and its circle. Painting, badgeRect() and hitTest() use the
// same value, so a tap lands where the circle is drawn.
constexpr double kCircleInset = 14;
constexpr double kContentInset = 12;

QColor statusColor(TableStatus status)
{
    return tableStatusColor(status);
}

QColor mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// Sized in pixels because layoutTile() scales from pixelSize(), which is -1 for a font set in
// points.
QFont tileFont(int pixelSize, bool bold)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// The lines of a tile and where they sit inside its content box, scaled down to fit (never up).
struct TileLines
{
    std::vector<FloorTableView::TileLine> lines;
    int badgeLine = -1;
    int noteLine = -1;
};

// Used by paintTile(), tileLines() and badgeRect(), so that all three share one arithmetic. It
// measures the lines at full size, picks one scale for the whole tile, then stacks them as a block
// centred in box. badgeLine and noteLine stay -1 when the tile has no such line.
TileLines layoutTile(const FloorTable &table, const CurrencyFormat &currency, bool settleConfirming,
                     const std::optional<QString> &badge, const QRectF &box)
{
    TileLines out;
    const TileText text = tileText(table, currency, settleConfirming);
    out.lines.push_back({text.name, tileFont(17, true)});
    out.lines.push_back({text.second, tileFont(13, false), text.showsGuests ? 1 : 0});
    if (text.amount)
        out.lines.push_back({*text.amount, tileFont(14, true)});
    if (badge) {
        out.badgeLine = static_cast<int>(out.lines.size());
        out.lines.push_back({*badge, tileFont(12, false), 2});
    }
    if (text.note) {
        out.noteLine = static_cast<int>(out.lines.size());
        out.lines.push_back({*text.note, tileFont(13, true)});
    }
    // The icon in front of a line is as wide as four fifths of the line's height.
    const auto lineWidth = [](const FloorTableView::TileLine &line) {
        const QFontMetricsF fm(line.font);
        return fm.horizontalAdvance(line.text) + (line.icon ? fm.height() * 0.8 : 0);
    };
    double width = 0;
    double height = 0;
    for (const auto &line : out.lines) {
        width = std::max(width, lineWidth(line));
        height += QFontMetricsF(line.font).height() + 2;
    }
    const double scale = std::min({1.0, box.width() / std::max(1.0, width), box.height() / std::max(1.0, height)});
    // Each line is drawn in a whole pixel size no larger than its scaled one and measured in that
    // font: a size rounded up, or a font that does not shrink in proportion, would be cut at the
    // line's edges.
    double y = 0;
    for (auto &line : out.lines) {
        int pixels = std::max(1, static_cast<int>(std::floor(line.font.pixelSize() * scale)));
        line.font.setPixelSize(pixels);
        while (pixels > 1 && lineWidth(line) > box.width())
            line.font.setPixelSize(--pixels);
        const double lineHeight = QFontMetricsF(line.font).height();
        line.rect = QRectF(0, y, lineWidth(line), lineHeight);
        // The gap shrinks with the text. It is also added after the last line, which is why the
        // centring below takes one gap off again: two lines of 20 at scale 1 leave y at 44, but
        // the block is 42 high.
        y += lineHeight + 2 * scale;
    }
    const double top = box.center().y() - (y - 2 * scale) / 2;
    for (auto &line : out.lines)
        line.rect.moveTo(box.center().x() - line.rect.width() / 2, top + line.rect.top());
    return out;
}

void paintPersonIcon(QPainter &p, const QRectF &r, const QColor &color)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const double s = r.height();
    p.drawEllipse(QRectF(r.left() + s * 0.3, r.top() + s * 0.1, s * 0.4, s * 0.4));
    // Qt counts angles in sixteenths of a degree, so this is the upper half of the ellipse:
    // shoulders from 0.55 to 0.95 of the height, below the head that ends at 0.5.
    p.drawChord(QRectF(r.left() + s * 0.1, r.top() + s * 0.55, s * 0.8, s * 0.8), 0, 180 * 16);
    p.restore();
}

void paintClockIcon(QPainter &p, const QRectF &r, const QColor &color)
{
    p.save();
    QPen pen(color, std::max(1.0, r.height() * 0.1));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double s = r.height() * 0.7;
    const QRectF face(r.left() + (r.height() - s) / 2, r.top() + (r.height() - s) / 2, s, s);
    p.drawEllipse(face);
    const QPointF c = face.center();
    // The hands point to twelve and to three; y grows downwards, so up is a subtraction.
    p.drawLine(c, QPointF(c.x(), c.y() - s * 0.3));
    p.drawLine(c, QPointF(c.x() + s * 0.25, c.y()));
    p.restore();
}

} // namespace

FloorTableView::FloorTableView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("floorTableGrid"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // Tells Qt that each paint covers its whole area, so nothing is erased beforehand.
    // paintEvent() keeps that promise by filling the background first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Runs for the life of the view; fades store a reading of it and compare later readings with
    // that.
    m_clock.start();
    // About sixty steps a second, so a fade of 200 ms gets around twelve.
    m_fadeTimer.setInterval(16);
    connect(&m_fadeTimer, &QTimer::timeout, this, [this] { tickFades(); });
}

void FloorTableView::setArea(const QString &areaId, std::vector<FloorTable> tables)
{
    // The same area keeps its scroll position and may fade; only another id starts afresh.
    if (areaId == m_areaId) {
        setTables(std::move(tables));
        return;
    }
    m_areaId = areaId;
    m_tables = std::move(tables);
    m_fades.clear();
    m_fadeTimer.stop();
    // The new scroll range has to be in place before the value is reset. The full repaint is
    // requested explicitly, since a view already at the top does not scroll.
    relayout();
    verticalScrollBar()->setValue(0);
    requestFull();
}

void FloorTableView::setTables(std::vector<FloorTable> tables)
{
    // Tables are compared position by position, so a reordering counts as a new shape just like an
    // added or removed table. Only with equal ids at equal places can single tiles be updated.
    bool sameShape = tables.size() == m_tables.size();
    for (std::size_t i = 0; sameShape && i < tables.size(); ++i)
        sameShape = tables[i].id == m_tables[i].id;
    if (!sameShape) {
        m_tables = std::move(tables);
        // The timer may still be running; the next tickFades() finds no fades and stops it.
        m_fades.clear();
        relayout();
        requestFull();
        return;
    }
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (tables[i] == m_tables[i])
            continue;
        if (tables[i].status != m_tables[i].status) {
            // tileColor() still sees the old status here, because the table is replaced further
            // down. It also reads a running fade, so a second change halfway starts from the
            // blended colour on screen and does not jump. The assignment evaluates its right side
            // before the map entry is created.
            m_fades[tables[i].id] = Fade{tileColor(i), m_clock.elapsed()};
            if (!m_fadeTimer.isActive())
                m_fadeTimer.start();
        }
        m_tables[i] = std::move(tables[i]);
        requestRepaint(tileRect(i));
    }
}

void FloorTableView::setSettleConfirming(std::set<QString> tableIds)
{
    if (tableIds == m_settleConfirming)
        return;
    // Only tiles entering or leaving the set are requested, which needs the old and the new set
    // together; the new one is stored after the loop.
    for (std::size_t i = 0; i < m_tables.size(); ++i) {
        const QString &id = m_tables[i].id;
        if ((tableIds.count(id) > 0) != (m_settleConfirming.count(id) > 0))
            requestRepaint(tileRect(i));
    }
    m_settleConfirming = std::move(tableIds);
}

QString FloorTableView::tileLabel(std::size_t index) const
{
    // at() throws for an index past the end, unlike tileLines(), which returns an empty list.
    const FloorTable &table = m_tables.at(index);
    return tableTileLabel(table, m_settleConfirming.count(table.id) > 0);
}

void FloorTableView::setNow(const DateTime &now)
{
    m_now = now;
    m_hasNow = true;
    for (std::size_t i = 0; i < m_tables.size(); ++i) {
        if (tileShowsElapsed(m_tables[i]))
            requestRepaint(badgeRect(i));
    }
}

QRect FloorTableView::tileRect(std::size_t index) const
{
    const QRectF cell = m_layout.cellRect(index);
    // Rounded outwards to whole pixels, so that the tile's soft edges at fractional positions are
    // covered too.
    return cell.translated(0, -verticalScrollBar()->value()).toAlignedRect();
}

QRect FloorTableView::badgeRect(std::size_t index) const
{
    // An empty rectangle stands for a tile without a badge; requestRepaint() drops it.
    if (index >= m_tables.size() || !tileShowsElapsed(m_tables[index]))
        return {};
    const QRectF cell = m_layout.cellRect(index);
    const QRectF box = cell.adjusted(kCircleInset + kContentInset, kCircleInset + kContentInset,
                                     -kCircleInset - kContentInset, -kCircleInset - kContentInset);
    const TileLines lines =
        layoutTile(m_tables[index], m_currency, m_settleConfirming.count(m_tables[index].id) > 0,
                   QStringLiteral(" 99:00"), box);
    // The widest badge text, so that a longer time never paints outside the repainted area.
    QRectF badge = lines.lines[static_cast<std::size_t>(lines.badgeLine)].rect;
    // Lines are centred, so a text of another width moves both edges; the full width of the
    // content box covers them.
    badge.setLeft(box.left());
    badge.setRight(box.right());
    return badge.adjusted(0, -1, 0, 1).translated(0, -verticalScrollBar()->value()).toAlignedRect();
}

QRectF FloorTableView::tileCircle(std::size_t index) const
{
    return QRectF(m_layout.cellRect(index))
        .adjusted(kCircleInset, kCircleInset, -kCircleInset, -kCircleInset)
        .translated(0, -verticalScrollBar()->value());
}

std::vector<FloorTableView::TileLine> FloorTableView::tileLines(std::size_t index) const
{
    if (index >= m_tables.size())
        return {};
    const FloorTable &table = m_tables[index];
    std::optional<QString> badge;
    if (tileShowsElapsed(table))
        badge = elapsedBadgeText(*table.openedAt, m_hasNow ? m_now : DateTime());
    const QRectF circle = tileCircle(index);
    return layoutTile(table, m_currency, m_settleConfirming.count(table.id) > 0, badge,
                      circle.adjusted(kContentInset, kContentInset, -kContentInset, -kContentInset))
        .lines;
}

QRegion FloorTableView::takeRequestedRegion()
{
    // Hands the region over and leaves an empty one, so each request is reported once.
    return std::exchange(m_requested, QRegion());
}

void FloorTableView::requestRepaint(const QRect &viewportRect)
{
    // Tiles scrolled out of view end up empty here and cost no repaint.
    const QRect visible = viewportRect.intersected(viewport()->rect());
    if (visible.isEmpty())
        return;
    m_requested += visible;
    viewport()->update(visible);
}

void FloorTableView::requestFull()
{
    m_requested += viewport()->rect();
    viewport()->update();
}

void FloorTableView::relayout()
{
    m_layout = FloorGridLayout::forWidth(viewport()->width(), m_tables.size());
    const int content = static_cast<int>(std::ceil(m_layout.contentHeight));
    // Content 900 high in a viewport of 600 gives a range of 0 to 300; content that fits gives 0
    // to 0. The height is rounded up so that the last fraction of a pixel can be reached.
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(40);
}

void FloorTableView::tickFades()
{
    const qint64 now = m_clock.elapsed();
    for (auto it = m_fades.begin(); it != m_fades.end();) {
        const QString id = it->first;
        // A finished fade still gets one more repaint. update() only schedules it, so by then the
        // entry is gone and tileColor() returns the plain status colour.
        const bool done = now - it->second.startedMs >= kFadeMs;
        for (std::size_t i = 0; i < m_tables.size(); ++i) {
            if (m_tables[i].id == id)
                requestRepaint(tileRect(i));
        }
        it = done ? m_fades.erase(it) : std::next(it);
    }
    if (m_fades.empty())
        m_fadeTimer.stop();
}

QColor FloorTableView::tileColor(std::size_t index) const
{
    const FloorTable &table = m_tables[index];
    const QColor target = statusColor(table.status);
    auto it = m_fades.find(table.id);
    if (it == m_fades.end())
        return target;
    // 50 ms into a fade t is 0.25. The clamp holds the colour at its target if a paint comes after
    // the end but before the tick that removes the fade.
    const double t = std::clamp(static_cast<double>(m_clock.elapsed() - it->second.startedMs) / kFadeMs, 0.0, 1.0);
    return mix(it->second.from, target, t);
}

void FloorTableView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
    requestFull();
}

void FloorTableView::scrollContentsBy(int, int)
{
    // The pixels on screen are not shifted: tiles are drawn at their new offset by the full
    // repaint.
    requestFull();
}

void FloorTableView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), kBackground);
    if (m_tables.empty()) {
        painter.setPen(kSecondary);
        painter.setFont(tileFont(15, false));
        painter.drawText(viewport()->rect(), Qt::AlignCenter, QStringLiteral("这个区域还没有桌台"));
        return;
    }
    const int scroll = verticalScrollBar()->value();
    painter.translate(0, -scroll);
    // With a scroll value of 120, an exposed strip from 0 to 50 in the viewport is the content
    // from 120 to 170. The painter is shifted the opposite way, so tiles can be drawn at their
    // grid positions.
    paintTiles(painter, event->rect().translated(0, scroll));
}

void FloorTableView::paintTiles(QPainter &painter, const QRect &contentRect)
{
    painter.setRenderHint(QPainter::Antialiasing);
    for (std::size_t i = 0; i < m_tables.size(); ++i) {
        // Whole tiles are painted even if only a badge was exposed; in a paint event Qt clips the
        // rest away.
        if (m_layout.cellRect(i).intersects(contentRect))
            paintTile(painter, i);
    }
}

void FloorTableView::paintTile(QPainter &painter, std::size_t index)
{
    const FloorTable &table = m_tables[index];
    const QRectF cell = m_layout.cellRect(index);
    const QColor color = tileColor(index);

    // The marks take the blended colour, so they fade together with the circle.
    QColor markColor = color;
    markColor.setAlphaF(0.45f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(markColor);
    for (const SeatMark &mark : seatMarks(cell, table.seats)) {
        // Each mark is drawn around the origin after moving there and turning. The angle is in
        // radians and Qt wants degrees, so pi / 2 becomes 90. Without the save and restore the
        // turns would add up from mark to mark.
        painter.save();
        painter.translate(mark.centre);
        painter.rotate(mark.rotation * 180 / std::numbers::pi);
        painter.drawRoundedRect(QRectF(-mark.length / 2, -mark.thickness / 2, mark.length, mark.thickness),
                                mark.cornerRadius, mark.cornerRadius);
        painter.restore();
    }

    const QRectF circle = cell.adjusted(kCircleInset, kCircleInset, -kCircleInset, -kCircleInset);
    painter.setBrush(color);
    painter.drawEllipse(circle);
    // Laid over the circle but under the text, so the lines keep their full colour while pressed.
    if (static_cast<int>(index) == m_pressed) {
        painter.setBrush(withAlphaChannel(kOnColour, 40));
        painter.drawEllipse(circle);
    }

    std::optional<QString> badge;
    // openedAt is dereferenced without a check of its own, so this relies on tileShowsElapsed()
    // being true only for tables that have it.
    if (tileShowsElapsed(table))
        badge = elapsedBadgeText(*table.openedAt, m_hasNow ? m_now : DateTime());
    const QRectF box = circle.adjusted(kContentInset, kContentInset, -kContentInset, -kContentInset);
    const TileLines lines =
        layoutTile(table, m_currency, m_settleConfirming.count(table.id) > 0, badge, box);
    if (lines.noteLine >= 0) {
        // The note stands on a pill of the colour of a table being settled.
        const QRectF note = lines.lines[static_cast<std::size_t>(lines.noteLine)].rect;
        // A note 20 high gets 6 of padding on each side and fully rounded ends. The pill is drawn
        // before the lines, or it would cover its own text.
        const double pad = note.height() * 0.3;
        painter.setPen(Qt::NoPen);
        painter.setBrush(tableStatusColor(TableStatus::billing));
        painter.drawRoundedRect(note.adjusted(-pad, 0, pad, 0), note.height() / 2,
                                note.height() / 2);
    }
    // The shapes above were drawn without a pen, and text needs one.
    painter.setPen(kOnColour);
    for (const auto &line : lines.lines) {
        painter.setFont(line.font);
        QRectF textRect = line.rect;
        if (line.icon) {
            // Four fifths of the line's height, as measured in layoutTile(), with a tenth left
            // above and below. What remains to its right is then exactly the text's width.
            const QRectF icon(line.rect.left(), line.rect.top() + line.rect.height() * 0.1, line.rect.height() * 0.8,
                              line.rect.height() * 0.8);
            if (line.icon == 1)
                paintPersonIcon(painter, icon, kOnColour);
            else
                paintClockIcon(painter, icon, kOnColour);
            textRect.setLeft(icon.right());
        }
        painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, line.text);
    }
}

int FloorTableView::hitTest(const QPoint &viewportPos) const
{
    const QPointF content(viewportPos.x(), viewportPos.y() + verticalScrollBar()->value());
    for (std::size_t i = 0; i < m_tables.size(); ++i) {
        const QRectF circle =
            m_layout.cellRect(i).adjusted(kCircleInset, kCircleInset, -kCircleInset, -kCircleInset);
        const QPointF d = content - circle.center();
        // Only the circle counts: the corners of a cell and the seat marks outside the circle give
        // -1.
        if (std::hypot(d.x(), d.y()) <= circle.width() / 2)
            return static_cast<int>(i);
    }
    return -1;
}

void FloorTableView::mousePressEvent(QMouseEvent *event)
{
    m_pressed = hitTest(event->position().toPoint());
    if (m_pressed >= 0)
        requestRepaint(tileRect(static_cast<std::size_t>(m_pressed)));
}

void FloorTableView::mouseReleaseEvent(QMouseEvent *event)
{
    // Cleared before the handler runs, so the tile is no longer marked as pressed whatever the tap
    // leads to.
    const int pressed = std::exchange(m_pressed, -1);
    if (pressed < 0)
        return;
    requestRepaint(tileRect(static_cast<std::size_t>(pressed)));
    // Sliding off before letting go cancels the tap. The handler gets a reference into m_tables,
    // which is good only until the tables are replaced.
    if (hitTest(event->position().toPoint()) == pressed && m_onTap)
        m_onTap(m_tables[static_cast<std::size_t>(pressed)]);
}

} // namespace station
