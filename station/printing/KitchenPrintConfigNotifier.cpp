/*
 * Holds the kitchen print config as provider state and saves the changes made through it. The
 * notifier starts from what the store loads. putKitchenPrintTarget and setKitchenPrintEnabled each
 * derive a whole new config from the current state and pass it to replaceKitchenPrintConfig.
 */
#include "station/printing/KitchenPrintConfigNotifier.h"

#include "station/core/StationPrefs.h"

namespace station {

const Provider<std::shared_ptr<KitchenPrintConfigStore>>
    kitchenPrintConfigStoreProvider("kitchenPrintConfigStoreProvider", [](Ref &ref) {
        return std::make_shared<KitchenPrintConfigStore>(ref.watch(sharedPreferencesProvider));
    });

const NotifierProvider<KitchenPrintConfigNotifier>
    kitchenPrintConfigProvider("kitchenPrintConfigProvider", [](Ref &ref) {
        std::shared_ptr<KitchenPrintConfigStore> store = ref.read(kitchenPrintConfigStoreProvider);
        return std::make_shared<KitchenPrintConfigNotifier>(store->loadKitchenPrintConfig(), store);
    });

QCoro::Task<> KitchenPrintConfigNotifier::replaceKitchenPrintConfig(KitchenPrintConfig config)
{
    // The state changes before the save is awaited, and nothing here takes it back if the save
    // fails. The config is copied here because the next line moves it away.
    setState(config);
    co_await m_store->saveKitchenPrintConfig(std::move(config));
}

QCoro::Task<> KitchenPrintConfigNotifier::putKitchenPrintTarget(QString printerName,
                                                                KitchenPrintTarget target)
{
    co_await replaceKitchenPrintConfig(state().withTarget(printerName, target));
}

QCoro::Task<> KitchenPrintConfigNotifier::setKitchenPrintEnabled(bool value)
{
    co_await replaceKitchenPrintConfig(state().copyWith(value));
}

} // namespace station
