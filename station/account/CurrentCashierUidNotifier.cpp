/*
 * Registers the provider; its factory makes a notifier that starts at 0.
 */
#include "station/account/CurrentCashierUidNotifier.h"

namespace station {

const NotifierProvider<CurrentCashierUidNotifier>
    currentCashierUidProvider("currentCashierUidProvider",
                              [](Ref &) { return std::make_shared<CurrentCashierUidNotifier>(); });

} // namespace station
