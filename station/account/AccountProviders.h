#pragma once

// The cloud clients and the back-office service, one each for the life of the container.

#include "station/account/BackOfficeService.h"
#include "station/account/CloudHttpClient.h"
#include "station/account/CloudSettings.h"
#include "station/core/Providers.h"

#include <memory>

namespace station {

// The deployment settings; reading fails with the settings' AppException when they are
// missing or malformed. Tests override it with a value.
extern const Provider<CloudSettings> cloudSettingsProvider;
extern const Provider<std::shared_ptr<CloudHttpClient>> cloudHttpClientProvider;
extern const Provider<std::shared_ptr<BackOfficeService>> backOfficeServiceProvider;
extern const Provider<std::shared_ptr<PushHttpClient>> pushHttpClientProvider;

} // namespace station
