#pragma once

// The merchant user id of the station's session, declared here so that every subsystem that
// works per merchant (the host link, fiscal registration) can read it without the session's
// library.

#include "station/core/Providers.h"

#include <cstdint>

namespace station {

// The merchant user id of the station's session (0 while none), set by the session notifier
// beside the host base URL. The link client refuses a host of another store; the open orders
// are fetched for that user; fiscal records are resent for that user.
class HostLinkUserIdNotifier : public Notifier<std::int64_t>
{
public:
    HostLinkUserIdNotifier() : Notifier<std::int64_t>(0) {}
    void set(std::int64_t userId) { setState(userId); }
};

extern const NotifierProvider<HostLinkUserIdNotifier> hostLinkUserIdProvider;

} // namespace station
