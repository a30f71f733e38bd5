/*
 * Builds money and time texts digit by digit from integers, so the locale has no effect on them.
 */
#include "station/core/Formatting.h"

#include <charconv>

namespace station {

namespace {

// Keeps only the last two digits: 7 gives "07", 123 gives "23". v must not be negative.
std::string twoDigits(int v)
{
    std::string s(2, '0');
    s[0] = static_cast<char>('0' + (v / 10) % 10);
    s[1] = static_cast<char>('0' + v % 10);
    return s;
}

} // namespace

std::string formatCents(std::int64_t cents, const std::string &separator)
{
    // Work on the unsigned magnitude so that the most negative value has one too.
    std::uint64_t magnitude = cents < 0 ? (~static_cast<std::uint64_t>(cents) + 1) : static_cast<std::uint64_t>(cents);
    std::string out;
    // The sign goes out separately because the whole units may be zero: -5 cents becomes "-0", the
    // separator, "05".
    if (cents < 0)
        out.push_back('-');
    char buf[24];
    // At most 17 digits here, so the buffer always suffices and ec can be ignored.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude / 100);
    (void)ec;
    out.append(buf, end);
    out += separator;
    out += twoDigits(static_cast<int>(magnitude % 100));
    return out;
}

std::string formatMoney(const CurrencyFormat &format, std::int64_t cents)
{
    return formatCents(cents, ",") + " " + format.symbol;
}

std::string formatHourMinute(const DateTime &time)
{
    auto f = time.fields();
    return twoDigits(f.hour) + ":" + twoDigits(f.minute);
}

std::string formatLocalTimestamp(const DateTime &time)
{
    auto f = time.fields();
    char buf[16];
    // The year, unlike the other fields, is not padded with zeros.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f.year);
    (void)ec;
    return std::string(buf, end) + "-" + twoDigits(f.month) + "-" + twoDigits(f.day) + "T" + twoDigits(f.hour) + ":" +
           twoDigits(f.minute) + ":" + twoDigits(f.second);
}

} // namespace station
