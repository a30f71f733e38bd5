/*
 * Hands the three arguments to QProcess's static startDetached and returns Qt's own answer,
 * keeping no process object.
 */
#include "station/platform/ProcessLauncher.h"

#include <QProcess>

namespace station {

bool ProcessLauncher::startDetached(const QString &program, const QStringList &arguments,
                                    const QString &workingDirectory)
{
    return QProcess::startDetached(program, arguments, workingDirectory);
}

} // namespace station
