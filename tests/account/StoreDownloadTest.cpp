/*
 * Tests signing in to the back office, fetching an entity page by page and turning the fetched
 * rows into staff, menu and floor data. The fixture tests drive the service against a test server:
 * a test sets up the served rows and any faults, signs in where it needs an account, runs the
 * download, then checks both the result and the requests the server recorded. Rows, faults and
 * recorded requests live in that server, so a test that runs several cases must reset them in
 * between. The SyncRowsTest cases at the end need no server and call the row parsers directly.
 */
#include "station/account/BackOfficeService.h"
#include "station/account/SyncRows.h"

#include "station/account/StoreReplace.h"
#include "station/core/StoreReaders.h"

#include "tests/account/BackOfficeFixture.h"
#include "tests/account/StoreTestDatabase.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace station;
using namespace station::backoffice;

// The helpers here work on the cashier entity alone, so the paging rules can be tested without a
// whole store download around them.
class StoreDownloadTest : public test::BackOfficeFixture
{
protected:
    // Rows 0..n-1 of a cashier-like entity served under SyncCashier.
    void serveRows(int n)
    {
        // Writes into the store of the running server, so the next request sees the new rows
        // without a restart. The uids start at "0", which PagingStopRules uses to tell that the
        // first page came first.
        server->store().entities[QStringLiteral("SyncCashier")] = test::rowsOf(n, [](int i) {
            return Json{{"uid", std::to_string(i)}, {"jobNumber", std::to_string(i)}};
        });
    }

    // Calls the paging layer directly, below downloadStoreData, with limitSize rows per page. The
    // running totals go to counts if it is given; a failure reaches the caller as an exception.
    std::vector<SyncRow> fetch(int limitSize, std::vector<std::int64_t> *counts = nullptr)
    {
        return wait(service->fetchSyncPages(
            QStringLiteral("boss@shop"), QStringLiteral("SyncCashier"),
            [counts](std::int64_t n) {
                // counts is a captured pointer and may be null. The caller's vector must outlive
                // the fetch, which holds because wait returns only once the result is there.
                if (counts)
                    counts->push_back(n);
            },
            QStringLiteral("s3cret"), {}, limitSize));
    }

    // Gives the offset of each recorded page request in order of arrival, which shows how many
    // pages were asked for and from where. Requests that name no entity are skipped, as they have
    // no page.
    std::vector<std::int64_t> limitStarts() const
    {
        std::vector<std::int64_t> out;
        for (const ReceivedRequest &r : server->requests())
            if (!r.entity.isEmpty())
                out.push_back(r.limitStart);
        return out;
    }
};

TEST_F(StoreDownloadTest, SignInNamesTheMerchantAndKeepsItsTokens)
{
    // The login name is sent with blanks around it and must come back trimmed, as the loginName
    // check below shows.
    MerchantAccount m =
        wait(service->merchantSignIn(QStringLiteral("  boss@shop "), QStringLiteral("s3cret")));
    EXPECT_EQ(m.id, QStringLiteral("880001"));
    EXPECT_EQ(m.name, QStringLiteral("川味小馆"));
    EXPECT_EQ(m.loginName, QStringLiteral("boss@shop"));
    EXPECT_EQ(m.password, QStringLiteral("s3cret"));
    ASSERT_TRUE(m.accessToken);
    // The token has to be on the client as well as in the returned account, since the two are
    // separate copies.
    EXPECT_EQ(client->accessToken, m.accessToken);
    EXPECT_TRUE(m.refreshToken);
    EXPECT_EQ(service->merchant(), m);
    for (const ReceivedRequest &r : server->requests())
        EXPECT_TRUE(r.signatureValid) << r.path.toStdString();
    // The merchant is its own store here: the id serves as both the first and the last field of
    // the StoreRef.
    EXPECT_EQ(wait(service->storesOfMerchant(m.id)).front(), (StoreRef{m.id, m.name, m.id}));
}

