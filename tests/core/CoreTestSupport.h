#pragma once

// Shared pieces of the core tests: a station whose folders live in a temporary directory, and
// a client database opened in it from the real templates.

#include "station/core/PosDatabase.h"
#include "station/platform/AppPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

namespace station::test {

// Points the application-support and configuration folders into a fresh temporary directory
// for the life of the object.
class TempStationDirs
{
public:
    TempStationDirs()
    {
        EXPECT_TRUE(m_dir.isValid());
        AppPaths::overrideDirs(supportDir(), configDir());
    }
    ~TempStationDirs() { AppPaths::clearOverride(); }
    TempStationDirs(const TempStationDirs &) = delete;
    TempStationDirs &operator=(const TempStationDirs &) = delete;

    QString root() const { return m_dir.path(); }
    QString supportDir() const { return m_dir.filePath(QStringLiteral("support")); }
    QString configDir() const { return m_dir.filePath(QStringLiteral("config")); }
    QString clientDir() const { return supportDir() + QStringLiteral("/PosDB"); }
    QString hostDir() const { return supportDir() + QStringLiteral("/host/PosDB"); }

private:
    QTemporaryDir m_dir;
};

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

} // namespace station::test
