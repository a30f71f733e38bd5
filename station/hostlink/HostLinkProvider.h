#pragma once

#include "station/core/Providers.h"
#include "station/hostlink/HostLinkClient.h"

#include <memory>

namespace station {

// The station's link client, none without a host base URL; disconnected when replaced.
extern const Provider<std::shared_ptr<HostLinkClient>> hostLinkProvider;

// The client of hostLinkProvider, else one made for this call from the base URL, else the state
// failure "主机未就绪".
std::shared_ptr<HostLinkClient> resolveHostLinkClient(ProviderContainer &container);

} // namespace station