TEST_F(StoreDownloadTest, SignInFailures)
{
    EXPECT_EQ(test::failureOf(
                  service->merchantSignIn(QStringLiteral("boss@shop"), QStringLiteral("wrong"))),
              "账号或密码不对");
    // A refused sign-in still leaves the account name on the client, but no token. A test for
    // being signed in must therefore look at the token and not at the account.
    EXPECT_EQ(client->account, QStringLiteral("boss@shop"));
    EXPECT_FALSE(client->accessToken);

    // This fault is matched by request path; the paging tests match by entity name instead. It is
    // used up by one request, so the signIn() further down gets through.
    server->addFault(Fault{FaultKind::http500, QStringLiteral("dunmar-api/api/auth/user/signin/")});
    EXPECT_EQ(test::failureOf(
                  service->merchantSignIn(QStringLiteral("boss@shop"), QStringLiteral("s3cret"))),
              "云端请求失败：HTTP 500");

    // A failing user-info request leaves the account as the name.
    server->addFault(
        Fault{FaultKind::http500, QStringLiteral("dunmar-api/api/auth/user/get/info/")});
    EXPECT_EQ(signIn().name, QStringLiteral("boss@shop"));
}

TEST_F(StoreDownloadTest, PagingStopRules)
{
    signIn();
    // One case of the table. A null failure means the fetch must succeed; otherwise it is the
    // exact message expected. expectStarts is checked in both cases, expectRows only on success.
    struct Row
    {
        const char *name;
        int rows;
        std::optional<Fault> fault;
        int maxPages;
        size_t expectRows;
        std::vector<std::int64_t> expectStarts;
        const char *failure;
    };
    // Pages hold 3 rows. With 7 rows the pages have 3, 3 and 1, and the short one ends the fetch;
    // with 6 rows the third request is needed to find out that nothing is left. Under a cap of 2
    // pages, 9 rows fail because page 2 is still full, while 5 rows pass because page 2 has only
    // 2. The fourth value of a fault is how many matching requests pass before it strikes: 1
    // spoils page 2.
    const std::vector<Row> rows = {
        {"a short last page ends", 7, std::nullopt, 500, 7, {0, 3, 6}, nullptr},
        {"a full last page is followed by an empty one",
         6,
         std::nullopt,
         500,
         6,
         {0, 3, 6},
         nullptr},
        {"nothing at all", 0, std::nullopt, 500, 0, {0}, nullptr},
        {"a server ignoring limitStart repeats its first page",
         9,
         Fault{FaultKind::repeatFirstPage, {}, QStringLiteral("SyncCashier"), 1, -1},
         500,
         3,
         {0, 3},
         nullptr},
        {"an unreadable first page fails",
         9,
         Fault{FaultKind::unreadablePage, {}, QStringLiteral("SyncCashier")},
         500,
         0,
         {0},
         "收银员第 1 页无法读取，下载未完成，请稍后重试"},
        {"an unreadable later page fails",
         9,
         Fault{FaultKind::unreadablePage, {}, QStringLiteral("SyncCashier"), 1},
         500,
         0,
         {0, 3},
         "收银员第 2 页无法读取，下载未完成，请稍后重试"},
        {"the page cap with pages still coming fails",
         9,
         std::nullopt,
         2,
         0,
         {0, 3},
         "收银员超过 2 页上限，下载未完成"},
        {"the page cap reached on the last page is fine", 5, std::nullopt, 2, 5, {0, 3}, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        serveRows(row.rows);
        // Faults and recorded requests outlive a case. Without both resets, a fault could hit the
        // next case and limitStarts() would also list the pages of earlier ones.
        server->clearFaults();
        server->clearRequests();
        if (row.fault)
            server->addFault(*row.fault);
        // Set for each case, since the value stays on the service and the cap of 2 would otherwise
        // carry over to later cases.
        service->maxPages = row.maxPages;
        std::vector<std::int64_t> counts;
        std::string failure;
        std::vector<SyncRow> got;
        // The message is kept and compared afterwards, so a failure in a case that should succeed
        // is shown with its text and the remaining cases still run.
        try {
            got = fetch(3, &counts);
        } catch (const AppException &e) {
            failure = e.message();
        }
        // Checked before the split into success and failure, because a failed fetch must also have
        // stopped at the right page.
        EXPECT_EQ(limitStarts(), row.expectStarts);
        if (row.failure) {
            EXPECT_EQ(failure, row.failure);
            continue;
        }
        EXPECT_EQ(failure, "");
        EXPECT_EQ(got.size(), row.expectRows);
        // The case with no rows has no first row to look at. In the others the last reported count
        // is the total so far, not the size of the last page: 7 rows end with 7, not 1.
        if (!got.empty()) {
            EXPECT_EQ(*got.front().find(QStringLiteral("uid")), QStringLiteral("0"));
            EXPECT_EQ(counts.back(), static_cast<std::int64_t>(row.expectRows));
        }
    }
}

TEST_F(StoreDownloadTest, DownloadsTheSampleStore)
{
    // The server is replaced before the sign-in, so the token used for the download comes from the
    // server that is then asked.
    startServer(
        StoreFile::load(QStringLiteral(STATION_SOURCE_DIR "/tools/backoffice/sample-store.json")));
    MerchantAccount m = wait(
        service->merchantSignIn(QStringLiteral("demo@vavare.local"), QStringLiteral("demo1234")));
    std::vector<std::pair<double, QString>> progress;
    StoreSyncResult r = wait(service->downloadStoreData(
        m, [&](double f, const QString &t) { progress.emplace_back(f, t); },
        StoreRef{m.id, m.name, m.id}));
    EXPECT_EQ(r.staff.size(), 3u) << "the cashier without a job number is left out";
    EXPECT_EQ(r.categories.size(), 8u);
    EXPECT_EQ(r.products.size(), 250u);
    EXPECT_EQ(r.areas.size(), 3u);
    EXPECT_EQ(r.tables.size(), 25u);
    EXPECT_EQ(r.store, (StoreRef{m.id, QStringLiteral("示例川菜馆"), m.id}));
    EXPECT_EQ(r.categories.front().name, QStringLiteral("凉菜"));
    // The download also leaves the staff in the service's cache under the merchant id, equal to
    // the list it returns.
    EXPECT_EQ(service->cachedStaff(m.id), r.staff);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), std::make_pair(0.2, QStringLiteral("下载收银员…")));
    EXPECT_EQ(progress.back(), std::make_pair(1.0, QStringLiteral("完成")));
    // Found by its text and not by position, as the number of progress steps before it depends on
    // how many pages were fetched.
    auto products = std::find_if(progress.begin(), progress.end(), [](const auto &p) {
        return p.second == QStringLiteral("下载商品… 已下载 250 条");
    });
    ASSERT_NE(products, progress.end());
    // Products start at 0.5 and move on by 0.19 for 4000 rows: 250 rows give 0.19 * 0.0625 =
    // 0.011875, so 0.511875.
    EXPECT_DOUBLE_EQ(products->first, 0.5 + 0.19 * 250 / 4000);
    for (const ReceivedRequest &req : server->requests())
        EXPECT_TRUE(req.signatureValid) << req.entity.toStdString() << " " << req.limitStart;
}

