#pragma once

// The hand-over to the external updater at start, and the switches that skip it.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace station {

class ProcessLauncher;

inline constexpr const char *kSkipUpdateMarker = ".vavare_skip_update";
inline constexpr const char *kSkipUpdateVariable = "VAVARE_SKIP_UPDATE";

struct UpdateCheckInputs
{
    QString executableDir;            // the folder of the station's own executable
    QStringList arguments;            // the process's arguments as the platform reports them
    std::optional<QByteArray> skipEnv; // VAVARE_SKIP_UPDATE, when set
};

// The running process's folder, arguments and environment.
UpdateCheckInputs currentUpdateCheckInputs();

// VAVARE_SKIP_UPDATE exactly "1", an argument "main" or "--skip-update", or the marker file.
bool skipUpdateRequested(const UpdateCheckInputs &inputs);

// Removes the marker beside the executable when it is there; never fails.
void deleteSkipUpdateMarker(const QString &executableDir) noexcept;

// True when the updater (updater/updater.exe beside the executable) was started and the
// station must end. Skipping removes the marker whichever switch asked for it. An updater that
// is there but cannot be started fails with an AppException.
bool checkForUpdate(const UpdateCheckInputs &inputs, ProcessLauncher &launcher);

} // namespace station
