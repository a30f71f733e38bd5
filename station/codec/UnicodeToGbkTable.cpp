#include "station/codec/UnicodeToGbkTable.h"

#include "station/codec/GbkTableData.h"

#include <algorithm>
#include <atomic>
#include <cassert>

namespace station::codec {

namespace {
std::atomic<bool> s_built{false};
}

std::unique_ptr<UnicodeToGbkTable> UnicodeToGbkTable::build()
{
    std::unique_ptr<UnicodeToGbkTable> table(new UnicodeToGbkTable);
    std::uint16_t *const written = table->m_written.data();
    std::fill_n(written, 0x10000, kReplacement);
    for (std::uint16_t unit = 0; unit < 0x80; ++unit)
        written[unit] = static_cast<std::uint16_t>(unit << 8);
    for (std::size_t i = 0; i < kGbkTwoByteCodeCount; ++i) {
        const std::uint16_t code = gbkTwoByteCodeAt(i);
        // lookup() relies on A7 F6 having no other character.
        assert(code != kReplacement || kGbkTwoByteCharacters[i] == kReplacementCharacter);
        written[kGbkTwoByteCharacters[i]] = code;
    }
    for (const GbkAlias &alias : kGbkPrivateUseAliases)
        written[alias.character] = alias.code;
    // The generator guarantees distinct characters, so the size is the sum of both lists.
    table->m_size = kGbkTwoByteCodeCount + kGbkPrivateUseAliasCount;
    return table;
}

const UnicodeToGbkTable &unicodeToGbkTable()
{
    // Deliberately never freed: encoders may still run while static objects are destroyed.
    static const UnicodeToGbkTable *const table = [] {
        const UnicodeToGbkTable *built = UnicodeToGbkTable::build().release();
        s_built.store(true, std::memory_order_release);
        return built;
    }();
    return *table;
}

bool unicodeToGbkTableBuilt() noexcept
{
    return s_built.load(std::memory_order_acquire);
}

} // namespace station::codec
