#pragma once

// The 64-pixel bar over every working page: brand, floor totals strip when given, the staff
// chip while someone is logged in, the clock, and the window's caption. Where the bar is too
// narrow for all of it, the brand shows its mark alone.

#include "station/core/Providers.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace station {

class BrandHeader;
class StaffChip;
class TopBarDivider;
class WindowController;

class StationTopBar : public QWidget
{
    Q_OBJECT

public:
    StationTopBar(ProviderContainer &container, WindowController *window, std::function<void()> onStaffConfirm,
                  QWidget *parent = nullptr);

    // Shows the strip (owned by the bar from then on) or removes it with none.
    void setFloorStrip(QWidget *strip);
    QWidget *floorStrip() const { return m_floorStrip; }
    StaffChip *staffChip() const { return m_staffChip; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshStaff();
    void fitBrand();

    ProviderContainer &m_container;
    QHBoxLayout *m_row;
    QWidget *m_rowHost = nullptr;
    BrandHeader *m_brand;
    QPointer<QWidget> m_floorStrip;
    TopBarDivider *m_floorDivider;
    StaffChip *m_staffChip;
    TopBarDivider *m_staffDivider;
    Subscription m_session;
};

} // namespace station
