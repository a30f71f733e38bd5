/*
 * Signs a merchant in to the cloud and downloads a store's staff, menu, areas and tables as typed
 * lists. Sign-in puts the account and token on the HTTP client, and the sync requests are signed
 * with that token, so credentials must be in place before a page is fetched. Each entity is
 * fetched page by page, then parsed, and the parsed lists are completed with missing categories
 * and areas. The long-running coroutines hold a shared pointer to the service, so a
 * std::shared_ptr must own it.
 */
#include "station/account/BackOfficeService.h"

#include "station/account/AccountLogging.h"
#include "station/core/Errors.h"

#include <algorithm>

#include <QLoggingCategory>

namespace station {

namespace {

const QString kSignInPath = QStringLiteral("dunmar-api/api/auth/user/signin/");
const QString kUserInfoPath = QStringLiteral("dunmar-api/api/auth/user/get/info/");
const QString kSyncPath = QStringLiteral("dunmar-api2/pos/v1/sync/sync");

QString countText(const char *prefix, std::int64_t n)
{
    // The prefix is read as UTF-8. With "下载分类…" and 400 the text is "下载分类… 已下载 400 条".
    return QString::fromUtf8(prefix) + QStringLiteral(" 已下载 ") + QString::number(n) +
           QStringLiteral(" 条");
}

// What a person calls the rows of a sync entity, as the download's progress names them.
QString entityWords(const QString &entityName)
{
    static const std::pair<const char *, const char *> kWords[] = {
        {"SyncCashier", "收银员"},      {"SyncCategory", "分类"},        {"SyncProduct", "商品"},
        {"SyncRestaurantArea", "区域"}, {"SyncRestaurantTable", "桌台"},
    };
    for (const auto &[name, words] : kWords)
        if (entityName == QLatin1String(name))
            return QString::fromUtf8(words);
    // An entity without an entry goes by its own name, so an error message still tells which
    // download failed.
    return entityName;
}

// The rows object of a sync answer, or null when the answer holds none in the expected place.
const Json *syncResultOf(const Json &answer)
{
    // Each level's type is checked before the next is looked up, so an answer of another shape
    // gives null instead of an exception. Only the first item is read, as syncPageBody asks for
    // one. The pointer leads into the answer and is valid only as long as the answer is.
    auto data = answer.find("data");
    if (data == answer.end() || !data->is_object())
        return nullptr;
    auto items = data->find("syncDefinitionItemExecuteResults");
    if (items == data->end() || !items->is_array() || items->empty() || !items->front().is_object())
        return nullptr;
    auto result = items->front().find("result");
    if (result == items->front().end() || !result->is_object())
        return nullptr;
    return &*result;
}

// The mark by which fetchSyncPages notices a page it has just had: the uid of the row, else its
// id, else its values joined, so a row with just the values A and 5 gives "A|5".
QString pageKeyOf(const SyncRow &row)
{
    if (const QString *uid = row.find(QStringLiteral("uid")))
        return *uid;
    if (const QString *id = row.find(QStringLiteral("id")))
        return *id;
    QStringList values;
    for (const auto &[name, value] : row.columns())
        values << value;
    return values.join(u'|');
}

// Kept out of the coroutines: g++ 12 fails on braced initialisers with string literals there.
Json signInBody(const QString &account, const QString &password)
{
    return Json{{"account", account},
                {"password", password},
                {"terminalType", 200},
                {"clientDeviceUid", "pcinit"}};
}

Json infoBody(const QString &account, const QString &password)
{
    return Json{{"account", account}, {"password", password}};
}

// Gives two empty texts when there is no token object. An empty access token fails the sign-in,
// while an empty refresh token is only stored as none.
std::pair<QString, QString> tokensOf(const Json &answer)
{
    auto token = answer.find("token");
    if (token == answer.end() || !token->is_object())
        return {};
    return {jsonOptText(*token, "accessToken").value_or(QString()),
            jsonOptText(*token, "refreshToken").value_or(QString())};
}

// The company name of a user-info answer, when it is a success and names one.
std::optional<QString> companyNameOf(const Json &info)
{
    if (!isCloudSuccess(info))
        return std::nullopt;
    std::optional<QString> company;
    // The first key with a non-null value wins and result.company is tried only when neither has
    // one. An empty text also ends the search and counts as no name.
    for (const char *key : {"company", "companyName"}) {
        auto it = info.find(key);
        if (it != info.end() && !it->is_null()) {
            company = jsonText(*it);
            break;
        }
    }
    if (!company) {
        auto result = info.find("result");
        if (result != info.end() && result->is_object()) {
            auto it = result->find("company");
            if (it != result->end() && !it->is_null())
                company = jsonText(*it);
        }
    }
    if (company && company->isEmpty())
        return std::nullopt;
    return company;
}

// The body of one page request: limitStart is the number of rows to skip, limitSize the number
// wanted. Each field becomes an object, so uid and name give [{"name":"uid"},{"name":"name"}];
// with no fields given the key is left out altogether.
Json syncPageBody(const QString &account, const QString &password, const QString &entityName,
                  std::int64_t limitStart, int limitSize, const QStringList &fields)
{
    Json item = {{"id", 1},
                 {"entityName", entityName},
                 {"actionName", "select"},
                 {"limitStart", limitStart},
                 {"limitSize", limitSize}};
    if (!fields.isEmpty()) {
        Json list = Json::array();
        for (const QString &f : fields)
            list.push_back(Json{{"name", f}});
        item["fields"] = std::move(list);
    }
    Json definition = Json::object();
    definition["version"] = kCloudUserAgent;
    definition["syncDefinitionItems"] = Json::array({item});
    Json body = Json::object();
    body["account"] = account;
    body["password"] = password;
    body["syncDefinition"] = std::move(definition);
    return body;
}

} // namespace

BackOfficeService::BackOfficeService(std::shared_ptr<CloudHttpClient> client)
    : m_client(std::move(client))
{
}

// Makes two requests: the sign-in, signed with the password, must succeed; the one for the company
// name, signed with the new token, may fail. The arguments are taken by value because a reference
// could dangle once the coroutine is suspended.
QCoro::Task<MerchantAccount> BackOfficeService::merchantSignIn(QString account, QString password)
{
    // Keeps the service alive across the awaits even if the caller lets go of it, since m_merchant
    // is written after them. Throws std::bad_weak_ptr when no shared_ptr owns the service.
    auto self = shared_from_this();
    std::shared_ptr<CloudHttpClient> client = m_client;
    account = account.trimmed();
    // The request headers take the account from the client, so it has to be set before the first
    // request.
    client->account = account;

    Json body = signInBody(account, password);
    Json answer;
    try {
        answer = co_await signedCloudRequest(*client, kSignInPath, body, CloudSignMode::password,
                                             std::nullopt, password);
    } catch (const std::exception &e) {
        // Turns transport and format errors into AppException, the type checkCloudResponse throws
        // too, so callers have one kind to handle.
        throw toAppException(e);
    }
    checkCloudResponse(answer);

    auto [accessToken, refreshToken] = tokensOf(answer);
    if (accessToken.isEmpty())
        throw AppException("登录成功但未返回 accessToken");
    // Must come before the user-info request, whose signature reads the token from the client.
    client->accessToken = accessToken;
    // An answer without a userId leaves the trimmed account name as the merchant's id.
    const QString id = jsonOptText(answer, "userId").value_or(account);

    QString name = account;
    try {
        Json info = co_await signedCloudRequest(*client, kUserInfoPath, infoBody(account, password),
                                                CloudSignMode::token);
        if (std::optional<QString> company = companyNameOf(info))
            name = *company;
    } catch (const std::exception &e) {
        // The display name is a nicety: the sign-in stands without it.
        qCInfo(lcCloud).noquote() << "[cloud] merchant's display name not read:"
                                  << QString::fromStdString(errorText(e));
    }

    MerchantAccount merchant{
        id,          name,
        account,     password,
        accessToken, refreshToken.isEmpty() ? std::nullopt : std::optional<QString>(refreshToken)};
    m_merchant = merchant;
    co_return merchant;
}

// Asks the cloud nothing: the merchant is its own single store, under the same id. The name is
// that of the merchant in use, else the client's account, else the id itself.
QCoro::Task<std::vector<StoreRef>> BackOfficeService::storesOfMerchant(QString merchantId)
{
    QString name = m_merchant ? m_merchant->name : m_client->account.value_or(merchantId);
    co_return std::vector<StoreRef>{StoreRef{merchantId, name, merchantId}};
}

// Puts known credentials in place without a request. Account and token are replaced together so
// that header and signature belong to the same merchant; a merchant without a token clears the one
// held before.
void BackOfficeService::useMerchantCredentials(const MerchantAccount &merchant)
{
    m_merchant = merchant;
    m_client->account = merchant.loginName;
    m_client->accessToken = merchant.accessToken;
}

// Replaces the store's list as a whole by a new constant copy. Whoever still holds the earlier
// StaffList keeps it unchanged.
void BackOfficeService::cacheStaff(const QString &storeId, const std::vector<StaffMember> &staff)
{
    m_staffByStore[storeId] = std::make_shared<const std::vector<StaffMember>>(staff);
}

std::vector<StaffMember> BackOfficeService::cachedStaff(const QString &storeId) const
{
    auto it = m_staffByStore.find(storeId);
    return it == m_staffByStore.end() || !it->second ? std::vector<StaffMember>{} : *it->second;
}

// Asks for pages until one is short, empty, or starts with the same key as the page before. With a
// limitSize of 200 and 450 rows the offsets are 0, 200 and 400, and the third page, with 50 rows,
// ends the loop.
QCoro::Task<std::vector<SyncRow>>
BackOfficeService::fetchSyncPages(QString account, QString entityName, SyncCount onCount,
                                  QString password, QStringList fields, int limitSize)
{
    auto self = shared_from_this();
    std::shared_ptr<CloudHttpClient> client = m_client;
    std::vector<SyncRow> rows;
    std::int64_t limitStart = 0;
    std::optional<QString> previousKey;
    for (int page = 0;; ++page) {
        // Checked before the request: with maxPages at 500, the turn after 500 full pages throws,
        // even if no rows were left. That caps an entity at 100,000 rows for pages of 200 and at
        // 40,000 for the products' pages of 80.
        if (page == maxPages)
            throw AppException((entityWords(entityName) + "超过 " + QString::number(maxPages) +
                                " 页上限，下载未完成")
                                   .toStdString());
        Json body = syncPageBody(account, password, entityName, limitStart, limitSize, fields);
        Json answer = co_await signedCloudRequest(*client, kSyncPath, body, CloudSignMode::token,
                                                  pageTimeout);
        checkCloudResponse(answer);

        const Json *result = syncResultOf(answer);
        if (!result || !isReadableSyncResult(*result)) {
            // Even on the first page: no rows from an answer nobody could read would empty the
            // entity's table at the replace. A readable page with an empty list says "none".
            throw AppException((entityWords(entityName) + "第 " + QString::number(page + 1) +
                                " 页无法读取，下载未完成，请稍后重试")
                                   .toStdString());
        }
        std::vector<SyncRow> pageRows = decodeSyncRows(*result);
        if (pageRows.empty())
            break;
        QString key = pageKeyOf(pageRows.front());
        // A server that ignores limitStart would send the first page again and again. The repeat
        // is dropped before its rows are added; without this check they would pile up as
        // duplicates until the page cap.
        if (previousKey && *previousKey == key)
            break;
        previousKey = key;
        const auto count = static_cast<std::int64_t>(pageRows.size());
        std::move(pageRows.begin(), pageRows.end(), std::back_inserter(rows));
        // Passes the running total, not the size of this page: 200, 400, 450 in the example above.
        if (onCount)
            onCount(static_cast<std::int64_t>(rows.size()));
        // When the total is an exact multiple of limitSize, no page is short, and one further
        // request brings the empty page that ends the loop.
        if (count < limitSize)
            break;
        // Moves on by the rows received, not by limitSize, so a page of 250 where 200 were asked
        // for is followed by offset 250 and no row is fetched twice.
        limitStart += count;
    }
    co_return rows;
}

// Fetches the entities one after the other and returns only when all are complete. An exception
// from any step ends the call without a result, except that the first try at the products may
// fail.
QCoro::Task<StoreSyncResult> BackOfficeService::downloadStoreData(MerchantAccount merchant,
                                                                  SyncProgress progress,
                                                                  StoreRef store)
{
    auto self = shared_from_this();
    // Every sync request carries the password in its body and the token in its signature. Both are
    // checked before the client or m_merchant is changed.
    if (!merchant.password || merchant.password->isEmpty())
        throw AppException("缺少商户密码，无法同步");
    if (!merchant.accessToken || merchant.accessToken->isEmpty())
        throw AppException("缺少登录令牌，请重新登录");
    m_client->account = merchant.loginName;
    m_client->accessToken = merchant.accessToken;
    m_merchant = merchant;
    // An empty progress function is allowed. The reference is to the coroutine's own parameter,
    // which lives as long as the coroutine does.
    auto report = [&progress](double fraction, const QString &text) {
        if (progress)
            progress(fraction, text);
    };
    const QString account = merchant.loginName;
    const QString password = *merchant.password;

    report(0.2, QStringLiteral("下载收银员…"));
    std::vector<SyncRow> cashierRows = co_await fetchSyncPages(
        account, QStringLiteral("SyncCashier"),
        [&](std::int64_t n) { report(0.2, countText("下载收银员…", n)); }, password);
    std::vector<StaffMember> staff = parseSyncCashiers(cashierRows, store.id);
    // Stops here, before the other entities are asked for, when no usable cashier came.
    if (staff.empty())
        throw AppException("未同步到收银员，请检查云端是否已配置员工");

    report(0.35, QStringLiteral("下载分类…"));
    std::vector<SyncRow> categoryRows = co_await fetchSyncPages(
        account, QStringLiteral("SyncCategory"),
        [&](std::int64_t n) { report(0.35, countText("下载分类…", n)); }, password);

    report(0.5, QStringLiteral("下载商品…"));
    // Moves from 0.5 to 0.69 over the first 4,000 rows and then stays there, below the 0.7 of the
    // next step: 2,000 rows give 0.595.
    auto productCount = [&](std::int64_t n) {
        report(0.5 + 0.19 * static_cast<double>(std::min<std::int64_t>(n, 4000)) / 4000.0,
               countText("下载商品…", n));
    };
    const QStringList productFields = {QStringLiteral("uid"),       QStringLiteral("name"),
                                       QStringLiteral("enable"),    QStringLiteral("categoryUid"),
                                       QStringLiteral("sellPrice"), QStringLiteral("barcode"),
                                       QStringLiteral("tax")};
    std::vector<SyncRow> productRows;
    // A co_await is not allowed inside a catch block, so the flag carries the retry out of it.
    bool retry = false;
    try {
        productRows = co_await fetchSyncPages(account, QStringLiteral("SyncProduct"), productCount,
                                              password, productFields, 80);
    } catch (const std::exception &) {
        retry = true;
    }
    // The second try names no fields and starts again at the first row. Nothing of the failed try
    // is left in productRows, and a failure here goes to the caller.
    if (retry)
        productRows = co_await fetchSyncPages(account, QStringLiteral("SyncProduct"), productCount,
                                              password, {}, 80);

    report(0.7, QStringLiteral("下载区域…"));
    std::vector<SyncRow> areaRows = co_await fetchSyncPages(
        account, QStringLiteral("SyncRestaurantArea"),
        [&](std::int64_t n) { report(0.7, countText("下载区域…", n)); }, password);
    report(0.85, QStringLiteral("下载桌台…"));
    std::vector<SyncRow> tableRows = co_await fetchSyncPages(
        account, QStringLiteral("SyncRestaurantTable"),
        [&](std::int64_t n) { report(0.85, countText("下载桌台…", n)); }, password);

    StoreSyncResult result;
    // Categories come first because parsing the products needs them, together with the ids of the
    // disabled ones.
    result.categories = parseSyncCategories(categoryRows);
    result.products =
        parseSyncProducts(productRows, result.categories, disabledSyncIds(categoryRows));
    // Without any category the dishes are under "全部" (id "default"); a dish naming a category
    // that was left out keeps it, under a stand-in.
    result.categories = addMissingCategories(result.categories, result.products);
    // The same order as for the menu: the areas are needed to parse the tables, and the tables
    // then show which areas are missing.
    result.areas = parseSyncAreas(areaRows);
    result.tables = parseSyncTables(tableRows, result.areas);
    result.areas = addMissingAreas(result.areas, result.tables);
    // Has to happen before staff is moved into the result below. As it comes after all downloads
    // and parsing, a failed download leaves the earlier cached list in place.
    cacheStaff(store.id, staff);
    report(1.0, QStringLiteral("完成"));
    // The store keeps the id it was asked for but takes the merchant's name and id.
    result.store = StoreRef{store.id, merchant.name, merchant.id};
    result.staff = std::move(staff);
    co_return result;
}

} // namespace station
