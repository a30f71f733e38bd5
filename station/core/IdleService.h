#pragma once

#include "station/core/Providers.h"

namespace station {

// A background service whose subsystem has nothing to run yet: it holds nothing and does nothing,
// so the root component can keep it alive like the real ones.
class IdleService : public Notifier<bool>
{
public:
    IdleService() : Notifier<bool>(false) {}
};

} // namespace station
