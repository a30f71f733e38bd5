#pragma once

#include "station/core/Providers.h"
#include "station/hostlink/HostLinkClient.h"

#include <optional>

#include <QByteArray>
#include <QString>

namespace station {

class StationPrefs;

// Time-outs of the link clients the providers make; tests shorten them.
extern const Provider<HostLinkOptions> hostLinkOptionsProvider;

// hostLinkOptionsProvider with the station's store id, store key and device number.
HostLinkOptions stationLinkOptions(ProviderContainer &container);
// The options with the given store id and key and the station's device number.
HostLinkOptions stationLinkOptions(HostLinkOptions options, std::optional<QString> storeId,
                                   QByteArray key, const StationPrefs &prefs);

} // namespace station
