/*
 * Defines the provider of the session's store id, which is none until set() is called.
 */
#include "station/hostlink/HostLinkStoreIdNotifier.h"

namespace station {

const NotifierProvider<HostLinkStoreIdNotifier>
    hostLinkStoreIdProvider("hostLinkStoreIdProvider",
                            [](Ref &) { return std::make_shared<HostLinkStoreIdNotifier>(); });

} // namespace station
