#pragma once

// A station on this machine for tests: its data and configuration folders in a temporary
// folder, the client database from the templates, preferences in memory, the local back office
// with its sample store on 127.0.0.1, and a host server on a free loopback port.

#include "tests/support/TaskSupport.h"
#include "station/account/AccountProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/StationPrefs.h"
#include "station/hostlink/HostService.h"
#include "station/platform/AppPaths.h"
#include "station/platform/PreferencesStore.h"
#include "tools/backoffice/BackOfficeServer.h"

#include <gtest/gtest.h>

#include "tests/support/ReservedPort.h"
#include "tests/support/TestSupport.h"

#include <QCoro/QCoroTask>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

namespace station::test {

inline constexpr const char *kTestApiKey = "0123456789abcdef0123456789abcdef";
inline constexpr const char *kDemoAccount = "demo@vavare.local";
inline constexpr const char *kDemoPassword = "demo1234";

// Runs the task on the event loop for at most the given time: the failure's text, empty on
// success, or a note that it did not end. A test that waits on a peer never hangs.
inline std::string runWithin(QCoro::Task<> task, std::chrono::milliseconds timeout = kStateWaitLimit)
{
    return failureTextOf(std::move(task), timeout).value_or(std::string());
}

struct StationFixture
{
    QTemporaryDir dir;
    std::unique_ptr<backoffice::BackOfficeServer> cloud;
    std::shared_ptr<MemoryPreferencesStore> prefs = std::make_shared<MemoryPreferencesStore>();
    PosDatabasePtr database;
    std::unique_ptr<ProviderContainer> container;
    // The host's port, kept from other programs for as long as the station's folders live.
    ReservedPort hostPortHeld;
    int hostPort = hostPortHeld.port();
    // Off: the station starts as one deployed without the cloud's base URL and API key.
    bool withCloudSettings = true;
    // Added to the container's overrides at each start.
    std::vector<ProviderOverride> extraOverrides;
    // Set: the cloud is reached here instead of the local back office.
    QString cloudBaseUrl;

    StationFixture()
    {
        AppPaths::overrideDirs(dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("config")));
        database = openDatabases(VavAreDatabaseRole::client);
        cloud = std::make_unique<backoffice::BackOfficeServer>(
            backoffice::StoreFile::load(QStringLiteral(STATION_SOURCE_DIR "/tools/backoffice/sample-store.json")),
            QString::fromLatin1(kTestApiKey));
        EXPECT_TRUE(cloud->listen(QHostAddress::LocalHost, 0));
    }

    ~StationFixture()
    {
        container.reset();
        cloud.reset();
        if (database)
            closePosDatabase(*database);
        AppPaths::clearOverride();
    }

    // A fresh container over the same folders: what a restart of the station sees.
    ProviderContainer &start()
    {
        container.reset();
        const int port = hostPort;
        std::vector<ProviderOverride> overrides{
            sharedPreferencesProvider.overrideWithValue(prefs),
            posDatabaseProvider.overrideWithValue(database),
            hostServiceProvider.overrideWith([port](Ref &ref) {
                auto service = std::make_shared<HostService>();
                service->serverOptions.bindHost = QHostAddress::LocalHost;
                service->serverOptions.preferredPort = port;
                std::weak_ptr<HostService> weak = service;
                ref.onDispose([weak] {
                    if (auto s = weak.lock())
                        s->stopHostService();
                });
                return service;
            }),
        };
        overrides.insert(overrides.end(), extraOverrides.begin(), extraOverrides.end());
        if (withCloudSettings)
            overrides.push_back(cloudSettingsProvider.overrideWithValue(
                CloudSettings{cloudBaseUrl.isEmpty() ? cloud->baseUrl() : cloudBaseUrl,
                              QString::fromLatin1(kTestApiKey)}));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        return *container;
    }

    PosRepository &repository() { return *container->read(posRepositoryProvider); }
};

} // namespace station::test
