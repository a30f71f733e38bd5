#pragma once

#include "station/core/Providers.h"

#include <optional>

#include <QString>

namespace station {

// Why the last start of this station's host service failed (at start, at the merchant login or
// from the host start screen), in the words shown on screen; none once the next start succeeds.
// The host start screen says that a start failed, and why, only while it is set.
class HostStartFailedNotifier : public Notifier<std::optional<QString>>
{
public:
    HostStartFailedNotifier() : Notifier<std::optional<QString>>(std::nullopt) {}
    void setFailure(std::optional<QString> reason) { setState(std::move(reason)); }
};

extern const NotifierProvider<HostStartFailedNotifier> hostStartFailedProvider;

} // namespace station
