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

// The back office keeps what is still to be pulled and the state of each row its changes
// reached, nothing else: however many changes came to a category, the download carries its name
// as it now is and a station that signs in is handed one record of it, not the changes; a station
// signed in meanwhile gets each change.
TEST(BackOfficePushLog, ASignInAfterAThousandChangesIsHandedTheStoreAsItNowIs)
{
    BackOfficeServer server(test::smallStore(), QString::fromLatin1(test::kTestApiKey));
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto categoryName = [&server] {
        for (const Json &row : server.store().entities[QStringLiteral("SyncCategory")])
            if (jsonTextOr(row, "uid") == QLatin1String("10"))
                return jsonTextOr(row, "name");
        return QString();
    };

    // Appended before any station signed in: the store has it, for the first that signs in.
    server.appendPushLogs(renames(1));
    EXPECT_EQ(server.pushLog().size(), 0u);
    EXPECT_EQ(server.pushedRows(), 1u);
    EXPECT_EQ(categoryName(), QStringLiteral("凉菜0"));
    PushingStation host(server, QStringLiteral("dev-host"));
    PushingStation client(server, QStringLiteral("dev-client"));
    EXPECT_EQ(server.pushLog().size(), 2u) << "each is handed the category as it now is";

    server.appendPushLogs(renames(1000));
    EXPECT_EQ(server.pushLog().size(), 2002u);
    EXPECT_EQ(host.pullAll(), idsFrom(1, 1001));
    EXPECT_EQ(client.pullAll(), idsFrom(1, 1001));
    EXPECT_EQ(server.pushLog().size(), 0u) << "nothing is kept of what every station reported";
    EXPECT_EQ(server.pushedRows(), 1u) << "one row, however many changes";
    EXPECT_EQ(categoryName(), QStringLiteral("凉菜999"));

    PushingStation late(server, QStringLiteral("dev-late"));
    EXPECT_EQ(late.pullAll(), idsFrom(1001, 1)) << "the category as it now is, once";

    // Ten more, which the client has still to pull when another station signs in: that one is
    // handed the category as it now is, not the ten.
    server.appendPushLogs(renames(10));
    EXPECT_EQ(host.pullAll(), idsFrom(1002, 10));
    EXPECT_EQ(late.pullAll(), idsFrom(1002, 10));
    PushingStation later(server, QStringLiteral("dev-later"));
    EXPECT_EQ(server.pushLog().size(), 11u) << "the client's ten, the later station's one";
    EXPECT_EQ(later.pullAll(), idsFrom(1011, 1));
    EXPECT_EQ(client.pullAll(), idsFrom(1002, 10));
    EXPECT_EQ(server.pushLog().size(), 0u);
    EXPECT_EQ(server.pushedRows(), 1u);
}

// What the download hands out is the store the changes left, read by the stations' own rules:
// a change they refuse changes nothing, a deleted dish, a cashier switched off and tables
// deleted all at once are gone from it, and what is added after is in it.
TEST(BackOfficePushLog, TheDownloadHandsOutTheStoreTheChangesLeft)
{
    BackOfficeServer server(test::smallStore(), QString::fromLatin1(test::kTestApiKey));
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto change = [](const char *type, const char *operate, const Json &body) {
        return Json{{"type", type}, {"operate", operate}, {"body", body}};
    };
    server.appendPushLogs(Json::array({
        change("GOODS_SKU", "EDIT", {{"cId", 100}, {"skuId", "sku-100"}, {"goodsName", "面"}}),
        change("GOODS_SKU", "EDIT", {{"cId", 101}, {"goodsName", "贵菜"}, {"price", "abc"}}),
        change("GOODS_SKU", "EDIT", {{"cId", 102}, {"goodsName", "凉面"}, {"sn", nullptr}}),
        change("GOODS_SKU", "DELETE", {{"skuId", "sku-100"}}),
        change("GOODS_SKU", "ADD",
               {{"cId", 105},
                {"skuId", "105"},
                {"sellerId", 880001},
                {"goodsName", "新菜"},
                {"price", 3.5},
                {"cCategoryUId", 11},
                {"tax", 10}}),
        change("RESTAURANT_TABLE", "ADD", {{"cUid", 410}, {"tableNumber", "B1"}}),
        change("CLERK", "EDIT", {{"clerkId", 1}, {"userState", 1}}),
        change("RESTAURANT_TABLE", "DELETE_ALL", Json::object()),
        change("RESTAURANT_TABLE", "ADD",
               {{"cUid", 411}, {"cAreaUid", 301}, {"tableNumber", "C1"}}),
    }));

    const CloudSettings settings{server.baseUrl(), QString::fromLatin1(test::kTestApiKey)};
    const auto service = std::make_shared<BackOfficeService>(
        std::make_shared<CloudHttpClient>(settings, QStringLiteral("dev")));
    const MerchantAccount merchant = test::runTask(
        service->merchantSignIn(QStringLiteral("boss@shop"), QStringLiteral("s3cret")));
    const StoreSyncResult store = test::runTask(service->downloadStoreData(
        merchant, [](double, const QString &) {},
        StoreRef{merchant.id, merchant.name, merchant.id}));
    std::vector<QString> dishes;
    for (const MenuProduct &p : store.products)
        dishes.push_back(QStringLiteral("%1 %2 %3").arg(p.id, p.name).arg(p.priceCents));
    EXPECT_EQ(dishes, (std::vector<QString>{"102 凉面 1299", "105 新菜 350", "101 菜1 1299",
                                            "103 菜3 1299", "104 菜4 1299"}))
        << "by name; the dish 100 deleted, the price of 101 refused with its edit";
    std::vector<QString> tables;
    for (const FloorTable &t : store.tables)
        tables.push_back(t.id + u' ' + t.name + u'@' + t.areaId);
    EXPECT_EQ(tables, (std::vector<QString>{"411 C1@301"}));
    std::vector<QString> staff;
    for (const StaffMember &m : store.staff)
        staff.push_back(m.code);
    EXPECT_EQ(staff, (std::vector<QString>{"007"}));
}
