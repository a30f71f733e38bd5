#pragma once

// The station's access to the preferences store, and the providers that hand it out.

#include "station/core/Providers.h"
#include "station/platform/PreferencesStore.h"

#include <memory>

#include <QString>

namespace station {

class StationPrefs
{
public:
    explicit StationPrefs(std::shared_ptr<PreferencesStore> store) : m_store(std::move(store)) {}
    PreferencesStore &store() const { return *m_store; }
    const std::shared_ptr<PreferencesStore> &storePtr() const { return m_store; }

private:
    std::shared_ptr<PreferencesStore> m_store;
};

using StationPrefsPtr = std::shared_ptr<StationPrefs>;

// The loaded preferences store; overridden at start by main.
extern const Provider<std::shared_ptr<PreferencesStore>> sharedPreferencesProvider;
extern const Provider<StationPrefsPtr> stationPrefsProvider;

// This installation's device number: created on first use from the time in milliseconds and a
// per-process random number, both in lower-case hexadecimal, and kept from then on.
QString loadOrCreateDeviceNumber(const StationPrefs &prefs);

} // namespace station
