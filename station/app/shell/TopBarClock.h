#pragma once

// The hour and minute of the station's clock, refreshed whenever the clock ticks.

#include "station/core/Providers.h"

#include <QLabel>

namespace station {

class TopBarClock : public QLabel
{
    Q_OBJECT

public:
    explicit TopBarClock(ProviderContainer &container, QWidget *parent = nullptr);

private:
    void refresh();
    ProviderContainer &m_container;
    Subscription m_clock;
};

} // namespace station
