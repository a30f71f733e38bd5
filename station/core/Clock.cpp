#include "station/core/Clock.h"

#include <QSysInfo>

#include <chrono>

namespace station {

DateTime SystemClock::now() const
{
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    return DateTime::fromMicrosecondsSinceEpoch(micros, false);
}

std::int64_t SystemClock::steadyMilliseconds() const
{
    // CLOCK_MONOTONIC on Linux and the performance counter on Windows: both count from the
    // machine's boot, so readings of two runs of the station in one boot compare.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QByteArray SystemClock::bootId() const
{
    return QSysInfo::bootUniqueId();
}

} // namespace station
