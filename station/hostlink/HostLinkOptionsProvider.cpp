/*
 * Builds a link client's options by laying the store id, store key and device number over the
 * provided defaults; the container overload gathers the inputs for the other.
 */
#include "station/hostlink/HostLinkOptionsProvider.h"

#include "station/core/StationPrefs.h"
#include "station/hostlink/HostLinkKeyNotifier.h"
#include "station/hostlink/HostLinkStoreIdNotifier.h"

namespace station {

const Provider<HostLinkOptions> hostLinkOptionsProvider("hostLinkOptionsProvider",
                                                        [](Ref &) { return HostLinkOptions{}; });

HostLinkOptions stationLinkOptions(ProviderContainer &container)
{
    // The result is a snapshot: a store id or key set later does not reach options already
    // returned.
    return stationLinkOptions(container.read(hostLinkOptionsProvider),
                              container.read(hostLinkStoreIdProvider),
                              container.read(hostLinkKeyProvider),
                              *container.read(stationPrefsProvider));
}

HostLinkOptions stationLinkOptions(HostLinkOptions options, std::optional<QString> storeId,
                                   QByteArray key, const StationPrefs &prefs)
{
    // Replaces whatever the caller's options held here; they came by value, so the caller's copy
    // is unchanged.
    options.expectedStoreId = std::move(storeId);
    options.storeKey = std::move(key);
    options.deviceNumber = loadOrCreateDeviceNumber(prefs);
    return options;
}

} // namespace station