TEST_F(StoreDownloadTest, RowsWithValuesTheStationCannotKeepAreLeftOut)
{
    StoreFile store = test::smallStore();
    Json &products = store.entities[QStringLiteral("SyncProduct")];
    // The price is passed as Json so that a case can send text, a number or null.
    const auto dish = [](const char *uid, const Json &price) {
        return Json{{"uid", uid},
                    {"name", std::string("菜") + uid},
                    {"enable", 1},
                    {"categoryUid", "11"},
                    {"sellPrice", price}};
    };
    // The range ends between 204 and 205: 999999.99 is kept as 99999999 cents, and 1000000 is
    // refused. 207 shows that a JSON number is as good as text, and 210 and 211 have a fraction of
    // a cent, which is refused and not rounded.
    products = Json::array({dish("201", "abc"), dish("202", "1e308"), dish("203", "-1"),
                            dish("204", "1000000"), dish("205", "999999.99"), dish("206", ""),
                            dish("207", 12.5), dish("210", "12.345"), dish("211", "1.005"),
                            dish("212", "12.99"), dish("213", nullptr)});
    // These two have a good price, so it is the tax of 150 and the name of 201 characters that
    // keep them out.
    products.push_back(Json{{"uid", "208"}, {"name", "菜208"}, {"sellPrice", "3"}, {"tax", "150"}});
    products.push_back(Json{{"uid", "209"}, {"name", std::string(201, 'x')}, {"sellPrice", "3"}});
    store.entities[QStringLiteral("SyncRestaurantTable")].push_back(
        Json{{"uid", "499"},
             {"restaurantAreaUid", "301"},
             {"number", "B1"},
             {"seatingQuantity", "many"}});
    startServer(std::move(store));
    MerchantAccount m = signIn();
    StoreSyncResult r = wait(service->downloadStoreData(
        m, [](double, const QString &) {}, StoreRef{m.id, m.name, m.id}));
    std::vector<std::pair<QString, std::int64_t>> kept;
    for (const MenuProduct &p : r.products)
        kept.emplace_back(p.id, p.priceCents);
    // Sorted by id so that the check does not depend on the order in which the download returns
    // products.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::pair<QString, std::int64_t>>{
                        {"205", 99'999'999}, {"207", 1250}, {"212", 1299}}))
        << "an unreadable, impossible, missing or sub-cent price is no free or rounded dish";
    EXPECT_TRUE(std::none_of(r.tables.begin(), r.tables.end(), [](const FloorTable &t) {
        return t.id == "499";
    })) << "a seat count that is given and bad refuses its table, as in a back-office change";
}

