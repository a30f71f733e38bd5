/*
 * Checks how a session's phase is worked out, how copies take changes over, and how a session is
 * written to JSON and read back. Many of the tests start from fullSession(), where all the parts
 * are set, and take away or replace one, so a failure points at a single cause. The JSON tests run
 * on a fixture with its own temporary configuration folder, because writing a merchant seals its
 * credentials with a key kept there.
 */
#include "station/session/DeviceSession.h"
#include "station/core/Errors.h"
#include "station/platform/DataProtection.h"

#include "tests/support/FreshConfigDir.h"

#include <gtest/gtest.h>

using namespace station;

namespace {

// The password and token are short, known texts so that the JSON test can search the written
// output for them. The last value, the refresh token, is none and must come out as null.
MerchantAccount merchant()
{
    return MerchantAccount{QStringLiteral("12"), QStringLiteral("店"), QStringLiteral("boss"), QStringLiteral("pw"),
                           QStringLiteral("tok"), std::nullopt};
}

DeviceSession fullSession()
{
    DeviceSession s;
    s.merchant = merchant();
    s.store = StoreRef{QStringLiteral("12"), QStringLiteral("店"), QStringLiteral("12")};
    s.role = NodeRole::host;
    s.hostBaseUrl = QStringLiteral("http://127.0.0.1:9000");
    s.staff = StaffMember{QStringLiteral("7"), QStringLiteral("12"), QStringLiteral("007"), QStringLiteral("王"),
                          QStringLiteral("secret")};
    // The milliseconds are not zero, so a writer or reader that drops the fraction fails the text
    // comparison and the round trip.
    s.lastSyncedAt = DateTime::local(2025, 3, 1, 12, 34, 56, 789);
    return s;
}

} // namespace

TEST(DeviceSessionTest, PhaseFollowsTheFirstMissingPart)
{
    struct Row
    {
        const char *name;
        std::function<void(DeviceSession &)> change;
        AuthPhase phase;
        const char *location;
    };
    // Each row changes one part of a complete session. A missing store leads to the same location
    // as a missing merchant although the phases differ, and role and host address are both needed
    // to get past the host phase. An address that is set but empty counts as there: only none
    // sends the user back.
    const std::vector<Row> rows = {
        {"complete", [](DeviceSession &) {}, AuthPhase::ready, "/tables"},
        {"no merchant", [](DeviceSession &s) { s.merchant.reset(); }, AuthPhase::merchantRequired, "/auth/merchant"},
        {"no store", [](DeviceSession &s) { s.store.reset(); }, AuthPhase::storeRequired, "/auth/merchant"},
        {"host url without role", [](DeviceSession &s) { s.role.reset(); }, AuthPhase::hostRequired, "/auth/host"},
        {"role without host url", [](DeviceSession &s) { s.hostBaseUrl.reset(); }, AuthPhase::hostRequired, "/auth/host"},
        {"empty host url counts as present", [](DeviceSession &s) { s.hostBaseUrl = QString(); }, AuthPhase::ready, "/tables"},
        {"staff but never synced", [](DeviceSession &s) { s.lastSyncedAt.reset(); }, AuthPhase::syncRequired, "/auth/sync"},
        {"synced without staff", [](DeviceSession &s) { s.staff.reset(); }, AuthPhase::staffRequired, "/auth/staff"},
    };
    for (const Row &row : rows) {
        // Built anew for each row, so that one row's removal does not carry over into the next.
        DeviceSession s = fullSession();
        row.change(s);
        EXPECT_EQ(sessionPhaseOf(s), row.phase) << row.name;
        EXPECT_EQ(phaseLocation(s), QString::fromLatin1(row.location)) << row.name;
        EXPECT_EQ(isSessionReady(s), row.phase == AuthPhase::ready) << row.name;
    }
    // With everything missing at once the merchant is asked for first.
    EXPECT_EQ(sessionPhaseOf(DeviceSession{}), AuthPhase::merchantRequired);
}

