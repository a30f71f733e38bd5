/*
 * Makes the station's link client from the base URL, options, store id and key. Without a usable
 * URL the provider gives null, and resolveHostLinkClient turns that into a failure for callers
 * that need a client.
 */
#include "station/hostlink/HostLinkProvider.h"

#include "station/core/Errors.h"
#include "station/core/StationPrefs.h"
#include "station/hostlink/HostBaseUrlNotifier.h"
#include "station/hostlink/HostLinkKeyNotifier.h"
#include "station/hostlink/HostLinkOptionsProvider.h"
#include "station/hostlink/HostLinkStoreIdNotifier.h"
#include "station/hostlink/HostService.h"

#include <optional>

#include <QString>

namespace station {

const Provider<std::shared_ptr<HostLinkClient>>
    hostLinkProvider("hostLinkProvider", [](Ref &ref) -> std::shared_ptr<HostLinkClient> {
        // Watched for the dependency alone; its value is not used here.
        ref.watch(hostServiceProvider);
        const std::optional<QString> url = ref.watch(hostBaseUrlProvider);
        if (!url || url->isEmpty())
            return nullptr;
        const HostLinkOptions options = stationLinkOptions(
            ref.watch(hostLinkOptionsProvider), ref.watch(hostLinkStoreIdProvider),
            ref.watch(hostLinkKeyProvider), *ref.read(stationPrefsProvider));
        std::shared_ptr<HostLinkClient> client = createHostLinkClient(*url, options);
        // The lambda holds its own reference, so the client still exists when it is disconnected.
        ref.onDispose([client] { client->disconnectHostLink(); });
        return client;
    });

std::shared_ptr<HostLinkClient> resolveHostLinkClient(ProviderContainer &container)
{
    if (std::shared_ptr<HostLinkClient> client = container.read(hostLinkProvider))
        return client;
    const std::optional<QString> url = container.read(hostBaseUrlProvider);
    // The caller owns this client: the provider neither keeps nor disconnects it, and another call
    // makes another.
    if (url && !url->isEmpty())
        return createHostLinkClient(*url, stationLinkOptions(container));
    throw StateError("主机未就绪");
}

} // namespace station
