#pragma once

#include "station/core/Providers.h"

#include <memory>

namespace station {

// A running listener: mirrors every push, after every hello fetches the open orders again, and
// keeps the link up (HostLinkReconnector). On the station that runs the host, it follows the
// host in this process instead: the open orders read from the host's store when it starts, and
// every change as the host commits it (HostActionServer::onCommittedChanges), whatever the size
// of the floor; its gateway lists the open orders the same way.
class HostPushListener;
extern const Provider<std::shared_ptr<HostPushListener>> hostPushListenerProvider;

} // namespace station