TEST_F(StoreDownloadTest, NothingIsMovedOrGivenAnIdAndEveryLeftOutRowIsSaid)
{
    StoreFile store = test::smallStore();
    // Stands in for an id that is neither text nor a number. Such a row is refused, and its log
    // line shows the object as compact JSON.
    const Json object = {{"o", 1}};
    Json &categories = store.entities[QStringLiteral("SyncCategory")];
    // Categories 12 and 13 are both left out, but for different reasons, and that decides what
    // becomes of their dishes: 12 lacks only a name, so dish 201 stays, while 13 is switched off
    // and takes dish 202 with it.
    categories.push_back(Json{{"uid", "12"}, {"name", nullptr}});
    categories.push_back(Json{{"uid", "13"}, {"name", "停售"}, {"enable", 0}});
    categories.push_back(Json{{"uid", object}, {"name", "对象"}});
    categories.push_back(Json{{"uid", "14"}, {"name", "无序"}, {"categoryOrder", "x"}});
    categories.push_back(Json{{"uid", "15"}, {"name", "半序"}, {"categoryOrder", 1.5}});
    const auto dish = [](const Json &uid, const Json &name, const Json &category) {
        return Json{{"uid", uid}, {"name", name}, {"categoryUid", category}, {"sellPrice", "8"}};
    };
    store.entities[QStringLiteral("SyncProduct")] = Json::array({
        dish("201", "汤面", "12"),    // its category was left out: it keeps it
        dish("202", "旧菜", "13"),    // its category is switched off
        dish(object, "对象菜", "11"), // an id that is no id
        dish("203", nullptr, "11"),   // no name
        dish("204", "文字", "c7"),    // a category of a text id the download never named
        dish("205", "无分类", ""),    // no category: the first one
    });
    store.entities[QStringLiteral("SyncRestaurantArea")].push_back(
        Json{{"uid", "303"}, {"name", nullptr}});
    Json &tables = store.entities[QStringLiteral("SyncRestaurantTable")];
    // Assigned, not appended: the tables of the small store are gone, so the expected list below
    // holds only rows from here. Categories, areas and cashiers are added to instead.
    tables = Json::array({
        Json{
            {"uid", "410"}, {"restaurantAreaUid", "303"}, {"number", "P1"}, {"seatingQuantity", 6}},
        Json{{"uid", object}, {"restaurantAreaUid", "301"}, {"number", "X"}},
        Json{{"uid", "411"},
             {"restaurantAreaUid", "301"},
             {"number", "B2"},
             {"seatingQuantity", "-2"}},
        Json{
            {"uid", "412"}, {"restaurantAreaUid", "301"}, {"number", "B3"}, {"seatingQuantity", 0}},
        Json{{"uid", "413"}, {"restaurantAreaUid", "301"}, {"number", "B4"}},
    });
    Json &cashiers = store.entities[QStringLiteral("SyncCashier")];
    // A password of one blank counts as none, just like the null in the next row.
    cashiers.push_back(Json{{"uid", "3"}, {"jobNumber", "003"}, {"name", "空"}, {"password", " "}});
    cashiers.push_back(
        Json{{"uid", "4"}, {"jobNumber", "004"}, {"name", "无"}, {"password", nullptr}});
    // A job number no cashier could type, as a back-office change of it is refused.
    cashiers.push_back(Json{
        {"uid", "5"}, {"jobNumber", std::string(201, '5')}, {"name", "长"}, {"password", "5"}});
    // categories, tables and cashiers refer into store and must not be used after this move.
    startServer(std::move(store));
    MerchantAccount m = signIn();
    // Created before the download so that the lines logged during it are caught.
    test::LoggedLines log;
    StoreSyncResult r = wait(service->downloadStoreData(
        m, [](double, const QString &) {}, StoreRef{m.id, m.name, m.id}));

    std::vector<QString> shownCategories;
    for (const MenuCategory &c : r.categories)
        shownCategories.push_back(c.id + u' ' + c.name);
    // 12 and c7 were not kept from the category rows; they are added after the served ones because
    // dishes 201 and 204 name them, with a name made from the id. 14 and 15 have no dish and stay
    // out.
    EXPECT_EQ(shownCategories,
              (std::vector<QString>{"10 凉菜", "11 热菜", "c7 分类c7", "12 分类12"}));
    std::vector<QString> dishes;
    for (const MenuProduct &p : r.products)
        dishes.push_back(p.id + u'@' + p.categoryId);
    std::sort(dishes.begin(), dishes.end());
    // 205 came without a category and goes to the first one, 10. The others keep the id they were
    // served with.
    EXPECT_EQ(dishes, (std::vector<QString>{"201@12", "204@c7", "205@10"}));
    EXPECT_EQ(r.areas, (std::vector<FloorArea>{{"301", "大厅"}, {"303", "区域303"}}))
        << "the tables of an area without a name stay on the floor";
    std::vector<QString> shownTables;
    for (const FloorTable &t : r.tables)
        shownTables.push_back(t.id + u'@' + t.areaId + u'/' + QString::number(t.seats));
    std::sort(shownTables.begin(), shownTables.end());
    // A seat count of 0 is kept, a missing one becomes 4, and the -2 of table 411 refuses the
    // table.
    EXPECT_EQ(shownTables, (std::vector<QString>{"410@303/6", "412@301/0", "413@301/4"}));
    std::vector<QString> staff;
    for (const StaffMember &s : r.staff)
        staff.push_back(s.code);
    EXPECT_EQ(staff, (std::vector<QString>{"001", "007"})) << "no cashier without a PIN";

    // Cashier 2 is not added above but comes with the small store. Area 303 is logged as skipped
    // although it is in the result, since it returns under a made-up name through table 410.
    const std::vector<QString> leftOut = {
        "[store] 跳过分类 12：没有名称",
        "[store] 跳过分类 13：已停用",
        R"([store] 跳过分类 {"o":1}：字段 uid 的值不合法)",
        "[store] 跳过分类 14：字段 categoryOrder 的值不合法",
        "[store] 跳过分类 15：字段 categoryOrder 的值不合法",
        "[store] 跳过商品 202：所属分类 13 已停用",
        R"([store] 跳过商品 {"o":1}：字段 uid 的值不合法)",
        "[store] 跳过商品 203：没有名称",
        "[store] 跳过区域 303：没有名称",
        R"([store] 跳过桌台 {"o":1}：字段 uid 的值不合法)",
        "[store] 跳过桌台 411：字段 seatingQuantity 的值不合法",
        "[store] 跳过收银员 2：没有工号",
        "[store] 跳过收银员 3：没有密码",
        "[store] 跳过收银员 4：没有密码",
        "[store] 跳过收银员 5：字段 jobNumber 的值不合法",
    };
    for (const QString &line : leftOut)
        EXPECT_EQ(log.count(line), 1) << line.toStdString();
    // The total is compared too, so a row left out for a reason not listed here fails the test.
    EXPECT_EQ(log.count(QStringLiteral("[store] 跳过")), static_cast<long>(leftOut.size()));

    // Stored and read back, every dish is still under the category it came with.
    test::StoreTestDatabase db;
    replaceCategories(db.repo(), r.categories, 880001);
    replaceProducts(db.repo(), r.products, 880001);
    const std::vector<MenuCategory> readCategories = queryMenuCategories(db.repo(), 880001);
    const std::vector<MenuProduct> readProducts = queryMenuProducts(db.repo(), 880001);
    // Nothing is left to add after reading back, which means the made-up categories were stored
    // along with the served ones.
    EXPECT_EQ(addMissingCategories(readCategories, readProducts).size(), readCategories.size());
    for (const MenuProduct &p : readProducts)
        EXPECT_TRUE(std::any_of(readCategories.begin(), readCategories.end(),
                                [&](const MenuCategory &c) { return c.id == p.categoryId; }))
            << p.name.toStdString();
}

