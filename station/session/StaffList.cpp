/*
 * Defines the shared provider that creates the staff list notifier, which starts empty.
 */
#include "station/session/StaffList.h"

namespace station {

const NotifierProvider<StaffListNotifier> staffListProvider("staffListProvider",
                                                            [](Ref &) { return std::make_shared<StaffListNotifier>(); });

} // namespace station
