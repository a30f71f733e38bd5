#pragma once

#include "station/core/Providers.h"

namespace station {

// Whether the client database's copy of the open orders is behind what the station was told: a
// write of it failed (another program held the database locked, say) and no listing has been
// written since. The floor on screen is the host's; what a restart with the host away would
// show is not. The push listener writes a listing again once the database takes writes.
class HostMirrorBehindNotifier : public Notifier<bool>
{
public:
    HostMirrorBehindNotifier() : Notifier<bool>(false) {}
    void set(bool behind) { setState(behind); }
};

extern const NotifierProvider<HostMirrorBehindNotifier> hostMirrorBehindProvider;

} // namespace station
