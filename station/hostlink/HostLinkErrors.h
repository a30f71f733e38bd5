#pragma once

// The two link failures besides HostLinkException that a caller may retry: the operating
// system's socket failure and a reply that did not come in time.

#include "station/core/Errors.h"

#include <exception>

namespace station {

class HostSocketError : public StationError
{
public:
    using StationError::StationError;
    std::string text() const override { return "SocketException: " + message(); }
};

class HostTimeoutError : public StationError
{
public:
    using StationError::StationError;
    std::string text() const override { return "TimeoutException: " + message(); }
};

// A link failure (not connected, link lost, socket failure, time-out): the one kind of failure
// that is retried once and that sends an order to the offline queue.
bool isHostLinkFailure(const std::exception_ptr &error);

} // namespace station
