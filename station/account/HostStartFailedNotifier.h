#pragma once

#include "station/core/Providers.h"

#include <exception>
#include <optional>

#include <QString>

namespace station {

// Why a start of this station's host service failed, in the words shown on screen, and whether
// starting it again can work while nobody has dealt with the cause.
struct HostStartFailure
{
    QString reason;
    // False for a database file the start refused or could not open: it fails the same way
    // until the file is moved, mended or given room.
    bool retryHelps = true;
    bool operator==(const HostStartFailure &) const = default;
};

HostStartFailure hostStartFailureOf(std::exception_ptr error);

// The last start's failure (at start, at the merchant login or from the host start screen); none
// once the next start succeeds. The host start screen says that a start failed, why, and what
// to do, only while it is set.
class HostStartFailedNotifier : public Notifier<std::optional<HostStartFailure>>
{
public:
    HostStartFailedNotifier() : Notifier<std::optional<HostStartFailure>>(std::nullopt) {}
    void setFailure(std::optional<HostStartFailure> failure) { setState(std::move(failure)); }
};

extern const NotifierProvider<HostStartFailedNotifier> hostStartFailedProvider;

} // namespace station
