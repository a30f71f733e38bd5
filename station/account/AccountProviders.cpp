/*
 * Builds the cloud clients from the deployment settings and the device number kept with the
 * station preferences. The back-office service works on the same CloudHttpClient that its provider
 * hands out, so the account and token it sets there are seen by other readers; the push client is
 * a separate object.
 */
#include "station/account/AccountProviders.h"

#include "station/core/StationPrefs.h"

namespace station {

const Provider<CloudSettings> cloudSettingsProvider("cloudSettingsProvider", [](Ref &) { return CloudSettings::load(); });

const Provider<std::shared_ptr<CloudHttpClient>> cloudHttpClientProvider("cloudHttpClientProvider", [](Ref &ref) {
    const CloudSettings &settings = ref.read(cloudSettingsProvider);
    return std::make_shared<CloudHttpClient>(settings, loadOrCreateDeviceNumber(*ref.read(stationPrefsProvider)));
});

const Provider<std::shared_ptr<BackOfficeService>> backOfficeServiceProvider("backOfficeServiceProvider", [](Ref &ref) {
    return std::make_shared<BackOfficeService>(ref.read(cloudHttpClientProvider));
});

const Provider<std::shared_ptr<PushHttpClient>> pushHttpClientProvider("pushHttpClientProvider", [](Ref &ref) {
    const CloudSettings &settings = ref.read(cloudSettingsProvider);
    return std::make_shared<PushHttpClient>(settings, loadOrCreateDeviceNumber(*ref.read(stationPrefsProvider)));
});

} // namespace station
