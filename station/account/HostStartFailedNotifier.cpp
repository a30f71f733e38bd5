#include "station/account/HostStartFailedNotifier.h"

namespace station {

const NotifierProvider<HostStartFailedNotifier>
    hostStartFailedProvider("hostStartFailedProvider",
                            [](Ref &) { return std::make_shared<HostStartFailedNotifier>(); });

} // namespace station
