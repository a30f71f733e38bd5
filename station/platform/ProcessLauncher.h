#pragma once

// Starts outside programs (the updater) without waiting for them to end.

#include <QString>
#include <QStringList>

namespace station {

class ProcessLauncher
{
public:
    virtual ~ProcessLauncher() = default;
    // Starts the program in its own process with the given working folder and returns once it
    // has started (not when it ends); false when it could not be started.
    virtual bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory);
};

} // namespace station
