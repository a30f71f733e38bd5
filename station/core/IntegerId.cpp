/*
 * Maps a text to an integer id in two steps. integerLiteral tries to read the whole text as a
 * decimal or hexadecimal number, and its empty result, not an error, sends integerIdOf on to
 * textHash30. Hashes lie between 1 and 0x3FFFFFFF, while literals may be zero, negative or larger,
 * so a literal and a hash can coincide. Changing a step of either path changes the ids that texts
 * get.
 */
#include "station/core/IntegerId.h"

#include "station/core/Utf8Text.h"

#include <charconv>
#include <optional>

namespace station {

namespace {

std::optional<std::int64_t> integerLiteral(std::string_view s)
{
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // One sign may stand, and before the prefix: "-0x10" gives -16, while "--5" and "0x-5" are no
    // literals.
    if (s.empty() || s.front() == '+' || s.front() == '-')
        return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // The number must use up the whole text; "12abc" stops at "a" and is hashed instead.
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    if (negative) {
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1)
            return std::nullopt;
        // Negating in unsigned arithmetic avoids signed overflow for a magnitude of 2^63, which
        // becomes INT64_MIN.
        return static_cast<std::int64_t>(~magnitude + 1);
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

} // namespace

std::int64_t textHash30(const QString &text)
{
    std::uint32_t h = 0;
    for (QChar c : text) {
        // The unsigned 32-bit sum wraps on overflow by definition, which the hash relies on.
        h += c.unicode();
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    h &= 0x3FFFFFFFu;
    return h == 0 ? 1 : h;
}

std::int64_t integerIdOf(const QString &text)
{
    // White space around a literal is any Unicode white space (a no-break space from a
    // spreadsheet too), not only the ASCII blanks.
    // Characters beyond Latin-1 become '?', which no literal holds.
    const QByteArray literal = text.trimmed().toLatin1();
    if (auto value = integerLiteral(std::string_view(literal.constData(), static_cast<size_t>(literal.size()))))
        return *value;
    // The hash takes the text untrimmed: " 7" and "7" both give 7, but " a" and "a" are hashed as
    // different texts.
    return textHash30(text);
}

std::int64_t integerIdOf(std::string_view utf8)
{
    return integerIdOf(
        fromUtf8Text(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size()))));
}

} // namespace station
