#include "station/account/PushLogPoller.h"

namespace station {

const NotifierProvider<IdleService> pushLogPollerProvider("pushLogPollerProvider",
                                                          [](Ref &) { return std::make_shared<IdleService>(); });

} // namespace station
