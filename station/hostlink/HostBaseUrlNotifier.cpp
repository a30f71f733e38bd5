/*
 * Defines the provider that creates the notifier, which starts without a URL.
 */
#include "station/hostlink/HostBaseUrlNotifier.h"

namespace station {

const NotifierProvider<HostBaseUrlNotifier> hostBaseUrlProvider("hostBaseUrlProvider", [](Ref &) {
    return std::make_shared<HostBaseUrlNotifier>();
});

} // namespace station
