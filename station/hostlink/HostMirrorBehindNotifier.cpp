/*
 * Defines the provider of the mirror-behind flag: false at first, then switched by
 * HostPushListener.
 */
#include "station/hostlink/HostMirrorBehindNotifier.h"

namespace station {

const NotifierProvider<HostMirrorBehindNotifier>
    hostMirrorBehindProvider("hostMirrorBehindProvider",
                             [](Ref &) { return std::make_shared<HostMirrorBehindNotifier>(); });

} // namespace station
