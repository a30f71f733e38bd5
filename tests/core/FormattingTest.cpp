/*
 * Checks the text forms of money and of date-times, and the conversion between instants and local
 * wall-clock time. The first tests compare fixed values with fixed texts under Madrid time, which
 * a global test environment sets for the run. The last two switch zones themselves and use the C
 * library's mktime and localtime_r as the reference, so the expected values follow the system's
 * zone data. The time zone is state of the whole process, so every switch is held in a scope
 * object.
 */
#include "station/core/DateTime.h"
#include "station/core/Formatting.h"
#include "tests/support/TimeZoneScope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

using namespace station;
using namespace station::test;

namespace {

// Local-time cases are written for Madrid, whatever zone the program was started in.
class MadridTime : public ::testing::Environment
{
public:
    // The optional delays the zone switch until the run starts; constructing the environment
    // object changes nothing yet.
    void SetUp() override { m_zone.emplace("Europe/Madrid"); }
    void TearDown() override { m_zone.reset(); }

private:
    std::optional<TimeZoneScope> m_zone;
};
// Registration happens while globals are initialized, before RUN_ALL_TESTS. GoogleTest takes
// ownership of the object, so it must not be deleted here. The zone applies to all tests of the
// program, not just to this file's.
[[maybe_unused]] ::testing::Environment *const s_madrid =
    ::testing::AddGlobalTestEnvironment(new MadridTime);

} // namespace

TEST(FormattingTest, CentsAndMoney)
{
    struct Case
    {
        std::int64_t cents;
        const char *separator;
        const char *text;
    };
    // For -5 the whole part is 0, which has no sign of its own, so the minus must be written
    // separately. The smallest 64-bit value has no positive counterpart, so simply negating it
    // would overflow. Thousands are not grouped.
    for (Case c :
         {Case{345, ",", "3,45"}, Case{-5, ",", "-0,05"}, Case{0, ".", "0.00"},
          Case{7, ".", "0.07"}, Case{-100, ",", "-1,00"}, Case{100000000, ",", "1000000,00"},
          Case{std::numeric_limits<std::int64_t>::max(), ",", "92233720368547758,07"},
          Case{std::numeric_limits<std::int64_t>::min(), ",", "-92233720368547758,08"}}) {
        EXPECT_EQ(formatCents(c.cents, c.separator), c.text) << c.cents;
    }
    const CurrencyFormat euro;
    EXPECT_EQ(formatMoney(euro, 345), "3,45 €");
    EXPECT_EQ(formatMoney(euro, 0), "0,00 €");
    EXPECT_EQ(formatMoney(euro, -100), "-1,00 €");
    EXPECT_EQ(formatMoney(euro, 100000000), "1000000,00 €");
}

TEST(FormattingTest, HourMinuteAndLocalTimestamp)
{
    EXPECT_EQ(formatHourMinute(DateTime::local(2024, 3, 7, 0, 0)), "00:00");
    EXPECT_EQ(formatHourMinute(DateTime::local(2024, 3, 7, 9, 5, 59)), "09:05");
    EXPECT_EQ(formatLocalTimestamp(DateTime::local(2025, 1, 5, 7, 8, 9, 123)),
              "2025-01-05T07:08:09");
    // The fraction is cut off, not rounded: rounding up would carry this time into the year 2025.
    EXPECT_EQ(formatLocalTimestamp(DateTime::local(2024, 12, 31, 23, 59, 59, 999, 999)),
              "2024-12-31T23:59:59");
}

