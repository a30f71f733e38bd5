#pragma once

// A single-shot wait whose time passes on a clock. The timer only wakes it to read the clock,
// and is set again for what is left until the time has passed there: a clock a test drives may
// not have moved at all. On the system's clock it fires when the timer alone would have.

#include "station/core/Clock.h"

#include <chrono>
#include <functional>
#include <memory>

class QObject;
class QTimer;

namespace station {

// Replaces what the timer was set to do before. fire() runs while context lives (the timer's
// own life when it is null). A null clock is the system's.
void startOnClock(QTimer &timer, const QObject *context, std::shared_ptr<const Clock> clock,
                  std::chrono::milliseconds after, std::function<void()> fire);

} // namespace station
