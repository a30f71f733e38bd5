#pragma once

// The bar along the bottom of the floor: per status a colour square and the count of the
// current area's tables in it, and the hint at the right.

#include <QWidget>

#include <array>
#include <cstdint>

class QLabel;

namespace station {

class TableStatusLegend : public QWidget
{
public:
    explicit TableStatusLegend(QWidget *parent = nullptr);
    void setCounts(const std::array<std::int64_t, 4> &counts);
    QString entryText(int statusIndex) const;

private:
    std::array<QLabel *, 4> m_labels{};
};

} // namespace station
