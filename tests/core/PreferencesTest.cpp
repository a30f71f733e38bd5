/*
 * Checks the persistent preferences and the device number kept in them. Most tests write through a
 * store, load the same path again and compare, which stands for a restart of the program. The last
 * test covers the wiring: the provider of StationPrefs works only once a store has been supplied
 * by an override.
 */
#include "CoreTestSupport.h"

#include "station/core/ConfigKeys.h"
#include "station/core/Errors.h"
#include "station/core/StationPrefs.h"
#include "station/platform/PreferencesStore.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

using namespace station;
using station::test::readAll;
using station::test::TempStationDirs;
using station::test::writeFile;

TEST(PreferencesTest, DeviceNumberIsMadeOnceFromTheTimeAndKeptAcrossRestarts)
{
    TempStationDirs dirs;
    const QString path = dirs.configDir() + "/prefs.json";
    // Taken before and after the number is made, the two clock readings bracket the creation time
    // hidden in it.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QString first;
    {
        // The inner scope ends the first instance, so the later load has just the file to go by.
        StationPrefs prefs(FilePreferencesStore::load(path));
        first = loadOrCreateDeviceNumber(prefs);
        EXPECT_EQ(loadOrCreateDeviceNumber(prefs), first);
        EXPECT_EQ(prefs.store().getString(config::kDeviceNumber), first);
    }
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    EXPECT_TRUE(QRegularExpression("^[0-9a-f]+$").match(first).hasMatch()) << first.toStdString();
    // It starts with the creation time in milliseconds, in hexadecimal, and has more after it.
    const int timeDigits = static_cast<int>(QString::number(before, 16).size());
    // A number longer than the time's digits must have something after the time; the time alone
    // would not pass.
    ASSERT_GT(first.size(), timeDigits);
    const qint64 created = first.left(timeDigits).toLongLong(nullptr, 16);
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);

    StationPrefs restarted(FilePreferencesStore::load(path));
    EXPECT_EQ(loadOrCreateDeviceNumber(restarted), first);
}

// An empty text under the key counts as no number. The new one must also be stored, or each start
// would make another.
TEST(PreferencesTest, AStoredEmptyDeviceNumberIsReplaced)
{
    auto store = std::make_shared<MemoryPreferencesStore>();
    store->setString(config::kDeviceNumber, "");
    StationPrefs prefs(store);
    QString number = loadOrCreateDeviceNumber(prefs);
    EXPECT_FALSE(number.isEmpty());
    EXPECT_EQ(store->getString(config::kDeviceNumber), number);
}

TEST(PreferencesTest, FileStoreKeepsTextsAndBoolsApartAcrossAReload)
{
    TempStationDirs dirs;
    const QString path = dirs.configDir() + "/nested/prefs.json";
    {
        auto store = FilePreferencesStore::load(path);
        EXPECT_TRUE(store->setString("text", "true"));
        EXPECT_TRUE(store->setBool("flag", true));
        EXPECT_TRUE(store->setString("gone", "x"));
        EXPECT_TRUE(store->remove("gone"));
    }
    // Values keep their type through the file: the text "true" does not read as a bool, nor the
    // bool as a text. Asking for the wrong type gives no value and does not throw.
    auto reloaded = FilePreferencesStore::load(path);
    EXPECT_EQ(reloaded->getString("text"), QStringLiteral("true"));
    EXPECT_EQ(reloaded->getBool("text"), std::nullopt);
    EXPECT_EQ(reloaded->getBool("flag"), true);
    EXPECT_EQ(reloaded->getString("flag"), std::nullopt);
    EXPECT_FALSE(reloaded->contains("gone"));
    // The replace is atomic: no temporary file stays beside it.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files),
              QStringList{"prefs.json"});
}

// The file is valid JSON but not an object. Loading must throw and not start with empty
// preferences, because a later save would then overwrite what the user had.
TEST(PreferencesTest, AnUnreadableFileFailsNamingItAndIsLeftAlone)
{
    TempStationDirs dirs;
    const QString path = dirs.configDir() + "/prefs.json";
    writeFile(path, "[\"not an object\"]");
    try {
        FilePreferencesStore::load(path);
        FAIL() << "a file that is no JSON object must fail";
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find(path.toStdString()), std::string::npos) << e.what();
    }
    EXPECT_EQ(readAll(path), QByteArray("[\"not an object\"]"));
}

TEST(PreferencesTest, ProvidersNeedTheStoreInjected)
{
    {
        ProviderContainer container;
        try {
            container.read(stationPrefsProvider);
            FAIL() << "the store must be injected";
        } catch (const std::exception &e) {
            EXPECT_EQ(errorText(e), "Bad state: SharedPreferences 未在 main 中注入");
        }
    }
    auto store = std::make_shared<MemoryPreferencesStore>();
    // The override replaces the provider that fails by default. Comparing pointers shows that
    // StationPrefs uses this very store and not a copy.
    ProviderContainer container({sharedPreferencesProvider.overrideWithValue(store)});
    EXPECT_EQ(container.read(stationPrefsProvider)->storePtr(), store);
}
