#pragma once

// What a station is told of its host link on whatever screen it is: the host's words when the
// open orders could not be listed after a hello (a floor too large to list, say). Each notice
// has a number of its own, so that the same words told again are shown again. The shell shows
// it; nothing here knows of screens.

#include "station/core/Providers.h"

#include <cstdint>
#include <optional>

#include <QString>

namespace station {

struct HostLinkNotice
{
    std::uint64_t serial = 0;
    QString text;
    bool operator==(const HostLinkNotice &) const = default;
};

class HostLinkNoticeNotifier : public Notifier<std::optional<HostLinkNotice>>
{
public:
    HostLinkNoticeNotifier() : Notifier<std::optional<HostLinkNotice>>(std::nullopt) {}
    void tell(QString text);
};

extern const NotifierProvider<HostLinkNoticeNotifier> hostLinkNoticeProvider;

} // namespace station
