#pragma once

// Points the configuration folder (and with it the sealing key) at a fresh temporary folder.

#include "station/platform/AppPaths.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace station::test {

class FreshConfigDir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("support"));
        QDir(m_dir.path()).mkpath(QStringLiteral("config"));
        AppPaths::overrideDirs(m_dir.filePath(QStringLiteral("support")), m_dir.filePath(QStringLiteral("config")));
    }
    void TearDown() override { AppPaths::clearOverride(); }
    QString configDir() const { return m_dir.filePath(QStringLiteral("config")); }

private:
    QTemporaryDir m_dir;
};

} // namespace station::test
