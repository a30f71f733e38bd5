#include "station/core/DateTime.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace station {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kMaxEpochSeconds = 100000000LL * 86400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int &year, int &month, int &day)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(y + (m <= 2));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

int daysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        return 29;
    return days[month - 1];
}

std::int64_t utcSeconds(int year, int month, int day, int hour, int minute, int second)
{
    // Carry month overflow into the year the way mktime would.
    std::int64_t y = year + floorDiv(month - 1, 12);
    int m = static_cast<int>(month - 1 - floorDiv(month - 1, 12) * 12) + 1;
    return (daysFromCivil(y, static_cast<unsigned>(m), 1) + day - 1) * 86400 + hour * 3600 + minute * 60 + second;
}

std::int64_t mktimeSeconds(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

// The zone's offset is the same all day on nearly every day of the year, so asking the C
// library once per day and keeping the answer saves its zone look-up (and, for localtime_r, its
// lock) on every call. A day whose offset changes, or that the probe cannot vouch for, is kept
// as unknown and its callers go on asking the C library. Like the C library once TZ is set, the
// offsets are kept for the run; a change of TZ starts afresh.
class DayOffsetCache
{
public:
    using Probe = std::optional<std::int64_t> (*)(std::int64_t dayIndex);

    explicit DayOffsetCache(Probe probe) : m_probe(probe) {}

    std::optional<std::int64_t> offsetOfDay(std::int64_t dayIndex)
    {
        refreshZone();
        Entry &e = m_entries[static_cast<std::size_t>(dayIndex & (kEntries - 1))];
        if (!e.known || e.day != dayIndex) {
            e.known = true;
            e.day = dayIndex;
            e.offset = m_probe(dayIndex);
        }
        return e.offset;
    }

private:
    static constexpr std::size_t kEntries = 64;
    struct Entry
    {
        bool known = false;
        std::int64_t day = 0;
        std::optional<std::int64_t> offset;
    };

    void refreshZone()
    {
        const char *tz = std::getenv("TZ");
        const bool set = tz != nullptr;
        if (set == m_tzSet && (!set || m_tz == tz))
            return;
        m_tzSet = set;
        m_tz = set ? tz : "";
        m_entries = {};
    }

    Probe m_probe;
    std::array<Entry, kEntries> m_entries{};
    bool m_tzSet = false;
    std::string m_tz;
};

bool localFields(std::int64_t seconds, std::tm &tm)
{
    std::time_t s = static_cast<std::time_t>(seconds);
    return localtime_r(&s, &tm) != nullptr;
}

// The offset of a local (wall-clock) day, found with mktime at its first and last second. mktime
// was the largest cost of reading the open orders back; a day on which the offset changes keeps
// going through it, since it alone knows how to place a time in an hour skipped or repeated.
std::optional<std::int64_t> probeLocalDay(std::int64_t dayIndex)
{
    int y = 0, m = 0, d = 0;
    civilFromDays(dayIndex, y, m, d);
    const std::int64_t first = mktimeSeconds(y, m, d, 0, 0, 0);
    const std::int64_t last = mktimeSeconds(y, m, d, 23, 59, 59);
    const std::int64_t firstWall = dayIndex * 86400;
    const std::int64_t lastWall = firstWall + 86399;
    // -1 is also mktime's failure; such a day is left to mktime.
    if (first == -1 || last == -1)
        return std::nullopt;
    const std::int64_t offset = firstWall - first;
    if (lastWall - last != offset)
        return std::nullopt;
    // A change of offset near either midnight can still reach into the day (an hour that is
    // skipped or repeated): the offset must hold for three hours before and after it too.
    std::tm before{}, after{};
    if (!localFields(first - 3 * 3600, before) || !localFields(last + 3 * 3600, after) ||
        before.tm_gmtoff != offset || after.tm_gmtoff != offset)
        return std::nullopt;
    return offset;
}

// The fields the offset gives match what localtime_r says at that instant.
bool agrees(std::int64_t seconds, std::int64_t offset, const std::tm &tm)
{
    const std::int64_t wall = seconds + offset;
    const std::int64_t days = floorDiv(wall, 86400);
    const std::int64_t rest = wall - days * 86400;
    int y = 0, m = 0, d = 0;
    civilFromDays(days, y, m, d);
    return tm.tm_year + 1900 == y && tm.tm_mon + 1 == m && tm.tm_mday == d && tm.tm_hour == rest / 3600 &&
           tm.tm_min == rest / 60 % 60 && tm.tm_sec == rest % 60;
}

// The offset of a UTC day, for showing instants as local wall-clock time: kept where it holds
// from three hours before the day to three hours after it, and where the fields it gives match
// localtime_r's at both ends (a zone with leap seconds does not).
std::optional<std::int64_t> probeUtcDay(std::int64_t dayIndex)
{
    const std::int64_t first = dayIndex * 86400;
    const std::int64_t last = first + 86399;
    std::tm atFirst{}, atLast{}, before{}, after{};
    if (!localFields(first, atFirst) || !localFields(last, atLast) || !localFields(first - 3 * 3600, before) ||
        !localFields(last + 3 * 3600, after))
        return std::nullopt;
    const std::int64_t offset = atFirst.tm_gmtoff;
    if (atLast.tm_gmtoff != offset || before.tm_gmtoff != offset || after.tm_gmtoff != offset)
        return std::nullopt;
    if (!agrees(first, offset, atFirst) || !agrees(last, offset, atLast))
        return std::nullopt;
    return offset;
}

// The local offset at the instant, or none where only localtime_r can tell.
std::optional<std::int64_t> utcOffsetAt(std::int64_t seconds)
{
    thread_local DayOffsetCache offsets(probeUtcDay);
    return offsets.offsetOfDay(floorDiv(seconds, 86400));
}

std::int64_t localSeconds(int year, int month, int day, int hour, int minute, int second)
{
    thread_local DayOffsetCache offsets(probeLocalDay);
    const std::int64_t wall = utcSeconds(year, month, day, hour, minute, second);
    if (const std::optional<std::int64_t> offset = offsets.offsetOfDay(floorDiv(wall, 86400)))
        return wall - *offset;
    return mktimeSeconds(year, month, day, hour, minute, second);
}

void pad(std::string &out, long long value, int width)
{
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value < 0 ? -value : value);
    (void)ec;
    if (value < 0)
        out.push_back('-');
    for (int n = static_cast<int>(end - buf); n < width; ++n)
        out.push_back('0');
    out.append(buf, end);
}

} // namespace

