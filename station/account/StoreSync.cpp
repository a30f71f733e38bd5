/*
 * Takes a store from the cloud download into the database, the screens' providers and the session.
 * syncStoreData publishes and caches the staff, replaces the tables one by one, publishes the
 * floor and catalogue, then writes the owner row and last the session. A failure on that road
 * removes an owner row that was not there before and is passed on to the caller. Fetching the
 * host's open orders comes afterwards, and an ordinary exception there is merely logged.
 */
#include "station/account/StoreSync.h"

#include "station/core/CoreLogging.h"
#include "station/core/Errors.h"
#include "station/account/AccountProviders.h"
#include "station/account/StoreReplace.h"
#include "station/session/DeviceSessionStore.h"
#include "station/session/StaffList.h"
#include "station/core/Catalog.h"
#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/FloorOverlay.h"
#include "station/core/StoreReaders.h"

#include <QLoggingCategory>

namespace station {

void publishFloor(ProviderContainer &container, std::vector<FloorArea> areas, std::vector<FloorTable> tables)
{
    container.notifier(floorOverlayProvider).setFloorSnapshot(FloorSnapshot{std::move(areas), std::move(tables)});
}

void publishCatalog(ProviderContainer &container, std::vector<MenuCategory> categories, std::vector<MenuProduct> products)
{
    // Copied out before the list is moved away. The selection follows once both lists are set, so
    // it names a category already published; an empty list leaves the earlier selection alone.
    std::optional<QString> first = categories.empty() ? std::nullopt : std::optional<QString>(categories.front().id);
    container.notifier(categoriesProvider).setMenuCategories(std::move(categories));
    container.notifier(productsProvider).setMenuProducts(std::move(products));
    if (first)
        container.notifier(selectedCategoryIdProvider).select(first);
}

std::shared_ptr<BackOfficeService> readBackOfficeService(ProviderContainer &container)
{
    return container.read(backOfficeServiceProvider);
}

std::shared_ptr<BackOfficeService> backOfficeIfConfigured(ProviderContainer &container)
{
    // Turns a failed read into null for callers that can do without the client. syncStoreData
    // calls readBackOfficeService directly, so there the exception reaches the caller.
    try {
        return readBackOfficeService(container);
    } catch (const std::exception &) {
        return nullptr;
    }
}

QCoro::Task<void> syncStoreData(ProviderContainer &container, StoreSyncHooks hooks, SyncProgress progress)
{
    // Without the hook the session is blank and fails the check that follows.
    const DeviceSession session = hooks.currentSession ? hooks.currentSession() : DeviceSession{};
    if (!session.merchant || !session.store)
        throw StateError("请先完成商户登录与选店");
    const MerchantAccount merchant = *session.merchant;
    PosRepositoryPtr repository = container.read(posRepositoryProvider);
    std::shared_ptr<BackOfficeService> service = readBackOfficeService(container);
    // Noted before anything is written: it tells the failure path whether an owner row is new or
    // belongs to an earlier sync and must stay.
    const bool hadOwner = readOwnerAccount(*repository).has_value();

    DeviceSession newSession;
    try {
        // Nothing is replaced or published before this returns, so a failed download leaves the
        // tables and screens as they were.
        StoreSyncResult result = co_await service->downloadStoreData(merchant, progress, *session.store);
        container.notifier(staffListProvider).setStaffList(result.staff);
        service->cacheStaff(session.store->id, result.staff);
        // A merchant without a user id is stored under 0. The same number keys the rows, the floor
        // query and setCurrentIds, so they must all use this one value.
        const std::int64_t userId = merchantUserId(merchant).value_or(0);
        replaceCashiers(*repository, result.staff, userId);
        replaceCategories(*repository, result.categories, userId);
        replaceProducts(*repository, result.products, userId);
        replaceAreas(*repository, result.areas, userId);
        replaceTables(*repository, result.tables);
        // The floor as the readers give it after every later reload and restart: the area tabs
        // keep one order, whatever order the download listed them in.
        publishFloor(container, queryFloorAreas(*repository, userId),
                     queryFloorTables(*repository));
        publishCatalog(container, result.categories, result.products);
        if (hooks.setCurrentIds)
            hooks.setCurrentIds(session.store->id, userId);
        writeOwnerAccount(*repository, merchant);
        SessionChanges changes;
        changes.store = result.store;
        changes.lastSyncedAt = container.read(clockSourceProvider)->now();
        // Laid over the session as it is now, not as it was when the download began: a staff
        // member who signed in meanwhile stays signed in.
        newSession = copySession(hooks.currentSession ? hooks.currentSession() : session, changes);
        if (hooks.setSession)
            hooks.setSession(newSession);
    } catch (...) {
        if (!hadOwner) {
            // A failed delete is caught and logged here, so that the throw below still passes on
            // the original failure and not this one.
            try {
                deleteOwnerAccount(*repository);
            } catch (const std::exception &e) {
                qCWarning(lcStore).noquote()
                    << "[store] owner row of a failed download not removed:"
                    << QString::fromStdString(errorText(e));
            }
        }
        throw;
    }
    // Outside the try above, because by now the store is saved: a failure here must not remove the
    // owner row or report the sync as failed.
    if (newSession.hostBaseUrl && hooks.refreshHostTickets) {
        try {
            co_await hooks.refreshHostTickets();
        } catch (const std::exception &e) {
            // A host out of reach keeps the tickets the station has.
            qCWarning(lcStore).noquote() << "[store] open orders not fetched after the download:"
                                         << QString::fromStdString(errorText(e));
        }
    }
}

} // namespace station
