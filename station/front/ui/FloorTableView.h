#pragma once

// The tables of one area as one painted, scrolling grid of circular tiles. A new floor value
// repaints only the tiles whose table changed; a status change fades the colour over 200 ms;
// a clock tick repaints only the elapsed-time badges.

#include "station/core/DateTime.h"
#include "station/core/Formatting.h"
#include "station/core/StoreData.h"
#include "station/front/FloorTileModel.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QElapsedTimer>
#include <QRegion>
#include <QTimer>

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace station {

class FloorTableView : public QAbstractScrollArea
{
public:
    // A line of text on a tile as it is painted: the font it is drawn in and its place, the icon
    // in front of it (0 none, 1 person, 2 clock) included.
    struct TileLine
    {
        QString text;
        QFont font;
        int icon = 0;
        QRectF rect;
    };

    explicit FloorTableView(QWidget *parent = nullptr);

    // A new area starts a fresh grid scrolled to the top.
    void setArea(const QString &areaId, std::vector<FloorTable> tables);
    void setTables(std::vector<FloorTable> tables);
    void setNow(const DateTime &now);
    void setCurrencyFormat(CurrencyFormat format) { m_currency = std::move(format); }
    void setTapHandler(std::function<void(const FloorTable &)> handler) { m_onTap = std::move(handler); }
    // The tables whose settle is still being confirmed with the host; their tiles say so.
    void setSettleConfirming(std::set<QString> tableIds);

    const std::vector<FloorTable> &tables() const { return m_tables; }
    const QString &areaId() const { return m_areaId; }
    // The tile's cell in viewport coordinates.
    QRect tileRect(std::size_t index) const;
    QRect badgeRect(std::size_t index) const;
    // The tile's circle and its lines of text as they are painted, in viewport coordinates.
    QRectF tileCircle(std::size_t index) const;
    std::vector<TileLine> tileLines(std::size_t index) const;
    // What the tile stands for, as a person is told it: "<name>，<status>".
    QString tileLabel(std::size_t index) const;
    // What was asked to repaint since the last call, in viewport coordinates.
    QRegion takeRequestedRegion();
    bool isAnimating() const { return !m_fades.empty(); }

    // Paints the tiles that meet the rectangle (content coordinates) with this painter.
    void paintTiles(QPainter &painter, const QRect &contentRect);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Fade
    {
        QColor from;
        qint64 startedMs = 0;
    };

    void relayout();
    void requestRepaint(const QRect &viewportRect);
    void requestFull();
    void tickFades();
    QColor tileColor(std::size_t index) const;
    int hitTest(const QPoint &viewportPos) const;
    void paintTile(QPainter &painter, std::size_t index);

    QString m_areaId;
    std::vector<FloorTable> m_tables;
    FloorGridLayout m_layout;
    CurrencyFormat m_currency;
    DateTime m_now;
    bool m_hasNow = false;
    std::function<void(const FloorTable &)> m_onTap;
    std::set<QString> m_settleConfirming;
    std::map<QString, Fade> m_fades;
    QElapsedTimer m_clock;
    QTimer m_fadeTimer;
    QRegion m_requested;
    int m_pressed = -1;
};

} // namespace station
