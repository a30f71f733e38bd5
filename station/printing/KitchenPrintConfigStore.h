#pragma once

// Reads and writes the kitchen print configuration in the preferences store.

#include "station/platform/PreferencesStore.h"
#include "station/printing/KitchenPrintConfig.h"

#include <memory>

#include <QCoro/QCoroTask>

namespace station {

// Where a stored configuration that could not be read is kept before the first save replaces it.
inline constexpr const char *kKitchenPrintUnreadableKey = "vavare.kitchen_print.v1.unreadable";

class KitchenPrintConfigStore
{
public:
    explicit KitchenPrintConfigStore(std::shared_ptr<PreferencesStore> prefs)
        : m_prefs(std::move(prefs))
    {
    }

    // The stored configuration, or the default when nothing is stored; never fails. A target
    // that cannot be read is left out; a text that cannot be read at all gives the default.
    KitchenPrintConfig loadKitchenPrintConfig() const;

    // Writes the configuration as compact JSON. Nothing stored that the load could not read is
    // lost: targets it left out are written back unchanged unless config names them, and a text
    // it could not read at all is first copied under kKitchenPrintUnreadableKey. Fails with an
    // AppException when the preferences store cannot save.
    QCoro::Task<> saveKitchenPrintConfig(KitchenPrintConfig config) const;

private:
    std::shared_ptr<PreferencesStore> m_prefs;
};

} // namespace station
