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

// The host refused this station's proof of the store key, or could not prove the key itself:
// another store's host, or a station whose merchant password has changed since it signed in.
// Not a link failure: trying again changes nothing until the merchant signs in again.
class HostAuthError : public StationError
{
public:
    using StationError::StationError;
};

// A link failure (not connected, link lost, socket failure, time-out): the one kind of failure
// that is retried once and that sends an order to the offline queue.
bool isHostLinkFailure(const std::exception_ptr &error);

} // namespace station
