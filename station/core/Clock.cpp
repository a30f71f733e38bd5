#include "station/core/Clock.h"

#include <chrono>

namespace station {

DateTime SystemClock::now() const
{
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    return DateTime::fromMicrosecondsSinceEpoch(micros, false);
}

} // namespace station
