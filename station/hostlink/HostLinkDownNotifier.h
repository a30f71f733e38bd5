#pragma once

#include "station/core/Providers.h"
#include "station/hostlink/HostLinkClient.h"

#include <memory>

namespace station {

// Whether the station's host link is down: its last connect failed or its link was lost, and the
// floor has not been listed from the host since (HostPushListener, after the next hello). Until
// then the tables on screen may not be what the host holds. False without a host.
class HostLinkDownNotifier : public Notifier<bool>
{
public:
    explicit HostLinkDownNotifier(const std::shared_ptr<HostLinkClient> &client);

    // The open orders have been listed on a greeted link.
    void floorListed() { setState(false); }

private:
    Subscription m_down;
};

extern const NotifierProvider<HostLinkDownNotifier> hostLinkDownProvider;

} // namespace station
