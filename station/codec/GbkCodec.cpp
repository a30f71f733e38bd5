#include "station/codec/GbkCodec.h"

#include <atomic>

namespace station::codec {

namespace {
std::atomic<bool> s_made{false};
}

GbkCodec::GbkCodec()
{
    s_made.store(true, std::memory_order_release);
}

std::unique_ptr<GbkCodec::Decoder> GbkCodec::decoder() const
{
    return std::make_unique<GbkDecoder>();
}

std::u16string GbkCodec::decode(std::span<const std::uint8_t> bytes) const
{
    return GbkDecoder().convert(bytes);
}

const GbkCodec &gbkCodec()
{
    // Deliberately never freed, like the code tables: printing may run during static teardown.
    static const GbkCodec *const codec = new GbkCodec;
    return *codec;
}

bool gbkCodecMade() noexcept
{
    return s_made.load(std::memory_order_acquire);
}

} // namespace station::codec
