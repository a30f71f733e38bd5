#pragma once

// The road from the cloud download to a synchronised station: download, replace the store
// tables, publish to the screens' providers, write the owner row and mark the session synced.

#include "station/account/BackOfficeService.h"
#include "station/session/DeviceSession.h"
#include "station/core/Providers.h"

#include <cstdint>
#include <functional>

#include <QString>

#include <QCoro/QCoroTask>

namespace station {

// The floor's layout as downloaded, through the floor overlay.
void publishFloor(ProviderContainer &container, std::vector<FloorArea> areas, std::vector<FloorTable> tables);
// Both lists; a non-empty category list also selects its first category.
void publishCatalog(ProviderContainer &container, std::vector<MenuCategory> categories, std::vector<MenuProduct> products);
std::shared_ptr<BackOfficeService> readBackOfficeService(ProviderContainer &container);
// The back office's client needs the cloud settings; a station restarted without them still
// has its store in the database and must come up with it. Null when the client cannot be made:
// the sign-in and the download then fail with the settings' own message.
std::shared_ptr<BackOfficeService> backOfficeIfConfigured(ProviderContainer &container);

// What the road needs of the session notifier that runs it.
struct StoreSyncHooks
{
    std::function<DeviceSession()> currentSession;
    // Saves, then publishes; a failure reaches the road.
    std::function<void(const DeviceSession &)> setSession;
    std::function<void(const QString &storeId, std::int64_t userId)> setCurrentIds;
    // Empty when the station has no way to ask its host yet.
    std::function<QCoro::Task<void>()> refreshHostTickets;
};

// Fails with the state error "请先完成商户登录与选店" without a merchant or store. The store
// tables are replaced one after another; a failure leaves those before it replaced and the
// session as it was. The caller keeps the container alive until the task ends.
QCoro::Task<void> syncStoreData(ProviderContainer &container, StoreSyncHooks hooks, SyncProgress progress);

} // namespace station