TEST(FormattingTest, DateTimeTextRoundTripKeepsMicrosecondsAndTheZone)
{
    struct Case
    {
        DateTime time;
        const char *text;
    };
    // The fraction has three digits when the microseconds are zero and six otherwise, so 789 ms
    // and 12 µs give .789012. Only UTC times end in Z. The 1969 row is one microsecond before the
    // epoch, where division that rounds towards zero would give wrong fields. A year above 9999
    // gets a sign and six digits.
    for (Case c :
         {Case{DateTime::local(2025, 3, 1, 12, 34, 56, 789, 12), "2025-03-01T12:34:56.789012"},
          Case{DateTime::utc(2025, 3, 1, 11, 34, 56, 789, 12), "2025-03-01T11:34:56.789012Z"},
          Case{DateTime::local(2025, 3, 1, 12, 34, 56, 789), "2025-03-01T12:34:56.789"},
          Case{DateTime::local(2025, 7, 1, 0, 0, 0, 0, 1), "2025-07-01T00:00:00.000001"},
          Case{DateTime::utc(1969, 12, 31, 23, 59, 59, 999, 999), "1969-12-31T23:59:59.999999Z"},
          Case{DateTime::utc(10000, 1, 1), "+010000-01-01T00:00:00.000Z"}}) {
        EXPECT_EQ(c.time.toIsoText(), c.text);
        std::optional<DateTime> back = tryParseDateTime(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(*back, c.time) << c.text;
        EXPECT_EQ(back->isUtc(), c.time.isUtc()) << c.text;
    }
    // The UTC text and the local text above name the same instant in Madrid (UTC+1 in March).
    EXPECT_TRUE(tryParseDateTime("2025-03-01T11:34:56.789012Z")
                    ->isAtSameMomentAs(*tryParseDateTime("2025-03-01T12:34:56.789012")));
}

TEST(FormattingTest, TryParseDateTimeAcceptsIsoFormsAndRefusesTheRest)
{
    struct Case
    {
        const char *text;
        // Rows that give only a text leave this false and so expect a refusal.
        bool parses;
        std::int64_t utcMicros = 0; // checked when it parses
    };
    // 2024-03-07T18:04:09 in Madrid is 17:04:09 UTC.
    const std::int64_t evening = DateTime::utc(2024, 3, 7, 17, 4, 9).microsecondsSinceEpoch();
    // An offset is subtracted: 19:34:09+02:30 is 17:04:09 UTC. Digits past the sixth are dropped,
    // so .1234567 adds 123456 µs. Without seconds the time is nine seconds before the evening
    // value, and a bare date means local midnight, 23:00 UTC the day before. Days that do not
    // exist are refused and not rolled over, so 2024-02-30 does not become 1 March.
    const std::vector<Case> cases = {
        {"2024-03-07T18:04:09", true, evening},
        {"2024-03-07 18:04:09", true, evening},
        {"2024-03-07T18:04:09.5", true, evening + 500000},
        {"2024-03-07T18:04:09,25", true, evening + 250000},
        {"2024-03-07T18:04:09.1234567", true, evening + 123456},
        {"2024-03-07T17:04:09Z", true, evening},
        {"2024-03-07T19:34:09+02:30", true, evening},
        {"2024-03-07T17:04:09 Z", true, evening},
        {"20240307T180409", true, evening},
        {"2024-03-07T18:04", true, evening - 9 * 1000000LL},
        {"2024-03-07", true, DateTime::utc(2024, 3, 6, 23).microsecondsSinceEpoch()},
        {"+275759-01-01T00:00:00Z", true, DateTime::utc(275759, 1, 1).microsecondsSinceEpoch()},
        {""},
        {"2024-13-45"},
        {"2024-02-30"},
        {"2023-02-29"},
        {"2024-03-07T24:00:00"},
        {"2024-03-07T18:60"},
        {"2024-03-07T"},
        {"2024-03-07T18:04:09Zjunk"},
        {"2024-03-07T18:04:09."},
        {"24-03-07"},
        {"today"},
        {"+999999-12-31T23:59:59Z"}, // beyond the range of a date-time
        {"-999999-01-01"},
    };
    for (const Case &c : cases) {
        std::optional<DateTime> parsed = tryParseDateTime(c.text);
        EXPECT_EQ(parsed.has_value(), c.parses) << '"' << c.text << '"';
        if (parsed && c.parses) {
            EXPECT_EQ(parsed->microsecondsSinceEpoch(), c.utcMicros) << c.text;
        }
    }
    EXPECT_EQ(tryParseDateTime("2024-02-29")->day(), 29);
}

// Local wall-clock texts read back as mktime places them, on ordinary days and on the days the
// offset changes (the skipped and the repeated hour, a change at midnight, a half-hour change),
// in zones switched while the program runs.
TEST(FormattingTest, LocalTextsReadBackAsMktimePlacesThem)
{
    struct Zone
    {
        const char *tz;
        int year, month, firstDay, days;
    };
    // The day ranges surround the changes: Madrid moves on 30 March and 26 October 2025, Santiago
    // around midnight, Lord Howe by half an hour. The years 1901 and 2300 lie outside what 32-bit
    // seconds can hold.
    const Zone zones[] = {
        {"Europe/Madrid", 2025, 3, 29, 3},     {"Europe/Madrid", 2025, 10, 25, 3},
        {"America/Santiago", 2024, 9, 7, 2},   {"America/Santiago", 2025, 4, 5, 2},
        {"Australia/Lord_Howe", 2025, 4, 5, 2}, {"UTC", 2025, 1, 1, 1},
        {"Europe/Madrid", 1901, 6, 1, 1},       {"Europe/Madrid", 2300, 7, 1, 1},
    };
    for (const Zone &zone : zones) {
        const TimeZoneScope scope(zone.tz);
        for (int day = zone.firstDay; day < zone.firstDay + zone.days; ++day) {
            for (int minute = 0; minute < 24 * 60; minute += 10) {
                char text[40];
                std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:07.5", zone.year,
                              zone.month, day, minute / 60, minute % 60);
                std::tm tm{};
                tm.tm_year = zone.year - 1900;
                tm.tm_mon = zone.month - 1;
                tm.tm_mday = day;
                tm.tm_hour = minute / 60;
                tm.tm_min = minute % 60;
                tm.tm_sec = 7;
                // A negative value leaves it to mktime to decide whether summer time applies; 0 or
                // 1 would impose an answer.
                tm.tm_isdst = -1;
                const std::int64_t expected = std::mktime(&tm);
                std::optional<DateTime> parsed = tryParseDateTime(text);
                ASSERT_TRUE(parsed) << zone.tz << " " << text;
                EXPECT_EQ(parsed->microsecondsSinceEpoch(), expected * 1000000 + 500000)
                    << zone.tz << " " << text;
            }
        }
    }
    // One hour is Madrid's winter offset, so this also needs the loop's last scope to have put the
    // earlier zone back.
    EXPECT_EQ(tryParseDateTime("2025-03-01T12:00:00")->utcOffsetSeconds(), 3600);
}

