#pragma once

// The station's kitchen print configuration as program state; the only writer of it.

#include "station/core/Providers.h"
#include "station/printing/KitchenPrintConfig.h"
#include "station/printing/KitchenPrintConfigStore.h"

#include <memory>

#include <QCoro/QCoroTask>

namespace station {

class KitchenPrintConfigNotifier : public Notifier<KitchenPrintConfig>
{
public:
    KitchenPrintConfigNotifier(KitchenPrintConfig initial,
                               std::shared_ptr<KitchenPrintConfigStore> store)
        : Notifier<KitchenPrintConfig>(std::move(initial)), m_store(std::move(store))
    {
    }

    // Each sets the state first, so readers see the change at once, then saves it. A failed save
    // fails the task and leaves the new state in place.
    QCoro::Task<> replaceKitchenPrintConfig(KitchenPrintConfig config);
    QCoro::Task<> putKitchenPrintTarget(QString printerName, KitchenPrintTarget target);
    QCoro::Task<> setKitchenPrintEnabled(bool value);

private:
    std::shared_ptr<KitchenPrintConfigStore> m_store;
};

extern const Provider<std::shared_ptr<KitchenPrintConfigStore>> kitchenPrintConfigStoreProvider;
// Loaded from the store once, on first read.
extern const NotifierProvider<KitchenPrintConfigNotifier> kitchenPrintConfigProvider;

} // namespace station