TEST_F(StoreDownloadTest, ProductsAreFetchedAgainWithoutFieldsWhenRefused)
{
    MerchantAccount m = signIn();
    server->addFault(Fault{FaultKind::refuseFields, {}, QStringLiteral("SyncProduct")});
    std::vector<QString> texts;
    StoreSyncResult r = wait(service->downloadStoreData(
        m, [&](double, const QString &t) { texts.push_back(t); }, StoreRef{m.id, m.name, m.id}));
    EXPECT_EQ(r.products.size(), 5u);
    // One entry per product request: the first asks for named fields and is refused, the second
    // asks without them.
    std::vector<bool> productFields;
    for (const ReceivedRequest &req : server->requests())
        if (req.entity == QStringLiteral("SyncProduct"))
            productFields.push_back(req.hasFields);
    EXPECT_EQ(productFields, (std::vector<bool>{true, false}));

    // A failing page midway through the first try also falls back; its rows are dropped.
    server->store().entities[QStringLiteral("SyncProduct")] = test::rowsOf(100, [](int i) {
        return Json{
            {"uid", std::to_string(i + 1)}, {"name", "p" + std::to_string(i)}, {"sellPrice", "1"}};
    });
    server->addFault(Fault{FaultKind::http500, {}, QStringLiteral("SyncProduct"), 1});
    texts.clear();
    r = wait(service->downloadStoreData(
        m, [&](double, const QString &t) { texts.push_back(t); }, StoreRef{m.id, m.name, m.id}));
    // 100 and not 180: the 80 rows of the first try are not joined to those of the second.
    EXPECT_EQ(r.products.size(), 100u);
    std::vector<QString> productTexts;
    std::copy_if(texts.begin(), texts.end(), std::back_inserter(productTexts),
                 [](const QString &t) { return t.startsWith(QStringLiteral("下载商品… 已下载")); });
    // The first 80 belongs to the try that failed. The count then starts again, giving 80 and 100
    // for the second try.
    EXPECT_EQ(productTexts, (std::vector<QString>{QStringLiteral("下载商品… 已下载 80 条"),
                                                  QStringLiteral("下载商品… 已下载 80 条"),
                                                  QStringLiteral("下载商品… 已下载 100 条")}));
}

