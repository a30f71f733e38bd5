#pragma once

#include "station/hostlink/HostLinkErrors.h"

#include <exception>

namespace station {

// Runs the operation, and once more at once when it failed with a link failure.
template <class F> auto retryOnceOnHostFailure(F operation) -> decltype(operation())
{
    std::exception_ptr first;
    try {
        co_return co_await operation();
    } catch (...) {
        first = std::current_exception();
    }
    if (!isHostLinkFailure(first))
        std::rethrow_exception(first);
    co_return co_await operation();
}

} // namespace station