TEST(DeviceSessionTest, CopySessionKeepsMerchantAndLetsClearFlagsWin)
{
    DeviceSession s = fullSession();
    SessionChanges changes;
    changes.staff = StaffMember{QStringLiteral("8")};
    // Value and clear flag are set together on purpose: the flag wins, so staff ends as none and
    // not as member 8.
    changes.clearStaff = true;
    changes.hostBaseUrl = QStringLiteral("http://10.0.0.2:1");
    DeviceSession out = copySession(s, changes);
    EXPECT_FALSE(out.staff);
    EXPECT_EQ(out.hostBaseUrl, QStringLiteral("http://10.0.0.2:1"));
    EXPECT_EQ(out.merchant, s.merchant);
    EXPECT_EQ(out.lastSyncedAt, s.lastSyncedAt);

    SessionChanges clearSync;
    clearSync.lastSyncedAt = DateTime::local(2030, 1, 1);
    clearSync.clearLastSyncedAt = true;
    EXPECT_FALSE(copySession(s, clearSync).lastSyncedAt);
    // Empty changes must give an equal session, which covers the fields not checked one by one
    // above.
    EXPECT_EQ(copySession(s, {}), s);
}

TEST(DeviceSessionTest, MerchantUserIdNeedsDecimalDigits)
{
    auto idOf = [](const char *id) {
        MerchantAccount m;
        m.id = QString::fromLatin1(id);
        return merchantUserId(m);
    };
    EXPECT_EQ(idOf("880001"), 880001);
    EXPECT_EQ(idOf("12a"), std::nullopt);
    EXPECT_EQ(idOf(""), std::nullopt);
    EXPECT_EQ(idOf(" 12"), std::nullopt);
    // Twenty nines are more than 64 bits can hold, so the result must be none and not a wrapped or
    // cut-off number.
    EXPECT_EQ(idOf("99999999999999999999"), std::nullopt);
    EXPECT_EQ(merchantUserId(std::nullopt), std::nullopt);
}

TEST(DeviceSessionTest, CopyMerchantWithPasswordKeepsOldOneForNone)
{
    MerchantAccount m = merchant();
    // None means "no new password" here, not "remove it": "pw" stays.
    EXPECT_EQ(copyMerchantWithPassword(m, std::nullopt).password, QStringLiteral("pw"));
    EXPECT_EQ(copyMerchantWithPassword(m, QStringLiteral("new")).password, QStringLiteral("new"));
}

// Gives each JSON test a fresh folder, so no test depends on a sealing key left by another.
class SessionJsonTest : public test::FreshConfigDir
{
};

TEST_F(SessionJsonTest, WritesAllKeysInOrderWithSealedCredentialsAndNoPin)
{
    Json json = sessionToJson(fullSession());
    // Collected in the order the object yields them. An object that sorted its keys would start
    // with hostBaseUrl and fail here.
    std::vector<std::string> keys;
    for (const auto &[k, v] : json.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"merchant", "store", "role", "hostBaseUrl", "staff", "lastSyncedAt"}));
    EXPECT_EQ(json["role"], "host");
    EXPECT_EQ(json["lastSyncedAt"], "2025-03-01T12:34:56.789");
    // The session held the pin "secret"; the key is still written, but with an empty text.
    EXPECT_EQ(json["staff"]["pin"], "");
    EXPECT_TRUE(json["merchant"]["refreshToken"].is_null());
    const std::string password = json["merchant"]["password"].get<std::string>();
    EXPECT_TRUE(DataProtection::isSealed(QString::fromStdString(password)));
    // The quotes are part of the search, so only a whole value matches and not the same letters
    // inside a longer text.
    EXPECT_EQ(dumpJson(json).find("\"pw\""), std::string::npos);
    EXPECT_EQ(dumpJson(json).find("\"tok\""), std::string::npos);

    Json empty = sessionToJson(DeviceSession{});
    // Absent parts are written as null and not left out, so the set of keys stays the same.
    EXPECT_EQ(dumpJson(empty),
              R"({"merchant":null,"store":null,"role":null,"hostBaseUrl":null,"staff":null,"lastSyncedAt":null})");
}

TEST_F(SessionJsonTest, RoundTripUnsealsCredentialsAndDropsPin)
{
    DeviceSession s = fullSession();
    DeviceSession back = sessionFromJson(parseJson(dumpJson(sessionToJson(s))));
    ASSERT_TRUE(back.staff);
    EXPECT_TRUE(back.staff->pin.isEmpty());
    EXPECT_EQ(back.staff->code, s.staff->code);
    EXPECT_EQ(back.staff->name, s.staff->name);
    // The pin is not written, so staff can't compare equal. It is taken out on both sides after
    // its code and name were checked; the comparison below then covers the rest, unsealed password
    // and token included.
    back.staff.reset();
    s.staff.reset();
    EXPECT_EQ(back, s);
}

