#pragma once

#include "station/core/Providers.h"

#include <optional>

#include <QString>

namespace station {

// The store id of the station's session (none while unknown), set by the session notifier
// beside the host base URL and the merchant user id (hostLinkUserIdProvider, in core). The link
// client refuses a host of another store.
class HostLinkStoreIdNotifier : public Notifier<std::optional<QString>>
{
public:
    HostLinkStoreIdNotifier() : Notifier<std::optional<QString>>(std::nullopt) {}
    void set(std::optional<QString> storeId) { setState(std::move(storeId)); }
};

extern const NotifierProvider<HostLinkStoreIdNotifier> hostLinkStoreIdProvider;

} // namespace station
