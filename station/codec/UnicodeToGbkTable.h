#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace station::codec {

// The encoder's table from a UTF-16 code unit to its two-byte GBK code (lead byte * 256 + trail
// byte): the two-byte area of GB18030-2000 inverted, plus 66 private-use characters that share
// a cell of row FE with a radical or Extension A ideograph. 24,006 entries; nothing below 0x80,
// no surrogate, no U+FEFF.
//
// Held as one dense array over all 65,536 code units that gives the encoder what to write for
// each: the code; for a unit without one, the replacement A7 F6; for an ASCII unit, the unit
// as the lead byte. A7 F6 is also the code of exactly one character, U+E7B3, which is how
// lookup() tells that entry from a missing one.
class UnicodeToGbkTable
{
public:
    static constexpr std::size_t kEntryCount = 24006;
    static constexpr std::uint16_t kReplacement = 0xA7F6;
    static constexpr char16_t kReplacementCharacter = 0xE7B3;

    // A new table from the generated data. unicodeToGbkTable() is the process's one instance;
    // this is for the benchmark of the build.
    static std::unique_ptr<UnicodeToGbkTable> build();

    // The code of any whole number; none for a number without an entry, a negative one or one
    // above 0xFFFF.
    std::optional<std::uint16_t> lookup(std::int64_t codeUnit) const noexcept
    {
        if (codeUnit < 0x80 || codeUnit > 0xFFFF)
            return std::nullopt;
        const std::uint16_t code = m_written[static_cast<std::size_t>(codeUnit)];
        if (code == kReplacement && codeUnit != kReplacementCharacter)
            return std::nullopt;
        return code;
    }

    // The encoder's look-up, in bounds for every code unit: lead byte * 256 + trail byte to
    // write, the replacement for a unit without a code (surrogates included), and the unit
    // itself as the lead byte for an ASCII unit (whose trail byte is not written).
    std::uint16_t written(char16_t unit) const noexcept { return m_written[unit]; }

    std::size_t size() const noexcept { return m_size; }

private:
    UnicodeToGbkTable() = default;

    std::array<std::uint16_t, 0x10000> m_written;
    std::size_t m_size = 0;
};

// The process's encoder table, built on the first call and kept until the process ends.
const UnicodeToGbkTable &unicodeToGbkTable();

// Whether unicodeToGbkTable() has built its table yet; for tests of what builds it.
bool unicodeToGbkTableBuilt() noexcept;

} // namespace station::codec
