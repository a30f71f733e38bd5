#pragma once

// Where the station reads the current time. Tests put a ManualClock in its place.

#include "station/core/DateTime.h"

#include <memory>

namespace station {

class Clock
{
public:
    virtual ~Clock() = default;
    // The current time, local.
    virtual DateTime now() const = 0;
    DateTime nowUtc() const { return now().toUtc(); }
};

class SystemClock : public Clock
{
public:
    DateTime now() const override;
};

class ManualClock : public Clock
{
public:
    explicit ManualClock(DateTime start) : m_now(start) {}
    DateTime now() const override { return m_now.toLocal(); }
    void set(DateTime t) { m_now = t; }
    void advanceMicroseconds(std::int64_t micros) { m_now = m_now.addMicroseconds(micros); }
    void advanceSeconds(std::int64_t seconds) { m_now = m_now.addSeconds(seconds); }

private:
    DateTime m_now;
};

} // namespace station