TEST_F(SessionJsonTest, ReadingIsTolerant)
{
    struct Row
    {
        const char *json;
        std::function<void(const DeviceSession &)> check;
    };
    const std::vector<Row> rows = {
        {R"({"merchant":{"id":12,"name":"n","loginName":"l"}})",
         [](const DeviceSession &s) {
             // ASSERT leaves only this lambda, not the test, so the rows after it still run.
             ASSERT_TRUE(s.merchant);
             EXPECT_EQ(s.merchant->id, QStringLiteral("12"));
             EXPECT_FALSE(s.merchant->password);
         }},
        {R"({"store":{"id":"1","merchantId":"1"}})",
         [](const DeviceSession &s) {
             ASSERT_TRUE(s.store);
             // A missing name does not fail the store: it reads as the four letters "null". Staff
             // names below behave the same.
             EXPECT_EQ(s.store->name, QStringLiteral("null"));
         }},
        {R"({"role":"Host","hostBaseUrl":"http://h:1"})",
         [](const DeviceSession &s) {
             // The role is matched with its case, so "Host" gives none, and the address beside it
             // is still read.
             EXPECT_FALSE(s.role);
             EXPECT_EQ(s.hostBaseUrl, QStringLiteral("http://h:1"));
         }},
        {R"({"role":"client"})", [](const DeviceSession &s) { EXPECT_EQ(s.role, NodeRole::client); }},
        {R"({"role":1})", [](const DeviceSession &s) { EXPECT_FALSE(s.role); }},
        {R"({"lastSyncedAt":"yesterday","store":{"id":"1"}})",
         [](const DeviceSession &s) {
             // A time that can't be parsed is lost alone; the store next to it is kept.
             EXPECT_FALSE(s.lastSyncedAt);
             EXPECT_TRUE(s.store);
         }},
        {R"({"lastSyncedAt":"2025-03-01T12:00:00.000"})",
         [](const DeviceSession &s) { EXPECT_EQ(s.lastSyncedAt, DateTime::local(2025, 3, 1, 12)); }},
        {R"({"merchant":"boss","staff":[1]})",
         [](const DeviceSession &s) {
             EXPECT_FALSE(s.merchant);
             EXPECT_FALSE(s.staff);
         }},
        {R"({"staff":{"id":"1","code":"9","pin":"1234"}})",
         [](const DeviceSession &s) {
             ASSERT_TRUE(s.staff);
             // A pin found in the JSON is dropped on reading too, not just on writing.
             EXPECT_TRUE(s.staff->pin.isEmpty());
             EXPECT_EQ(s.staff->name, QStringLiteral("null"));
         }},
        // Written before sealing: read as it stands.
        {R"({"merchant":{"id":"1","name":"n","loginName":"l","password":"plain","accessToken":"t"}})",
         [](const DeviceSession &s) {
             EXPECT_EQ(s.merchant->password, QStringLiteral("plain"));
             EXPECT_EQ(s.merchant->accessToken, QStringLiteral("t"));
         }},
        // Sealed with a key this station does not have: none, never the sealed text.
        {R"({"merchant":{"id":"1","name":"n","loginName":"l","password":"vvseal1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}})",
         [](const DeviceSession &s) { EXPECT_FALSE(s.merchant->password); }},
    };
    for (const Row &row : rows) {
        // Names the row in a failure message, which would otherwise show only the line inside the
        // lambda.
        SCOPED_TRACE(row.json);
        row.check(sessionFromJson(parseJson(row.json)));
    }
}

TEST_F(SessionJsonTest, CredentialOrHostAddressOfWrongKindFailsTheWholeDecode)
{
    // Unlike a role of the wrong kind, which reads as none, these values throw, and no partly read
    // session comes back.
    for (const char *json : {R"({"merchant":{"id":"1","password":5}})", R"({"merchant":{"id":"1","accessToken":true}})",
                             R"({"hostBaseUrl":8080})"}) {
        EXPECT_THROW(sessionFromJson(parseJson(json)), TypeFailure) << json;
    }
}
