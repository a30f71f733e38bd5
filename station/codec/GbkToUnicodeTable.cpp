/*
 * Spreads the generated list of two-byte codes over a dense array, once per process on first use.
 * The flag is set only after the build has finished, so asking for it never triggers a build.
 */
#include "station/codec/GbkToUnicodeTable.h"

#include "station/codec/GbkTableData.h"

#include <atomic>

namespace station::codec {

namespace {
std::atomic<bool> s_built{false};
}

std::unique_ptr<GbkToUnicodeTable> GbkToUnicodeTable::build()
{
    std::unique_ptr<GbkToUnicodeTable> table(new GbkToUnicodeTable);
    for (std::size_t i = 0; i < kGbkTwoByteCodeCount; ++i) {
        const std::uint16_t code = gbkTwoByteCodeAt(i);
        const std::uint64_t lead = (code >> 8) - kLeadFirst;
        const std::uint64_t trail = (code & 0xFF) - kTrailFirst;
        // Code 0x8240 gives lead 1 and trail 0, so cell 1 * 191 + 0 = 191. Cells that no code
        // reaches stay 0, which lookup() reads as no entry.
        table->m_characters[lead * kTrailCount + trail] = kGbkTwoByteCharacters[i];
    }
    table->m_size = kGbkTwoByteCodeCount;
    return table;
}

const GbkToUnicodeTable &gbkToUnicodeTable()
{
    // Deliberately never freed: decoders may still run while static objects are destroyed.
    static const GbkToUnicodeTable *const table = [] {
        const GbkToUnicodeTable *built = GbkToUnicodeTable::build().release();
        s_built.store(true, std::memory_order_release);
        return built;
    }();
    return *table;
}

bool gbkToUnicodeTableBuilt() noexcept
{
    return s_built.load(std::memory_order_acquire);
}

} // namespace station::codec