TEST_F(StoreDownloadTest, DownloadPreconditionsAndEmptyStaff)
{
    MerchantAccount m = signIn();
    // Drops the sign-in requests, so that the check for an empty list below proves that both
    // refusals come before anything is sent.
    server->clearRequests();
    // Changed on a copy, because m must stay complete for the last download of this test.
    MerchantAccount noPassword = m;
    noPassword.password = QString();
    EXPECT_EQ(test::failureOf(service->downloadStoreData(noPassword, {}, StoreRef{m.id})),
              "缺少商户密码，无法同步");
    MerchantAccount noToken = m;
    noToken.accessToken.reset();
    EXPECT_EQ(test::failureOf(service->downloadStoreData(noToken, {}, StoreRef{m.id})),
              "缺少登录令牌，请重新登录");
    EXPECT_TRUE(server->requests().empty());

    server->store().entities[QStringLiteral("SyncCashier")] =
        Json::array({Json{{"uid", "1"}, {"jobNumber", ""}}});
    // The progress callback is empty here too, and the download still gets as far as its own
    // message about missing staff.
    EXPECT_EQ(test::failureOf(service->downloadStoreData(m, {}, StoreRef{m.id})),
              "未同步到收银员，请检查云端是否已配置员工");
    // Cashiers are fetched first, and a download without staff stops there, before menu or floor
    // data is asked for.
    for (const ReceivedRequest &r : server->requests())
        EXPECT_EQ(r.entity, QStringLiteral("SyncCashier"));
}

