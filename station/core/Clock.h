#pragma once

// Where the station reads the current time. Tests put a ManualClock in its place.

#include "station/core/DateTime.h"

#include <cstdint>
#include <memory>

#include <QByteArray>

namespace station {

class Clock
{
public:
    virtual ~Clock() = default;
    // The current time, local.
    virtual DateTime now() const = 0;
    DateTime nowUtc() const { return now().toUtc(); }
    // Milliseconds of a clock that only moves forward and never jumps when the wall clock is
    // set; readings of one boot of the machine compare across restarts of the station.
    virtual std::int64_t steadyMilliseconds() const = 0;
    // Names the machine's current boot; empty where the platform cannot tell.
    virtual QByteArray bootId() const = 0;
};

class SystemClock : public Clock
{
public:
    DateTime now() const override;
    std::int64_t steadyMilliseconds() const override;
    QByteArray bootId() const override;
};

class ManualClock : public Clock
{
public:
    explicit ManualClock(DateTime start) : m_now(start) {}
    DateTime now() const override { return m_now.toLocal(); }
    std::int64_t steadyMilliseconds() const override { return m_steadyMicros / 1000; }
    QByteArray bootId() const override { return m_bootId; }
    // Sets the wall clock only, as a person or a time service does: time goes on as it was.
    void set(DateTime t) { m_now = t; }
    // Time passes: the wall clock and the steady clock move together.
    void advanceMicroseconds(std::int64_t micros)
    {
        m_now = m_now.addMicroseconds(micros);
        m_steadyMicros += micros;
    }
    void advanceSeconds(std::int64_t seconds) { advanceMicroseconds(seconds * 1000000); }
    // The machine started again: a new boot whose steady clock starts from the given reading.
    void reboot(QByteArray bootId, std::int64_t steadyMilliseconds)
    {
        m_bootId = std::move(bootId);
        m_steadyMicros = steadyMilliseconds * 1000;
    }

private:
    DateTime m_now;
    std::int64_t m_steadyMicros = 3600LL * 1000000;
    QByteArray m_bootId = "manual-boot";
};

} // namespace station
