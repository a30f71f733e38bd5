#pragma once

// A station's own database in a fresh folder, for the benchmarks that show its screens: the
// screens read the journals and the preferences as the station does.

#include "station/core/DatabaseProviders.h"
#include "station/core/PosDatabase.h"
#include "station/core/Providers.h"
#include "station/core/StationPrefs.h"
#include "station/platform/AppPaths.h"
#include "station/platform/PreferencesStore.h"

#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace station::bench {

struct StationDatabase
{
    StationDatabase()
    {
        AppPaths::overrideDirs(dir.filePath("support"), dir.filePath("config"));
        database = openDatabases(VavAreDatabaseRole::client);
        AppPaths::clearOverride();
    }
    ~StationDatabase() { closePosDatabase(*database); }
    StationDatabase(const StationDatabase &) = delete;
    StationDatabase &operator=(const StationDatabase &) = delete;

    // The container's overrides that put this database and preferences of its own in place.
    std::vector<ProviderOverride> overrides() const
    {
        return {posDatabaseProvider.overrideWithValue(database),
                sharedPreferencesProvider.overrideWithValue(std::make_shared<MemoryPreferencesStore>())};
    }

    QTemporaryDir dir;
    PosDatabasePtr database;
};

} // namespace station::bench