namespace {

// Builds a row from name and text pairs. Names that differ only in case stay separate columns,
// which the pickField checks rely on.
SyncRow rowOf(std::initializer_list<std::pair<const char *, const char *>> columns)
{
    SyncRow row;
    for (const auto &[k, v] : columns)
        row.set(QString::fromUtf8(k), QString::fromUtf8(v));
    return row;
}

} // namespace

TEST(SyncRowsTest, DecodeAndPick)
{
    // A field may be an object with a name or a plain string. The third has no name, so its column
    // is dropped; uid comes twice, so the later "9" replaces the 1 but keeps its place before
    // name. A row with fewer values than fields has just the columns it fills, and entries without
    // a list of values are no rows.
    Json result = parseJson(R"({"fields":[{"name":"uid"},"name",{"x":1},{"name":"uid"}],
        "rowResults":[{"values":[1,"a",null,"9"]},{"values":["2"]},"junk",{"values":"no"}]})");
    std::vector<SyncRow> rows = decodeSyncRows(result);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].columns(),
              (std::vector<std::pair<QString, QString>>{{"uid", "9"}, {"name", "a"}}));
    EXPECT_EQ(rows[1].columns(), (std::vector<std::pair<QString, QString>>{{"uid", "2"}}));
    EXPECT_TRUE(decodeSyncRows(parseJson(R"({"fields":[],"rowResults":{}})")).empty());

    // Lookup ignores case, trims the text and passes over values that are blank or the word null.
    // So uid gives "7" from UID, and name gives the text from Name.
    SyncRow row = rowOf({{"UID", "7"}, {"uid", " null "}, {"name", "  "}, {"Name", " 菜 "}});
    EXPECT_EQ(pickField(row, {QStringLiteral("uid")}), QStringLiteral("7"));
    EXPECT_EQ(pickField(row, {QStringLiteral("name")}), QStringLiteral("菜"));
    EXPECT_EQ(pickField(row, {QStringLiteral("missing"), QStringLiteral("uid")}),
              QStringLiteral("7"));
    EXPECT_EQ(pickField(row, {QStringLiteral("missing")}), QString());
}

TEST(SyncRowsTest, PricesAndNumbers)
{
    // Unlike the download, this conversion does not refuse: text it cannot read or a number out of
    // range gives 0, and fractions of a cent are rounded. 0.125 is exact in binary, so 12.5 goes
    // up to 13; 1.005 is stored slightly below its written value and gives 100.
    const std::vector<std::pair<const char *, std::int64_t>> prices = {
        {"12.99", 1299}, {"0.125", 13}, {"1.005", 100}, {"-0.5", -50}, {"abc", 0}, {"", 0},
        {"1e300", 0},    {"inf", 0},    {"nan", 0},     {"1e14", 0},   {"7", 700}};
    for (const auto &[text, cents] : prices)
        EXPECT_EQ(priceCentsOf(QString::fromLatin1(text)), cents) << text;
}