DateTime DateTime::fromMicrosecondsSinceEpoch(std::int64_t micros, bool isUtc)
{
    DateTime t;
    t.m_micros = micros;
    t.m_utc = isUtc;
    return t;
}

DateTime DateTime::fromMillisecondsSinceEpoch(std::int64_t millis, bool isUtc)
{
    return fromMicrosecondsSinceEpoch(millis * 1000, isUtc);
}

DateTime DateTime::local(int year, int month, int day, int hour, int minute, int second, int millisecond,
                         int microsecond)
{
    std::int64_t s = localSeconds(year, month, day, hour, minute, second);
    return fromMicrosecondsSinceEpoch(s * kMicrosPerSecond + millisecond * 1000LL + microsecond, false);
}

DateTime DateTime::utc(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       int microsecond)
{
    std::int64_t s = utcSeconds(year, month, day, hour, minute, second);
    return fromMicrosecondsSinceEpoch(s * kMicrosPerSecond + millisecond * 1000LL + microsecond, true);
}

std::int64_t DateTime::millisecondsSinceEpoch() const
{
    return floorDiv(m_micros, 1000);
}

std::int64_t DateTime::secondsSinceEpoch() const
{
    return floorDiv(m_micros, kMicrosPerSecond);
}

int DateTime::utcOffsetSeconds() const
{
    if (m_utc)
        return 0;
    std::time_t s = static_cast<std::time_t>(secondsSinceEpoch());
    std::tm tm{};
    localtime_r(&s, &tm);
    return static_cast<int>(tm.tm_gmtoff);
}

DateTime::Fields DateTime::fields() const
{
    Fields f;
    std::int64_t seconds = secondsSinceEpoch();
    int subMicros = static_cast<int>(m_micros - seconds * kMicrosPerSecond);
    f.millisecond = subMicros / 1000;
    f.microsecond = subMicros % 1000;
    std::optional<std::int64_t> offset;
    if (!m_utc)
        offset = utcOffsetAt(seconds);
    if (m_utc || offset) {
        const std::int64_t wall = seconds + offset.value_or(0);
        std::int64_t days = floorDiv(wall, 86400);
        std::int64_t rest = wall - days * 86400;
        civilFromDays(days, f.year, f.month, f.day);
        f.hour = static_cast<int>(rest / 3600);
        f.minute = static_cast<int>(rest / 60 % 60);
        f.second = static_cast<int>(rest % 60);
        return f;
    }
    std::time_t s = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&s, &tm);
    f.year = tm.tm_year + 1900;
    f.month = tm.tm_mon + 1;
    f.day = tm.tm_mday;
    f.hour = tm.tm_hour;
    f.minute = tm.tm_min;
    f.second = tm.tm_sec;
    return f;
}

