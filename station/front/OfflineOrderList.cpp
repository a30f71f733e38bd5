/*
 * Keeps the current user's queued orders in memory for the screens and narrows them to one table
 * on request. The list is a copy read from the store and does not notice changes to the table, so
 * code that changes a row has to call reloadOfflineOrders afterwards. A change of user rebuilds
 * the list through its provider.
 */
#include "station/front/OfflineOrderList.h"

#include "station/core/Errors.h"
#include "station/account/SessionNotifier.h"
#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/front/FrontLogging.h"

#include <QLoggingCategory>

namespace station {

namespace {

// User 0 means none is set; returning here keeps the store and its database untouched in that
// case.
std::vector<OfflineOrder> queuedOrdersOf(Ref &ref, std::int64_t userId)
{
    if (userId == 0)
        return {};
    return ref.read(offlineOrderStoreProvider)->queryOfflineOrders(userId);
}

} // namespace

OfflineOrderList::OfflineOrderList(Ref &ref, std::vector<OfflineOrder> initial)
    : Notifier<std::vector<OfflineOrder>>(std::move(initial)), m_ref(ref)
{
}

void OfflineOrderList::reloadOfflineOrders()
{
    // A failed read throws to the caller here and leaves the old list in place, while the first
    // read in the provider is caught and logged.
    setState(queuedOrdersOf(m_ref, m_ref.read(currentUserIdProvider)));
}

const Provider<OfflineOrderStorePtr> offlineOrderStoreProvider("offlineOrderStoreProvider", [](Ref &ref) {
    return std::make_shared<OfflineOrderStore>(ref.read(posDatabaseProvider), ref.read(clockSourceProvider));
});

const NotifierProvider<OfflineOrderList> offlineOrdersProvider("offlineOrdersProvider", [](Ref &ref) {
    const std::int64_t userId = ref.watch(currentUserIdProvider);
    std::vector<OfflineOrder> initial;
    try {
        initial = queuedOrdersOf(ref, userId);
    } catch (const std::exception &e) {
        // Without the client database the list starts empty; a reload after it opens fills it.
        qCWarning(lcOffline).noquote()
            << "[offline] queued orders not read:" << QString::fromStdString(errorText(e));
    }
    return std::make_shared<OfflineOrderList>(ref, std::move(initial));
});

const FamilyProvider<std::vector<OfflineOrder>, QString> tableOfflineOrdersProvider(
    "tableOfflineOrdersProvider", [](Ref &ref, const QString &tableId) {
        // The selector holds its own copy of tableId, so it does not depend on the reference
        // passed in. Filtering keeps the list's order.
        return ref.select(offlineOrdersProvider, [tableId](const std::vector<OfflineOrder> &orders) {
            std::vector<OfflineOrder> out;
            for (const OfflineOrder &order : orders) {
                if (order.tableId == tableId)
                    out.push_back(order);
            }
            return out;
        });
    });

} // namespace station