// Instants show the wall clock localtime_r gives them, on ordinary days, on the days the offset
// changes (either way, at midnight, by half an hour), far from today, and in a zone with leap
// seconds, with the zone switched while the program runs.
TEST(FormattingTest, LocalFieldsAreWhatLocaltimeSays)
{
    struct Zone
    {
        const char *tz;
        int year, month, firstDay, days;
    };
    const Zone zones[] = {
        {"Europe/Madrid", 2025, 3, 29, 3},      {"Europe/Madrid", 2025, 10, 25, 3},
        {"America/Santiago", 2024, 9, 7, 2},    {"America/Santiago", 2025, 4, 5, 2},
        {"Australia/Lord_Howe", 2025, 4, 5, 2}, {"UTC", 2025, 1, 1, 1},
        {"Europe/Madrid", 1901, 6, 1, 1},       {"Europe/Madrid", 2300, 7, 1, 1},
        {"right/Europe/Madrid", 2025, 6, 1, 1},
    };
    for (const Zone &zone : zones) {
        const TimeZoneScope scope(zone.tz);
        // Starts a day before the first date in UTC, and the loop runs a day past the last one, so
        // the whole local days are covered whatever the zone's offset.
        const std::int64_t start =
            DateTime::utc(zone.year, zone.month, zone.firstDay).secondsSinceEpoch() - 86400;
        // Steps of under seven minutes land several times in even a half-hour change, and since
        // 397 is no multiple of 60 the seconds vary too.
        for (std::int64_t s = start; s < start + (zone.days + 2) * 86400; s += 397) {
            const std::time_t t = static_cast<std::time_t>(s);
            std::tm tm{};
            ASSERT_TRUE(localtime_r(&t, &tm));
            const DateTime::Fields f =
                DateTime::fromMicrosecondsSinceEpoch(s * 1000000 + 250, false).fields();
            // Comparing whole texts makes a failure show both complete times instead of one
            // differing field.
            const auto shown = [](int y, int mo, int d, int h, int mi, int se) {
                char text[40];
                std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi,
                              se);
                return std::string(text);
            };
            EXPECT_EQ(shown(f.year, f.month, f.day, f.hour, f.minute, f.second),
                      shown(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                            tm.tm_sec))
                << zone.tz << " at " << s;
            EXPECT_EQ(f.microsecond, 250);
        }
    }
}
