/*
 * Reads the store's lists from the station's database and publishes them, carrying on with what is
 * left when a list cannot be read. The floor and the catalogue take the same path: readBoth fills
 * a parent list and the list that hangs on it, missing parents are added, and the result is
 * published even when it is empty. Their return value separates a store with nothing in it from
 * one whose rows could not be read.
 */
#include "station/account/StoreDataFromDb.h"

#include "station/account/StoreSync.h"
#include "station/session/SessionLogging.h"
#include "station/session/StaffList.h"
#include "station/core/Errors.h"
#include "station/core/PosDatabase.h"
#include "station/core/StoreReaders.h"

#include <QLoggingCategory>

namespace station {

namespace {

void logUnread(const char *what, const std::exception &e)
{
    qCWarning(lcSession).noquote() << "[store]" << what << QString::fromStdString(errorText(e));
}

// Reads a list, then the list that hangs on it. What cannot be read is logged and left empty,
// the second with the first. False when either could not be read.
bool readBoth(auto &first, auto &second, auto readFirst, auto readSecond, const char *firstUnread,
              const char *secondUnread)
{
    try {
        first = readFirst();
        // The inner try keeps a failed second read away from the outer handler, which would clear
        // the first list as well: when the tables alone fail, the areas are still shown.
        try {
            second = readSecond();
        } catch (const std::exception &e) {
            logUnread(secondUnread, e);
            second.clear();
            return false;
        }
    } catch (const std::exception &e) {
        logUnread(firstUnread, e);
        first.clear();
        second.clear();
        return false;
    }
    return true;
}

} // namespace

void publishStoreStaff(ProviderContainer &container, const QString &storeId,
                       std::vector<StaffMember> staff)
{
    // Null without a usable back office client; the cache is then neither read nor written, but
    // staff from the database are still published.
    std::shared_ptr<BackOfficeService> backOffice = backOfficeIfConfigured(container);
    if (staff.empty() && backOffice) {
        try {
            staff = backOffice->cachedStaff(storeId);
        } catch (const std::exception &e) {
            qCWarning(lcSession).noquote() << "[session] cached staff of the store not read:"
                                           << QString::fromStdString(errorText(e));
            staff.clear();
        }
    }
    if (!staff.empty()) {
        if (backOffice)
            backOffice->cacheStaff(storeId, staff);
        container.notifier(staffListProvider).setStaffList(staff);
    }
}

bool publishFloorFromDb(ProviderContainer &container, const PosRepository &repository,
                        std::optional<std::int64_t> userId)
{
    std::vector<FloorArea> areas;
    std::vector<FloorTable> tables;
    const auto readAreas = [&] { return queryFloorAreas(repository, *userId); };
    const auto readTables = [&] { return queryFloorTables(repository); };
    // The readers dereference userId, which holds because the test before && stops readBoth from
    // running without one. In that case nothing counts as unread, both lists stay empty and the
    // function returns true.
    const bool unread =
        userId && !readBoth(areas, tables, readAreas, readTables, "读取区域失败:", "读取桌台失败:");
    // Judged on the lists as read, before addMissingAreas adds to them and before the moves below
    // empty them.
    const bool empty = !unread && areas.empty() && tables.empty();
    std::vector<FloorArea> shownAreas = addMissingAreas(areas, tables);
    publishFloor(container, std::move(shownAreas), std::move(tables));
    return empty;
}

bool publishCatalogFromDb(ProviderContainer &container, const PosRepository &repository,
                          std::optional<std::int64_t> userId)
{
    std::vector<MenuCategory> categories;
    std::vector<MenuProduct> products;
    const auto readCategories = [&] { return queryMenuCategories(repository, *userId); };
    const auto readProducts = [&] { return queryMenuProducts(repository, *userId); };
    const bool unread = userId && !readBoth(categories, products, readCategories, readProducts,
                                            "读取分类失败:", "读取商品失败:");
    // This plain copy is what the menu gets when the disabled category ids cannot be read; that
    // failure is logged and does not count as unread.
    std::vector<MenuCategory> shownCategories = categories;
    if (userId) {
        try {
            shownCategories = addMissingCategories(categories, products,
                                                   queryDisabledCategoryIds(repository, *userId));
        } catch (const std::exception &e) {
            logUnread("读取分类失败:", e);
        }
    }
    // Categories do not matter here: a catalogue with five categories and no products still counts
    // as empty.
    const bool empty = !unread && products.empty();
    publishCatalog(container, std::move(shownCategories), std::move(products));
    return empty;
}

} // namespace station