TEST(SyncRowsTest, StoreEntitiesFromRows)
{
    // Only a row with no uid column at all takes its job number as id, as the second one does. A
    // missing name is filled from the job number in the same way.
    std::vector<StaffMember> staff =
        parseSyncCashiers({rowOf({{"uid", ""}, {"jobNumber", "01"}, {"password", "1"}}),
                           rowOf({{"jobNumber", "007"}, {"password", "x"}}),
                           rowOf({{"uid", "3"}, {"jobNumber", ""}})},
                          QStringLiteral("s"));
    ASSERT_EQ(staff.size(), 2u);
    EXPECT_EQ(staff[0].id, QString()) << "a uid column that is present but empty stays empty";
    EXPECT_EQ(staff[0].name, QStringLiteral("01"));
    EXPECT_EQ(staff[1].id, QStringLiteral("007"));
    EXPECT_EQ(staff[1].pin, QStringLiteral("x"));

    // Shows the other column names that are accepted: order for categoryOrder and parentId for
    // parentUid. A parentUid of "0" means no parent, and enable is read without regard to case, so
    // "False" drops the third row.
    std::vector<MenuCategory> categories = parseSyncCategories(
        {rowOf({{"uid", "2"}, {"name", "b"}, {"categoryOrder", "1"}}),
         rowOf({{"uid", "1"}, {"name", "a"}, {"order", "1"}, {"parentUid", "0"}}),
         rowOf({{"uid", "3"}, {"name", "c"}, {"enable", "False"}}),
         rowOf({{"uid", "4"}, {"name", "d"}, {"parentId", "2"}})});
    ASSERT_EQ(categories.size(), 3u);
    EXPECT_EQ(categories[0].id, QStringLiteral("4")) << "order 0 first";
    EXPECT_EQ(categories[0].parentId, QStringLiteral("2"));
    EXPECT_EQ(categories[1].id, QStringLiteral("1")) << "equal order by name";
    EXPECT_FALSE(categories[1].parentId);

    // The first two rows carry the same data under different column names. A whole tax rate
    // becomes an integer Num and 4.5 a real one, so the type matters in the comparison.
    std::vector<MenuProduct> products = parseSyncProducts(
        {rowOf({{"uid", "9"},
                {"name", "z"},
                {"categoryUid", "nope"},
                {"tax", "10"},
                {"sellPrice", "1"}}),
         rowOf(
             {{"id", "8"}, {"name", "y"}, {"categoryId", "1"}, {"taxRate", "4.5"}, {"price", "2"}}),
         rowOf({{"uid", "7"}, {"name", "x"}, {"enable", "0"}, {"sellPrice", "1"}})},
        categories);
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[0].name, QStringLiteral("y"));
    EXPECT_EQ(products[0].taxRate, Num::real(4.5));
    EXPECT_EQ(products[0].priceCents, 200);
    EXPECT_EQ(products[1].categoryId, QStringLiteral("nope")) << "an unknown category is kept";
    EXPECT_EQ(products[1].taxRate, Num::integer(10));
    // With no category in the row and none to fall back on, the id is "default". The price of 0 is
    // given, so the dish is kept.
    EXPECT_EQ(parseSyncProducts({rowOf({{"uid", "1"}, {"name", "n"}, {"sellPrice", "0"}})}, {})
                  .front()
                  .categoryId,
              QStringLiteral("default"));

    // A and B have the same tableOrder, so the name decides and A comes first although it was
    // served second. The third row is switched off and the fourth has neither number nor name, so
    // both are dropped.
    std::vector<FloorTable> tables = parseSyncTables(
        {rowOf({{"uid", "1"}, {"number", "B"}, {"seats", "0"}, {"tableOrder", "2"}}),
         rowOf({{"uid", "2"},
                {"name", "A"},
                {"seatingQuantity", ""},
                {"areaUid", "7"},
                {"tableOrder", "2"}}),
         rowOf({{"uid", "3"}, {"name", "C"}, {"seats", "6"}, {"enable", "0"}}),
         rowOf({{"uid", "4"}})},
        {});
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].name, QStringLiteral("A"));
    EXPECT_EQ(tables[0].seats, 4) << "no count";
    EXPECT_EQ(tables[1].seats, 0) << "a count of 0 is kept as given";
    EXPECT_EQ(tables[1].areaId, QStringLiteral("default"));
    // Each area id that a table names but the list lacks gets an area; "default" has a fixed name,
    // and others are named after the id.
    std::vector<FloorArea> areas = addMissingAreas({}, tables);
    EXPECT_EQ(areas, (std::vector<FloorArea>{{"7", "区域7"}, {"default", "默认区域"}}));
    // An area that is already listed keeps its name, and it stays even when no table uses it.
    EXPECT_EQ(addMissingAreas({{"7", "x"}}, {}), (std::vector<FloorArea>{{"7", "x"}}));
}
