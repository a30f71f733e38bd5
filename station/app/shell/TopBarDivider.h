#pragma once

#include <QWidget>

namespace station {

// A 1 × 24 separator with 16 pixels of space on each side.
class TopBarDivider : public QWidget
{
    Q_OBJECT

public:
    explicit TopBarDivider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace station
