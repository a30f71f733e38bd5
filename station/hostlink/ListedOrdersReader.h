#pragma once

// The open orders of a listing (3010) read straight from the reply's text as the host writes it
// (appendTableOrderJson, compact, its keys in their order), without building the parsed JSON
// first: on a full floor the reply runs to megabytes, and its parsed value cost more than the
// orders made from it. It walks the order's member lists (OrderJsonMembers.h) as
// tableOrderFromJson does, and so gives the orders that one gives of the parsed array. Any
// other text (spacing, keys, their order, types, numbers that are not plain integers) is not
// read here: the caller parses it as any frame.

#include "station/core/OpenTableOrder.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace station {

class ListedOrdersReader
{
public:
    // text starts with the array of orders; consumed is set to the array's length.
    static std::optional<std::vector<OpenTableOrder>> read(std::string_view text,
                                                           std::size_t &consumed);
};

} // namespace station
