/*
 * Checks how the kitchen printer settings travel between their stored JSON text and the state held
 * by the notifier. Loading is lenient: content it can't use falls back to defaults or is left out,
 * and the rest stays in force. Saving is careful in turn, keeping or setting aside stored text
 * that could not be read. The tests share an in-memory store whose saves can be made to fail, and
 * they often open a second config store over it to see what was really stored.
 */
#include "tests/support/TaskSupport.h"
#include "station/printing/KitchenPrintConfigNotifier.h"

#include "station/core/ConfigKeys.h"
#include "station/core/Errors.h"
#include "station/core/StationPrefs.h"
#include "tests/printing/PrintingTestSupport.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

using namespace station;

namespace {

const QString kKey = QString::fromLatin1(config::kKitchenPrint);
const QString kBackupKey = QString::fromLatin1(kKitchenPrintUnreadableKey);

// A store whose saves can be made to fail; values still change in memory, as on a full disk.
class FlakyPreferencesStore : public PreferencesStore
{
public:
    // Read at each save, so a test can turn failures on and off while the same store is in use.
    bool failSaves = false;

protected:
    bool persist() override { return !failSaves; }
};

// No value leaves the key absent, which is a different case from storing an empty text.
std::shared_ptr<FlakyPreferencesStore> storeWith(const std::optional<QString> &text)
{
    auto store = std::make_shared<FlakyPreferencesStore>();
    if (text)
        store->setString(kKey, *text);
    return store;
}

// Names come in the order the config holds them, so comparing the lists checks the order as well
// as the content.
QStringList namesOf(const KitchenPrintConfig &config)
{
    QStringList names;
    for (const auto &[name, target] : config.targets)
        names.append(name);
    return names;
}

// The Windows name is filled in although the target is a network one, so the tests see that it is
// carried along and not dropped for the other kind.
KitchenPrintTarget networkTarget(const char *host, std::int64_t port,
                                 PrintEncoding encoding = PrintEncoding::cp858,
                                 std::int64_t columns = 32)
{
    KitchenPrintTarget t;
    t.kind = KitchenTransportKind::network;
    t.windowsName = QStringLiteral("Cocina-80");
    t.host = QString::fromLatin1(host);
    t.port = port;
    t.encoding = encoding;
    t.paperColumns = columns;
    return t;
}

const char *kGoodTarget =
    R"({"kind":"network","windowsName":null,"host":"10.0.0.9","port":9100,"encoding":"gbk","paperColumns":48})";

// Takes the inside of the targets object, one or more name and value pairs joined by commas, and
// adds the outer braces with the switch on.
QString withTargets(const std::string &targets)
{
    return QString::fromStdString("{\"enabled\":true,\"targets\":{" + targets + "}}");
}

// Runs the task to its end before returning and lets its exception through, which the failed save
// check below relies on.
void await(QCoro::Task<> task)
{
    test::runTask(std::move(task));
}

} // namespace

// Without a usable text the result is the default: printing on and no targets. Only a real JSON
// false turns printing off; the string "false", 0 and null leave it on. Entries are judged one at
// a time, so the text "x" is dropped, while the empty object under "b" counts as a target made of
// defaults.
TEST(KitchenPrintConfigLoad, BadContentFallsBackWithoutFailing)
{
    const std::string good = std::string("\"good\":") + kGoodTarget;
    const struct
    {
        std::optional<QString> stored;
        bool enabled;
        QStringList names;
    } cases[] = {
        {std::nullopt, true, {}},
        {QString(), true, {}},
        {QStringLiteral("not json"), true, {}},
        {QStringLiteral("[1,2]"), true, {}},
        {QStringLiteral("42"), true, {}},
        {QStringLiteral("{\"enabled\":false}"), false, {}},
        {QStringLiteral("{\"enabled\":\"false\"}"), true, {}},
        {QStringLiteral("{\"enabled\":0}"), true, {}},
        {QStringLiteral("{\"enabled\":null}"), true, {}},
        {QStringLiteral("{\"enabled\":false,\"targets\":[1]}"), false, {}},
        {withTargets(good + ",\"text\":\"x\",\"b\":{}"),
         true,
         {QStringLiteral("good"), QStringLiteral("b")}},
        // One malformed target is left out alone; the other printers keep their targets.
        {withTargets(good + ",\"bad\":{\"kind\":3}"), true, {QStringLiteral("good")}},
        {withTargets("\"bad\":{\"windowsName\":5}," + good), true, {QStringLiteral("good")}},
        {withTargets(good + ",\"bad\":{\"encoding\":[\"gbk\"]}"), true, {QStringLiteral("good")}},
    };
    for (const auto &c : cases) {
        KitchenPrintConfigStore store(storeWith(c.stored));
        KitchenPrintConfig config = store.loadKitchenPrintConfig();
        // Names the failing case by its stored text, with a marker for the absent key, since the
        // loop has no other label.
        const std::string title = c.stored.value_or(QStringLiteral("<none>")).toStdString();
        EXPECT_EQ(config.enabled, c.enabled) << title;
        EXPECT_EQ(namesOf(config), c.names) << title;
    }
}

