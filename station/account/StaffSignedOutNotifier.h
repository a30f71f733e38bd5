#pragma once

#include "station/core/Providers.h"

#include <optional>

#include <QString>

namespace station {

// Why the station itself signed the last cashier out: "该员工已被停用或删除" when the back office
// deleted or disabled them; none again after the next staff login.
class StaffSignedOutNotifier : public Notifier<std::optional<QString>>
{
public:
    StaffSignedOutNotifier() : Notifier<std::optional<QString>>(std::nullopt) {}
    void set(std::optional<QString> reason) { setState(std::move(reason)); }
};

extern const NotifierProvider<StaffSignedOutNotifier> staffSignedOutProvider;

} // namespace station
