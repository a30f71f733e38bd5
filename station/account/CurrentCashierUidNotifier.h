#pragma once

#include "station/core/Providers.h"

#include <cstdint>

namespace station {

// The logged-in staff member's id as an integer; 0 when none.
class CurrentCashierUidNotifier : public Notifier<std::int64_t>
{
public:
    CurrentCashierUidNotifier() : Notifier<std::int64_t>(0) {}
    void set(std::int64_t uid) { setState(uid); }
};

extern const NotifierProvider<CurrentCashierUidNotifier> currentCashierUidProvider;

} // namespace station