std::string DateTime::toIsoText() const
{
    Fields f = fields();
    std::string out;
    out.reserve(32);
    // Years outside 0..9999 take a sign and six digits, the form the parser reads back.
    if (f.year < 0 || f.year > 9999) {
        out.push_back(f.year < 0 ? '-' : '+');
        pad(out, f.year < 0 ? -static_cast<long long>(f.year) : f.year, 6);
    } else {
        pad(out, f.year, 4);
    }
    out.push_back('-');
    pad(out, f.month, 2);
    out.push_back('-');
    pad(out, f.day, 2);
    out.push_back('T');
    pad(out, f.hour, 2);
    out.push_back(':');
    pad(out, f.minute, 2);
    out.push_back(':');
    pad(out, f.second, 2);
    out.push_back('.');
    pad(out, f.millisecond, 3);
    if (f.microsecond != 0)
        pad(out, f.microsecond, 3);
    if (m_utc)
        out.push_back('Z');
    return out;
}

namespace {

class Scanner
{
public:
    explicit Scanner(std::string_view s) : m_s(s) {}
    bool atEnd() const { return m_pos >= m_s.size(); }
    char peek() const { return atEnd() ? '\0' : m_s[m_pos]; }
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    // Exactly n digits.
    bool digits(int n, int &value)
    {
        if (m_pos + static_cast<size_t>(n) > m_s.size())
            return false;
        int v = 0;
        for (int i = 0; i < n; ++i) {
            char c = m_s[m_pos + i];
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
        }
        m_pos += n;
        value = v;
        return true;
    }
    size_t digitRun() const
    {
        size_t n = 0;
        while (m_pos + n < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[m_pos + n])))
            ++n;
        return n;
    }
    std::string_view rest(size_t n) const { return m_s.substr(m_pos, n); }
    void skip(size_t n) { m_pos += n; }

private:
    std::string_view m_s;
    size_t m_pos = 0;
};

} // namespace

std::optional<DateTime> tryParseDateTime(std::string_view text)
{
    Scanner in(text);
    int sign = 1;
    if (in.take('-'))
        sign = -1;
    else
        in.take('+');
    int year = 0, month = 0, day = 0;
    size_t yearDigits = in.digitRun();
    if (yearDigits == 8 && sign == 1) {
        // Basic form without separators: YYYYMMDD.
        if (!in.digits(4, year) || !in.digits(2, month) || !in.digits(2, day))
            return std::nullopt;
    } else {
        if (yearDigits < 4 || yearDigits > 6)
            return std::nullopt;
        if (!in.digits(static_cast<int>(yearDigits), year))
            return std::nullopt;
        year *= sign;
        bool dashed = in.take('-');
        if (!in.digits(2, month))
            return std::nullopt;
        if (dashed && !in.take('-'))
            return std::nullopt;
        if (!in.digits(2, day))
            return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return std::nullopt;

    int hour = 0, minute = 0, second = 0;
    std::int64_t fractionMicros = 0;
    bool hasZone = false;
    int zoneOffsetSeconds = 0;
    if (in.take('T') || in.take(' ')) {
        if (!in.digits(2, hour))
            return std::nullopt;
        bool colon = in.take(':');
        if (colon || in.digitRun() >= 2) {
            if (!in.digits(2, minute))
                return std::nullopt;
            bool colon2 = in.take(':');
            if (colon2 || in.digitRun() >= 2) {
                if (!in.digits(2, second))
                    return std::nullopt;
                if (in.take('.') || in.take(',')) {
                    size_t n = in.digitRun();
                    if (n == 0)
                        return std::nullopt;
                    std::string_view frac = in.rest(n);
                    std::int64_t micros = 0;
                    for (size_t i = 0; i < 6; ++i)
                        micros = micros * 10 + (i < frac.size() ? frac[i] - '0' : 0);
                    fractionMicros = micros;
                    in.skip(n);
                }
            } else if (colon2) {
                return std::nullopt;
            }
        } else if (colon) {
            return std::nullopt;
        }
        if (in.take(' ') && in.atEnd())
            return std::nullopt;
        if (in.take('Z') || in.take('z')) {
            hasZone = true;
        } else if (in.peek() == '+' || in.peek() == '-') {
            int zsign = in.peek() == '-' ? -1 : 1;
            in.skip(1);
            int zh = 0, zm = 0;
            if (!in.digits(2, zh))
                return std::nullopt;
            in.take(':');
            if (in.digitRun() >= 2 && !in.digits(2, zm))
                return std::nullopt;
            if (zh > 23 || zm > 59)
                return std::nullopt;
            hasZone = true;
            zoneOffsetSeconds = zsign * (zh * 3600 + zm * 60);
        }
    }
    if (!in.atEnd())
        return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    // Six-digit years reach beyond what microseconds in 64 bits can hold; like the platform's
    // own date-time, only 100,000,000 days either side of the epoch are in range.
    std::int64_t s = hasZone ? utcSeconds(year, month, day, hour, minute, second) - zoneOffsetSeconds
                             : localSeconds(year, month, day, hour, minute, second);
    if (s > kMaxEpochSeconds || s < -kMaxEpochSeconds)
        return std::nullopt;
    return DateTime::fromMicrosecondsSinceEpoch(s * kMicrosPerSecond + fractionMicros, hasZone);
}

} // namespace station
