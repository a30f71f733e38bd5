#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace station::codec {

// The decoder's table from a two-byte GBK code (lead byte * 256 + trail byte) to its character:
// exactly the 23,940 codes of the GB18030-2000 two-byte area, lead 0x81..0xFE, trail 0x40..0x7E
// and 0x80..0xFE, each to a distinct character of the Basic Multilingual Plane. Held as one
// dense lead x trail array.
class GbkToUnicodeTable
{
public:
    static constexpr std::size_t kEntryCount = 23940;

    // A new table from the generated data. gbkToUnicodeTable() is the process's one instance;
    // this is for the benchmark of the build.
    static std::unique_ptr<GbkToUnicodeTable> build();

    // The character of any whole number; none for every number that is not a code of the area
    // (negative ones, 0xFEFF, trail 0x7F or 0xFF, anything above 0xFEFE).
    std::optional<char16_t> lookup(std::int64_t code) const noexcept
    {
        if (code < 0)
            return std::nullopt;
        const std::uint64_t lead = (static_cast<std::uint64_t>(code) >> 8) - kLeadFirst;
        const std::uint64_t trail = (static_cast<std::uint64_t>(code) & 0xFF) - kTrailFirst;
        if (lead >= kLeadCount || trail >= kTrailCount)
            return std::nullopt;
        const char16_t character = m_characters[lead * kTrailCount + trail];
        return character != 0 ? std::optional<char16_t>(character) : std::nullopt;
    }

    std::size_t size() const noexcept { return m_size; }

private:
    static constexpr std::uint64_t kLeadFirst = 0x81;
    static constexpr std::uint64_t kLeadCount = 0xFE - 0x81 + 1;
    static constexpr std::uint64_t kTrailFirst = 0x40;
    // Trail 0x7F has a column of its own, holding 0 (no entry), so that a cell is one index.
    static constexpr std::uint64_t kTrailCount = 0xFE - 0x40 + 1;

    GbkToUnicodeTable() = default;

    std::array<char16_t, kLeadCount * kTrailCount> m_characters{};
    std::size_t m_size = 0;
};

// The process's decoder table, built on the first call and kept until the process ends.
const GbkToUnicodeTable &gbkToUnicodeTable();

// Whether gbkToUnicodeTable() has built its table yet; for tests of what builds it.
bool gbkToUnicodeTableBuilt() noexcept;

} // namespace station::codec
