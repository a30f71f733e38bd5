#include "tools/backoffice/BackOfficeServer.h"

#include "station/account/BackOfficeService.h"
#include "station/account/CloudHttpClient.h"
#include "station/account/PushLogClient.h"

#include "tests/account/BackOfficeFixture.h"
#include "tests/support/TaskSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace station;
using namespace station::backoffice;

namespace {

// One station of the store at the local back office: a sign-in of its own, and the station's own
// push-log requests to fetch and report what it is handed.
class PushingStation
{
public:
    PushingStation(const BackOfficeServer &server, const QString &deviceNumber)
        : m_push(CloudSettings{server.baseUrl(), QString::fromLatin1(test::kTestApiKey)},
                 deviceNumber)
    {
        auto cloud = std::make_shared<CloudHttpClient>(m_push.settings(), deviceNumber);
        auto service = std::make_shared<BackOfficeService>(cloud);
        const MerchantAccount merchant = test::runTask(
            service->merchantSignIn(QStringLiteral("boss@shop"), QStringLiteral("s3cret")));
        m_push.accessToken = merchant.accessToken;
        m_account = merchant.loginName;
    }

    // The ids of the records one fetch hands over.
    std::vector<Json> fetch()
    {
        std::vector<Json> ids;
        for (const PushLogRecord &record :
             test::runTask(fetchPushLogs(m_push, m_account, m_push.deviceNumber)))
            ids.push_back(record.id.value_or(Json()));
        return ids;
    }

    // Fetches and reports as applied every record handed over, until none is left; their ids.
    std::vector<Json> pullAll()
    {
        std::vector<Json> all;
        for (std::vector<Json> ids = fetch(); !ids.empty(); ids = fetch()) {
            std::vector<PushCallbackItem> items;
            for (const Json &id : ids)
                items.push_back(PushCallbackItem{id, true, std::nullopt});
            test::runTask(postPushLogCallback(m_push, m_push.deviceNumber, std::move(items)));
            all.insert(all.end(), ids.begin(), ids.end());
        }
        return all;
    }

private:
    PushHttpClient m_push;
    QString m_account;
};

std::vector<Json> idsFrom(std::int64_t first, std::int64_t count)
{
    std::vector<Json> ids;
    for (std::int64_t id = first; id < first + count; ++id)
        ids.push_back(Json(id));
    return ids;
}

Json renames(int count)
{
    Json entries = Json::array();
    for (int i = 0; i < count; ++i)
        entries.push_back(
            Json{{"type", "SHOP_CATEGORY"},
                 {"operate", "EDIT"},
                 {"body", {{"cId", 10}, {"shopCatName", "凉菜" + std::to_string(i)}}}});
    return entries;
}

} // namespace

// The back office keeps what is still to be pulled and nothing else: once every station has
// reported an entry for the whole store, a station that signs in later is handed none of it and
// the back office holds nothing of it, however many came before. An entry one station has still to
// pull goes to each that signs in meanwhile, and no older one with it.
TEST(BackOfficePushLog, ASignInAfterAThousandReportedEntriesIsHandedOnlyWhatIsStillToBePulled)
{
    BackOfficeServer server(test::smallStore(), QString::fromLatin1(test::kTestApiKey));
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

    // Appended before any station signed in: kept for the first that does.
    server.appendPushLogs(renames(1));
    EXPECT_EQ(server.pushLog().size(), 0u);
    EXPECT_EQ(server.entriesForEveryStation(), 1u);
    PushingStation host(server, QStringLiteral("dev-host"));
    PushingStation client(server, QStringLiteral("dev-client"));
    EXPECT_EQ(server.pushLog().size(), 2u) << "the client signed in while the host has it to pull";

    server.appendPushLogs(renames(1000));
    EXPECT_EQ(server.pushLog().size(), 2002u);
    EXPECT_EQ(host.pullAll(), idsFrom(1, 1001));
    EXPECT_EQ(client.pullAll(), idsFrom(1, 1001));
    EXPECT_EQ(server.pushLog().size(), 0u) << "nothing is kept of what every station reported";
    EXPECT_EQ(server.entriesForEveryStation(), 0u);

    PushingStation late(server, QStringLiteral("dev-late"));
    EXPECT_EQ(server.pushLog().size(), 0u) << "a sign-in after them is handed none";
    EXPECT_TRUE(late.fetch().empty());

    // Ten more, which the client has still to pull when another station signs in.
    server.appendPushLogs(renames(10));
    EXPECT_EQ(host.pullAll(), idsFrom(1002, 10));
    EXPECT_EQ(late.pullAll(), idsFrom(1002, 10));
    EXPECT_EQ(server.pushLog().size(), 10u) << "the client's records alone";
    PushingStation later(server, QStringLiteral("dev-later"));
    EXPECT_EQ(server.pushLog().size(), 20u) << "handed the ten, and nothing older";
    EXPECT_EQ(later.pullAll(), idsFrom(1002, 10));
    EXPECT_EQ(client.pullAll(), idsFrom(1002, 10));
    EXPECT_EQ(server.pushLog().size(), 0u);
    EXPECT_EQ(server.entriesForEveryStation(), 0u);
}
