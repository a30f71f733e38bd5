#pragma once

#include "station/core/Providers.h"

#include <optional>

#include <QString>

namespace station {

// The session's host base URL; the session notifier sets it on restore and on every change.
class HostBaseUrlNotifier : public Notifier<std::optional<QString>>
{
public:
    HostBaseUrlNotifier() : Notifier<std::optional<QString>>(std::nullopt) {}
    void set(std::optional<QString> url) { setState(std::move(url)); }
};

extern const NotifierProvider<HostBaseUrlNotifier> hostBaseUrlProvider;

} // namespace station
