#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace station::codec {

// The scratch output of one gbkEncode() call: two bytes for every code unit of the text, the
// most any text can need, so the fill loop never tests for room. Left uninitialised: only the
// bytes written are ever read.
struct GbkEncodeBuffer
{
    explicit GbkEncodeBuffer(std::size_t size)
        : bytes(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size(size)
    {
    }

    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size;
};

} // namespace station::codec
