#pragma once

// Background services the root component keeps alive from the first frame. Until their own
// subsystems fill them in they hold nothing and do nothing.

#include "station/core/Providers.h"
#include "station/front/OfflineOrderSender.h"

namespace station {

class IdleService : public Notifier<bool>
{
public:
    IdleService() : Notifier<bool>(false) {}
};

extern const NotifierProvider<IdleService> pushLogPollerProvider;
extern const NotifierProvider<IdleService> fiscalRetryWorkerProvider;

} // namespace station
