#pragma once

// The offline queue as the screens see it: the current merchant user's queued orders of every
// table and status, oldest first; empty while no merchant user is set.

#include "station/core/Providers.h"
#include "station/front/OfflineOrder.h"
#include "station/front/OfflineOrderStore.h"

#include <vector>

#include <QString>

namespace station {

class OfflineOrderList : public Notifier<std::vector<OfflineOrder>>
{
public:
    OfflineOrderList(Ref &ref, std::vector<OfflineOrder> initial);

    void reloadOfflineOrders();

private:
    Ref &m_ref;
};

extern const Provider<OfflineOrderStorePtr> offlineOrderStoreProvider;
extern const NotifierProvider<OfflineOrderList> offlineOrdersProvider;
// The queued orders of one table, of any status, in queue order.
extern const FamilyProvider<std::vector<OfflineOrder>, QString> tableOfflineOrdersProvider;

} // namespace station
