/*
 * Decides at start whether the station gives way to an external updater. The process's folder,
 * arguments and environment are first collected into a struct, and the checks then work on that
 * and on the files beside the executable. A skip clears the marker and lets the start go on;
 * otherwise an updater found there is launched and the caller is told to end.
 */
#include "station/app/UpdateLaunch.h"

#include "station/app/AppLogging.h"
#include "station/core/Errors.h"
#include "station/platform/ProcessLauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QLoggingCategory>

namespace station {

UpdateCheckInputs currentUpdateCheckInputs()
{
    UpdateCheckInputs inputs;
    inputs.executableDir = QCoreApplication::applicationDirPath();
    inputs.arguments = QCoreApplication::arguments();
    // Unset stays nullopt, distinct from a variable set to nothing; neither one asks to skip.
    if (qEnvironmentVariableIsSet(kSkipUpdateVariable))
        inputs.skipEnv = qgetenv(kSkipUpdateVariable);
    return inputs;
}

bool skipUpdateRequested(const UpdateCheckInputs &inputs)
{
    if (inputs.skipEnv && *inputs.skipEnv == "1")
        return true;
    if (inputs.arguments.contains(QStringLiteral("main")) || inputs.arguments.contains(QStringLiteral("--skip-update")))
        return true;
    return QFileInfo::exists(QDir(inputs.executableDir).filePath(QLatin1String(kSkipUpdateMarker)));
}

void deleteSkipUpdateMarker(const QString &executableDir) noexcept
{
    try {
        const QString marker = QDir(executableDir).filePath(QLatin1String(kSkipUpdateMarker));
        const QFileInfo info(marker);
        // Only a file: a folder of that name is left as it is.
        if (info.exists() && !info.isDir())
            QFile::remove(marker);
    } catch (...) {
        // A marker that cannot go keeps suppressing the hand-over; nothing else depends on it.
        qCWarning(lcApp).noquote() << "[update] skip marker not removed:"
                                   << QString::fromStdString(errorText(std::current_exception()));
    }
}

bool checkForUpdate(const UpdateCheckInputs &inputs, ProcessLauncher &launcher)
{
    if (skipUpdateRequested(inputs)) {
        // The marker is meant for one start: once it is removed, the next start without another
        // switch looks for the updater again.
        deleteSkipUpdateMarker(inputs.executableDir);
        return false;
    }
    const QString folder = QDir(inputs.executableDir).filePath(QStringLiteral("updater"));
    const QString updater = QDir(folder).filePath(QStringLiteral("updater.exe"));
    // A missing updater, or a folder of that name, lets the station start normally.
    if (!QFileInfo(updater).isFile())
        return false;
    if (!launcher.startDetached(updater, {}, folder))
        throw AppException("更新程序无法启动：" + updater.toStdString());
    return true;
}

} // namespace station