// Numbers and texts are converted where that works: host 12 becomes "12" and port "9101" becomes
// 9101. The keys of the enums are matched with their case, so "Network" and "CP858" give the
// defaults. A null field counts as absent.
TEST(KitchenPrintConfigLoad, TargetFieldsAndTheirDefaults)
{
    const struct
    {
        const char *json;
        KitchenPrintTarget target;
    } cases[] = {
        {"{}", defaultKitchenPrintTarget},
        {R"({"kind":"Network","encoding":"CP858"})", defaultKitchenPrintTarget},
        {R"({"kind":"network","windowsName":"","host":12,"port":"9101","encoding":"cp858","paperColumns":32})",
         [] {
             // The helper fills in a Windows name, which is cleared here because the JSON gives an
             // empty one.
             KitchenPrintTarget t = networkTarget("12", 9101);
             t.windowsName = QString();
             return t;
         }()},
        {R"({"port":"91a","paperColumns":null})", defaultKitchenPrintTarget},
        {R"({"port":9100.5,"paperColumns":"-3"})",
         [] {
             // The columns are read from the text "-3" and kept although negative, so reading
             // applies no lower limit. The port ends up at its default of 9100.
             KitchenPrintTarget t;
             t.paperColumns = -3;
             return t;
         }()},
        {R"({"host":null,"port":null,"windowsName":"热菜机"})",
         [] {
             KitchenPrintTarget t;
             t.windowsName = QStringLiteral("热菜机");
             return t;
         }()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kitchenTargetFromJson(parseJson(c.json)), c.target) << c.json;
    // A kind that is not text throws here, unlike a number for the host. During a load the same
    // mistake costs only the one target, as the case with kind 3 shows.
    EXPECT_THROW(kitchenTargetFromJson(parseJson(R"({"kind":1})")), FormatFailure);
}

TEST(KitchenPrintConfigSave, WritesCompactJsonThatLoadsBack)
{
    auto prefs = storeWith(std::nullopt);
    KitchenPrintConfigStore store(prefs);
    KitchenPrintConfig config;
    config.enabled = false;
    // The two names are not in alphabetical order, so the text expected below also proves that
    // targets are written in the order of the config.
    config.targets = {{QStringLiteral("热菜"), networkTarget("192.168.1.50", 9100)},
                      {QStringLiteral("Bar"), defaultKitchenPrintTarget}};
    await(store.saveKitchenPrintConfig(config));

    // The whole text is compared: no blanks, a fixed order of fields, names left unescaped, and
    // null for a missing Windows name.
    EXPECT_EQ(
        prefs->getString(kKey)->toStdString(),
        R"({"enabled":false,"targets":{"热菜":{"kind":"network","windowsName":"Cocina-80","host":"192.168.1.50",)"
        R"("port":9100,"encoding":"cp858","paperColumns":32},"Bar":{"kind":"windows","windowsName":null,"host":"",)"
        R"("port":9100,"encoding":"gbk","paperColumns":48}}})");
    EXPECT_EQ(store.loadKitchenPrintConfig(), config);
    // There was no stored text before this save, so there was nothing to set aside.
    EXPECT_FALSE(prefs->contains(kBackupKey));
}

// A target this version cannot read must survive the next change of another printer.
TEST(KitchenPrintConfigSave, KeepsStoredTextItCouldNotRead)
{
    // The kind is an object here, so this target can't be read, although the JSON around it is
    // valid.
    const std::string bad = R"("future":{"kind":{"usb":1},"host":"x"})";
    auto prefs = storeWith(withTargets(std::string("\"good\":") + kGoodTarget + "," + bad));
    ProviderContainer container({sharedPreferencesProvider.overrideWithValue(prefs)});
    auto &notifier = container.notifier(kitchenPrintConfigProvider);
    // Adding another printer rewrites the whole text, which is the moment when the unread target
    // could get lost.
    await(notifier.putKitchenPrintTarget(QStringLiteral("new"), defaultKitchenPrintTarget));

    // The raw text is parsed because the loaded config doesn't list the unread target; it lives on
    // in the stored text alone.
    Json stored = parseJson(toStd(*prefs->getString(kKey)));
    ASSERT_TRUE(stored["targets"].contains("future"));
    EXPECT_EQ(stored["targets"]["future"], parseJson(R"({"kind":{"usb":1},"host":"x"})"));
    EXPECT_EQ(namesOf(container.read(kitchenPrintConfigProvider)), (QStringList{"good", "new"}));

    // Configuring that printer anew replaces what could not be read.
    await(
        notifier.putKitchenPrintTarget(QStringLiteral("future"), networkTarget("10.1.1.1", 9100)));
    stored = parseJson(toStd(*prefs->getString(kKey)));
    EXPECT_EQ(stored["targets"]["future"]["host"], "10.1.1.1");

    // A text that cannot be read at all is set aside before it is replaced.
    prefs->setString(kKey, QStringLiteral("{\"enabled\":tru"));
    KitchenPrintConfigStore store(prefs);
    // The text broken off at "tru" is no JSON at all, so no part of it can be merged into the new
    // one. It is copied whole to the backup key.
    await(store.saveKitchenPrintConfig(defaultKitchenPrintConfig));
    EXPECT_EQ(*prefs->getString(kBackupKey), QStringLiteral("{\"enabled\":tru"));
    EXPECT_EQ(*prefs->getString(kKey), QStringLiteral("{\"enabled\":true,\"targets\":{}}"));

    // So is one whose targets are not an object, though its switch is still read.
    prefs->setString(kKey, QStringLiteral("{\"enabled\":false,\"targets\":[\"K1\"]}"));
    EXPECT_FALSE(store.loadKitchenPrintConfig().enabled);
    // The second backup replaces the first, so the backup key holds the latest unreadable text and
    // not a history.
    await(store.saveKitchenPrintConfig(defaultKitchenPrintConfig));
    EXPECT_EQ(*prefs->getString(kBackupKey),
              QStringLiteral("{\"enabled\":false,\"targets\":[\"K1\"]}"));
}

TEST(KitchenPrintConfigNotifier, ChangesSetStateFirstAndKeepOrder)
{
    auto prefs = storeWith(std::nullopt);
    ProviderContainer container({sharedPreferencesProvider.overrideWithValue(prefs)});
    auto &notifier = container.notifier(kitchenPrintConfigProvider);
    EXPECT_EQ(container.read(kitchenPrintConfigProvider), defaultKitchenPrintConfig);

    await(notifier.putKitchenPrintTarget(QStringLiteral("A"), defaultKitchenPrintTarget));
    await(notifier.putKitchenPrintTarget(QStringLiteral("B"), defaultKitchenPrintTarget));
    // Putting A again changes it in place: the order stays A, B and does not become B, A.
    await(notifier.putKitchenPrintTarget(QStringLiteral("A"), networkTarget("10.0.0.2", 9101)));
    await(notifier.setKitchenPrintEnabled(false));

    const KitchenPrintConfig &config = container.read(kitchenPrintConfigProvider);
    EXPECT_EQ(namesOf(config), (QStringList{"A", "B"}));
    EXPECT_FALSE(config.enabled);
    EXPECT_EQ(config.kitchenTargetFor(QStringLiteral("A")).host, QStringLiteral("10.0.0.2"));
    // Comparing addresses shows that an unknown name gets the shared default itself and not an
    // equal copy. Names must match exactly, so neither "a" nor " A" finds A.
    EXPECT_EQ(&config.kitchenTargetFor(QStringLiteral("a")), &defaultKitchenPrintTarget);
    EXPECT_EQ(&config.kitchenTargetFor(QStringLiteral(" A")), &defaultKitchenPrintTarget);
    // A new store over the same preferences reads back what the notifier holds, so each change was
    // saved and not only kept in state.
    EXPECT_EQ(KitchenPrintConfigStore(prefs).loadKitchenPrintConfig(), config);

    // A failed save fails the change but leaves the new state, which the next save stores.
    prefs->failSaves = true;
    // The state is set before the save, so the caller sees an exception although the switch
    // already reads as on.
    EXPECT_THROW(await(notifier.setKitchenPrintEnabled(true)), AppException);
    EXPECT_TRUE(container.read(kitchenPrintConfigProvider).enabled);
    prefs->failSaves = false;
    // Adding C saves the whole config and not just the new target, so the switch whose own save
    // failed is stored along with it.
    await(notifier.putKitchenPrintTarget(QStringLiteral("C"), defaultKitchenPrintTarget));
    EXPECT_TRUE(KitchenPrintConfigStore(prefs).loadKitchenPrintConfig().enabled);
}

TEST(KitchenPrintConfigEnums, KeysLabelsAndTextForms)
{
    EXPECT_EQ(transportKindText(KitchenTransportKind::network),
              QStringLiteral("KitchenTransportKind.network"));
    EXPECT_EQ(transportKindLabel(KitchenTransportKind::windows), test::kSpoolerKind);
    EXPECT_EQ(transportKindLabel(KitchenTransportKind::network), QStringLiteral("网口 IP"));
    // An absent kind falls back to windows, and an unknown encoding such as "latin1" to gbk, so
    // these lookups give a value where they could have failed.
    EXPECT_EQ(transportKindFromKey(std::nullopt), KitchenTransportKind::windows);
    EXPECT_EQ(printEncodingText(PrintEncoding::cp858), QStringLiteral("PrintEncoding.cp858"));
    EXPECT_EQ(printEncodingLabel(PrintEncoding::gbk), QStringLiteral("GBK（中文）"));
    EXPECT_EQ(printEncodingLabel(PrintEncoding::cp858), QStringLiteral("CP858（西文）"));
    EXPECT_EQ(printEncodingByKey(QStringLiteral("cp858")), PrintEncoding::cp858);
    EXPECT_EQ(printEncodingByKey(QStringLiteral("latin1")), PrintEncoding::gbk);
}
