/*
 * Defines the provider of a notifier that starts with no reason until set is called.
 */
#include "station/account/StaffSignedOutNotifier.h"

namespace station {

const NotifierProvider<StaffSignedOutNotifier>
    staffSignedOutProvider("staffSignedOutProvider",
                           [](Ref &) { return std::make_shared<StaffSignedOutNotifier>(); });

} // namespace station
