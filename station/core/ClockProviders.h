#pragma once

#include "station/core/Clock.h"
#include "station/core/Formatting.h"
#include "station/core/Providers.h"

#include <memory>

#include <QTimer>

namespace station {

// Where every part of the station reads the time; tests override it with a ManualClock.
extern const Provider<std::shared_ptr<Clock>> clockSourceProvider;

extern const Provider<CurrencyFormat> currencyFormatProvider;

// The current local time for screens, refreshed every 30 seconds (taken afresh at each tick).
class ClockNotifier : public Notifier<DateTime>
{
public:
    explicit ClockNotifier(Ref &ref);
    void tick();

private:
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<QTimer> m_timer;
};

extern const NotifierProvider<ClockNotifier> clockProvider;

} // namespace station
