#pragma once

#include "station/codec/TextBuffer.h"

#include <cstdint>

namespace station::codec {

// The work record of one gbkDecode() call: the text decoded so far (owned by the call) and the
// lead byte that the input's last element left without a trail byte (-1 for none).
struct GbkDecodeState
{
    TextBuffer &textBuffer;
    std::int64_t pendingLead = -1;
};

} // namespace station::codec
