/*
 * Waits by setting a QTimer again until the given clock itself reaches a due reading that is fixed
 * when the wait starts.
 */
#include "station/core/ClockTimer.h"

#include <algorithm>

#include <QTimer>

namespace station {

void startOnClock(QTimer &timer, const QObject *context, std::shared_ptr<const Clock> clock,
                  std::chrono::milliseconds after, std::function<void()> fire)
{
    if (!clock)
        clock = std::make_shared<SystemClock>();
    const std::int64_t due = clock->steadyMilliseconds() + after.count();
    // Without this, the handler of an earlier call would run as well.
    QObject::disconnect(&timer, &QTimer::timeout, nullptr, nullptr);
    timer.setSingleShot(true);
    QTimer *self = &timer;
    QObject::connect(
        &timer, &QTimer::timeout, context ? context : &timer,
        [self, clock, after, due, fire = std::move(fire)] {
            const std::int64_t left = due - clock->steadyMilliseconds();
            if (left > 0) {
                // With after at 500 and a clock that has moved 200, the next wait is 300 ms; it is
                // never longer than after.
                self->start(std::chrono::milliseconds(std::min<std::int64_t>(left, after.count())));
                return;
            }
            fire();
        });
    timer.start(after);
}

} // namespace station
