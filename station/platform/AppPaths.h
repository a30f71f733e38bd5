#pragma once

// Where the station keeps its files. Production asks the platform; tests point it elsewhere.

#include <QString>

namespace station {

class AppPaths
{
public:
    // The per-user application-support folder (databases live below it).
    static QString applicationSupportDir();
    // The per-user configuration folder (preferences, settings, keys), kept apart from the data.
    static QString configDir();
    // Replaces both folders, for tests and for a second station on one machine.
    static void overrideDirs(const QString &supportDir, const QString &configDir);
    static void clearOverride();
};

} // namespace station
