/*
 * Keeps the failed source and the offset beside the message, which the std::runtime_error base
 * holds for what().
 */
#include "station/codec/FormatError.h"

#include <utility>

namespace station::codec {

FormatError::FormatError(const std::string &message, Source source,
                         std::optional<std::int64_t> offset)
    : std::runtime_error(message), m_source(std::move(source)), m_offset(offset)
{
}

} // namespace station::codec
