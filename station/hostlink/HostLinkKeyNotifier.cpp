/*
 * Provides the store key's notifier, which starts with an empty key.
 */
#include "station/hostlink/HostLinkKeyNotifier.h"

namespace station {

const NotifierProvider<HostLinkKeyNotifier> hostLinkKeyProvider("hostLinkKeyProvider", [](Ref &) {
    return std::make_shared<HostLinkKeyNotifier>();
});

} // namespace station
