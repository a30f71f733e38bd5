#include "station/platform/AppPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace station {

namespace {

QString s_supportOverride;
QString s_configOverride;

QString fromEnvironment(const char *name)
{
    QByteArray v = qgetenv(name);
    return v.isEmpty() ? QString() : QDir::cleanPath(QString::fromLocal8Bit(v));
}

} // namespace

QString AppPaths::applicationSupportDir()
{
    if (!s_supportOverride.isEmpty())
        return s_supportOverride;
    QString env = fromEnvironment("VAVARE_DATA_DIR");
    if (!env.isEmpty())
        return env;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString AppPaths::configDir()
{
    if (!s_configOverride.isEmpty())
        return s_configOverride;
    QString env = fromEnvironment("VAVARE_CONFIG_DIR");
    if (!env.isEmpty())
        return env;
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

void AppPaths::overrideDirs(const QString &supportDir, const QString &configDir)
{
    s_supportOverride = supportDir;
    s_configOverride = configDir;
}

void AppPaths::clearOverride()
{
    s_supportOverride.clear();
    s_configOverride.clear();
}

} // namespace station
