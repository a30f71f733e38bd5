#pragma once

// A point in time with microseconds, shown either in local time or in UTC.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace station {

class DateTime
{
public:
    DateTime() = default;

    static DateTime fromMicrosecondsSinceEpoch(std::int64_t micros, bool isUtc = false);
    static DateTime fromMillisecondsSinceEpoch(std::int64_t millis, bool isUtc = false);
    // A local wall-clock time; fields out of range are carried over as mktime does.
    static DateTime local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                          int millisecond = 0, int microsecond = 0);
    static DateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                        int millisecond = 0, int microsecond = 0);

    std::int64_t microsecondsSinceEpoch() const { return m_micros; }
    std::int64_t millisecondsSinceEpoch() const;
    std::int64_t secondsSinceEpoch() const;
    bool isUtc() const { return m_utc; }

    DateTime toUtc() const { return fromMicrosecondsSinceEpoch(m_micros, true); }
    DateTime toLocal() const { return fromMicrosecondsSinceEpoch(m_micros, false); }
    DateTime addMicroseconds(std::int64_t micros) const { return fromMicrosecondsSinceEpoch(m_micros + micros, m_utc); }
    DateTime addSeconds(std::int64_t seconds) const { return addMicroseconds(seconds * 1000000); }

    // Fields in this time's own zone (local or UTC).
    int year() const { return fields().year; }
    int month() const { return fields().month; }
    int day() const { return fields().day; }
    int hour() const { return fields().hour; }
    int minute() const { return fields().minute; }
    int second() const { return fields().second; }
    int millisecond() const { return fields().millisecond; }
    int microsecond() const { return fields().microsecond; }
    // Offset of local time from UTC at this instant, in seconds (0 for UTC times).
    int utcOffsetSeconds() const;

    // Extended ISO 8601: 2025-03-01T12:34:56.789012, "Z" only for UTC, microseconds only when set.
    std::string toIsoText() const;

    bool isAtSameMomentAs(const DateTime &other) const { return m_micros == other.m_micros; }
    bool operator==(const DateTime &other) const = default;
    std::strong_ordering operator<=>(const DateTime &other) const { return m_micros <=> other.m_micros; }

    struct Fields
    {
        int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0, microsecond = 0;
    };
    Fields fields() const;

private:
    std::int64_t m_micros = 0;
    bool m_utc = false;
};

// Reads an ISO 8601 date-time (date alone, or with "T" or a blank and a time, fractions up to
// microseconds, an optional zone). A text with a zone reads as UTC, one without as local time.
// Malformed or out-of-range texts give none.
std::optional<DateTime> tryParseDateTime(std::string_view text);

} // namespace station
