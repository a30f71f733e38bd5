#pragma once

// The store's staff as the staff login and the table page see it.

#include "station/core/Providers.h"
#include "station/core/StoreData.h"

#include <vector>

namespace station {

class StaffListNotifier : public Notifier<std::vector<StaffMember>>
{
public:
    StaffListNotifier() : Notifier<std::vector<StaffMember>>({}) {}
    void setStaffList(std::vector<StaffMember> staff) { setState(std::move(staff)); }
};

extern const NotifierProvider<StaffListNotifier> staffListProvider;

} // namespace station
