/*
 * Makes the notifier behind the provider; its id is 0 until set is called.
 */
#include "station/core/MerchantUserId.h"

namespace station {

const NotifierProvider<HostLinkUserIdNotifier>
    hostLinkUserIdProvider("hostLinkUserIdProvider",
                           [](Ref &) { return std::make_shared<HostLinkUserIdNotifier>(); });

} // namespace station
