/*
 * Checks the cloud client from both ends: what it puts on the wire, and what it makes of the
 * answers. Requests go through signedCloudRequest to the fixture's local server, whose recorded
 * requests are compared byte by byte, while faults queued on that server produce odd answers,
 * silence and HTTP errors. The envelope checks and the settings checks work on values in memory or
 * on a settings file and send nothing. Most cases are rows of a table, where a null failure text
 * means the row must succeed.
 */
#include "station/account/CloudHttpClient.h"
#include "station/account/CloudSettings.h"
#include "station/core/Clock.h"

#include "tests/account/BackOfficeFixture.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

using namespace station;
using namespace station::backoffice;

namespace {

// Gives lower-case hex, 32 characters, the form in which the signature headers are compared.
QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

const QString kNoSuchPath = QStringLiteral("dunmar-api/test/echo");

} // namespace

class CloudHttpClientTest : public test::BackOfficeFixture
{
};

// Recomputes each signature from the body the server received, not from the Json handed in, so a
// client that signed one serialization and sent another would fail here.
TEST_F(CloudHttpClientTest, SignsTheBytesItSendsInBothModes)
{
    struct Row
    {
        CloudSignMode mode;
        std::optional<QString> secret; // password or access token
        std::optional<QString> account;
    };
    // A missing secret is signed as an empty one. An account that is present but empty, the
    // QString() rows, must behave like a missing one and send no account header.
    const std::vector<Row> rows = {
        {CloudSignMode::password, QStringLiteral("密码"), QStringLiteral("boss")},
        {CloudSignMode::password, std::nullopt, QStringLiteral("boss")},
        {CloudSignMode::password, QStringLiteral("pw"), QString()},
        {CloudSignMode::token, QStringLiteral("tok-1"), QStringLiteral("boss")},
        {CloudSignMode::token, std::nullopt, std::nullopt},
        {CloudSignMode::token, QStringLiteral("tok-1"), QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << (row.mode == CloudSignMode::token ? "token" : "password")
                                        << " secret=" << row.secret.has_value() << " account="
                                        << row.account.value_or("<none>").toStdString());
        // The same server and client serve all rows, so the record is emptied first; otherwise the
        // count of one request below would fail from the second row on.
        server->clearRequests();
        client->account = row.account;
        // Password rows still get a token, one that differs from the password, so signing with the
        // wrong secret shows up as a different digest.
        client->accessToken =
            row.mode == CloudSignMode::token ? row.secret : QStringLiteral("unused");
        Json body = {{"b", "第二"}, {"a", 1}, {"nested", {{"z", nullptr}}}};
        std::optional<QString> password =
            row.mode == CloudSignMode::password ? row.secret : std::nullopt;
        // The text returned is dropped, since this test looks only at the request the server
        // recorded.
        test::failureOf(
            signedCloudRequest(*client, kNoSuchPath, body, row.mode, std::nullopt, password));

        ASSERT_EQ(server->requests().size(), 1u);
        const ReceivedRequest &r = server->requests().front();
        // Pins the exact bytes: keys in the order of insertion, b before a, no spaces, the null
        // kept, and Chinese text as plain UTF-8 instead of escapes.
        EXPECT_EQ(r.body, QByteArray(R"({"b":"第二","a":1,"nested":{"z":null}})"));
        // Keeps an absent header apart from an empty one, which the checks for headers that must
        // not be sent rely on.
        auto header = [&r](const char *name) {
            auto it = r.headers.find(name);
            return it == r.headers.end() ? std::optional<QByteArray>()
                                         : std::optional<QByteArray>(it->second);
        };
        EXPECT_EQ(header("apikey"), QByteArray(test::kTestApiKey));
        EXPECT_EQ(header("accept-encoding"), QByteArray("gzip,deflate"));
        EXPECT_EQ(header("time-stamp"), QByteArray("1714000000123"));
        // Only the length is checked here, as the test does not know the value beforehand.
        EXPECT_EQ(header("requestid").value_or("").size(), 32);
        EXPECT_EQ(header("devicenumber"), QByteArray("18f3a9c0b12d4e"));
        // The slash is percent-encoded in this header but stays plain in user-agent.
        EXPECT_EQ(header("clientversion"), QByteArray("VAVAre%2F0.1.8"));
        EXPECT_EQ(header("user-agent"), QByteArray("VAVAre/0.1.8"));
        EXPECT_EQ(header("content-type"), QByteArray("application/json; charset=utf-8"));
        const bool wantAccount = row.account && !row.account->isEmpty();
        EXPECT_EQ(header("account").has_value(), wantAccount);
        if (wantAccount) {
            EXPECT_EQ(header("account"), row.account->toUtf8());
        }
        // The two modes differ in order and content: a token is appended after body and time
        // stamp, while a password goes in front of the body and the time stamp is left out. Each
        // mode must also leave out the other's header.
        const QByteArray secret = row.secret.value_or(QString()).toUtf8();
        if (row.mode == CloudSignMode::token) {
            EXPECT_FALSE(header("data-signature"));
            EXPECT_EQ(header("data-token-signature"), md5(r.body + "1714000000123" + secret));
        } else {
            EXPECT_FALSE(header("data-token-signature"));
            EXPECT_EQ(header("data-signature"), md5(secret + r.body));
        }
    }
}

// Both requests carry the same correct body and differ only in the signing secret, so the second
// refusal can come only from the signature. The refusal arrives as an envelope to inspect, not as
// an exception.
TEST_F(CloudHttpClientTest, SignInPassesTheBackOfficeSignatureCheck)
{
    client->account = QStringLiteral("boss@shop");
    Json answer =
        wait(signedCloudRequest(*client, QStringLiteral("dunmar-api/api/auth/user/signin/"),
                                Json{{"account", "boss@shop"}, {"password", "s3cret"}},
                                CloudSignMode::password, std::nullopt, QStringLiteral("s3cret")));
    EXPECT_TRUE(isCloudSuccess(answer));
    EXPECT_TRUE(server->requests().back().signatureValid);

    // Signed with another secret than the one the back office knows.
    answer =
        wait(signedCloudRequest(*client, QStringLiteral("dunmar-api/api/auth/user/signin/"),
                                Json{{"account", "boss@shop"}, {"password", "s3cret"}},
                                CloudSignMode::password, std::nullopt, QStringLiteral("other")));
    EXPECT_FALSE(isCloudSuccess(answer));
    EXPECT_FALSE(server->requests().back().signatureValid);
}

TEST_F(CloudHttpClientTest, EnvelopeChecks)
{
    struct Row
    {
        const char *answer;
        const char *failure; // nullptr: a success
    };
    // Success is the exact word "success" or a 1, as number or string; "Success" with a capital
    // fails. For failures the message is used, 42 becoming "42", with a general text where it is
    // missing or null. Error code 1032, as number or string, overrides the message, while 1033
    // leaves it as sent.
    const std::vector<Row> rows = {
        {R"({"status":"success"})", nullptr},
        {R"({"status":1})", nullptr},
        {R"({"status":"1"})", nullptr},
        {R"({"status":"Success","message":"m"})", "m"},
        {R"({"status":0,"message":"m"})", "m"},
        {R"({"message":"no status"})", "no status"},
        {R"({"status":"error"})", "请求失败"},
        {R"({"status":"error","message":null})", "请求失败"},
        {R"({"status":"error","message":42})", "42"},
        {R"({"status":"error","errorCode":1032,"message":"whatever"})", "账号或密码不对"},
        {R"({"status":"error","errorCode":"1032","message":"whatever"})", "账号或密码不对"},
        {R"({"status":"error","errorCode":1033,"message":"锁定"})", "锁定"},
    };
    for (const Row &row : rows) {
        Json answer = parseJson(row.answer);
        EXPECT_EQ(isCloudSuccess(answer), row.failure == nullptr) << row.answer;
        if (!row.failure) {
            EXPECT_NO_THROW(checkCloudResponse(answer)) << row.answer;
            continue;
        }
        // Reaching the line after the call means nothing was thrown, which is itself a failure for
        // these rows.
        try {
            checkCloudResponse(answer);
            ADD_FAILURE() << row.answer;
        } catch (const AppException &e) {
            EXPECT_EQ(e.message(), row.failure) << row.answer;
        }
    }
}

TEST_F(CloudHttpClientTest, AnswerShapesAndTransportFailures)
{
    struct Row
    {
        FaultKind fault;
        const char *failure; // nullptr: the envelope comes back
    };
    // Compressed, text-wrapped and late answers must still come back as a successful envelope. An
    // array is refused for its shape, and a redirect is reported as HTTP 302 instead of being
    // followed.
    const std::vector<Row> rows = {
        {FaultKind::gzip, nullptr},
        {FaultKind::jsonTextBody, nullptr},
        {FaultKind::delay, nullptr},
        {FaultKind::arrayBody, "云端返回格式不正确"},
        {FaultKind::http500, "云端请求失败：HTTP 500"},
        {FaultKind::redirect, "云端请求失败：HTTP 302"},
    };
    const QString path = QStringLiteral("dunmar-api/api/auth/user/signin/");
    const Json body = {{"account", "boss@shop"}, {"password", "s3cret"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(static_cast<int>(row.fault));
        server->clearRequests();
        // The fault is tied to the path requested below, so the two must stay the same.
        server->addFault(Fault{row.fault, path, {}, 0, 1, 50});
        std::string failure;
        Json answer;
        // Only CloudApiError is caught: a failure of another type escapes and fails the test, so
        // the rows pin the exception type as well as its text.
        try {
            answer = wait(signedCloudRequest(*client, path, body, CloudSignMode::password,
                                             std::nullopt, QStringLiteral("s3cret")));
        } catch (const CloudApiError &e) {
            failure = e.message();
        }
        EXPECT_EQ(server->requests().size(), 1u) << "sent once, never re-sent or redirected";
        if (row.failure) {
            EXPECT_EQ(failure, row.failure);
        } else {
            EXPECT_EQ(failure, "");
            EXPECT_TRUE(isCloudSuccess(answer)) << dumpJson(answer);
        }
    }

    // Kept out of the table because an answer that is not JSON surfaces as FormatFailure, which
    // the loop does not catch.
    server->addFault(Fault{FaultKind::nonJson, path});
    EXPECT_THROW(wait(signedCloudRequest(*client, path, body, CloudSignMode::password)),
                 FormatFailure);
}

TEST_F(CloudHttpClientTest, SilentOrAbsentServerFailsWithinTheTimeOut)
{
    const QString path = QStringLiteral("dunmar-api/api/auth/user/get/info/");
    server->addFault(Fault{FaultKind::hang, path});
    // The silence allowed passes on the test's clock once the server holds the request.
    auto clock = std::make_shared<ManualClock>(DateTime::local(2025, 3, 1, 12, 0));
    auto http = std::make_shared<HttpClient>(clock);
    // A second client with the same settings, device number and time source, but its own
    // HttpClient on the manual clock, so the time-out passes without real waiting.
    CloudHttpClient silent(client->settings(), client->deviceNumber, http);
    silent.nowMillis = client->nowMillis;
    const auto asking = test::startTask(signedCloudRequest(
        silent, path, Json::object(), CloudSignMode::token, std::chrono::milliseconds(300)));
    // The request must be with the server before the clock moves; this also shows that the silence
    // is the server's and not a failed connection.
    ASSERT_TRUE(test::waitUntil([&] { return server->requests().size() == 1; }));
    http->checkDeadlines();
    EXPECT_FALSE(asking->ended) << "not before the silence allowed has passed";
    // 300'000 microseconds are exactly the 300 milliseconds allowed above, so the deadline counts
    // as passed once that time is reached.
    clock->advanceMicroseconds(300'000);
    http->checkDeadlines();
    ASSERT_TRUE(test::waitUntil([&] { return asking->ended; }));
    EXPECT_EQ(asking->outcome(), "云端响应超时，请检查网络后重试")
        << "in words, the library's text in the log";

    // The address is copied before the server goes, since it can't be asked afterwards. The new
    // client then calls a port whose listener is gone, and the test asks only for a CloudApiError
    // with some text.
    const QString base = server->baseUrl();
    server.reset();
    auto closed = std::make_shared<CloudHttpClient>(
        CloudSettings{base, QString::fromLatin1(test::kTestApiKey)}, QStringLiteral("d"));
    try {
        test::runTask(signedCloudRequest(*closed, path, Json::object(), CloudSignMode::token));
        FAIL() << "no failure";
    } catch (const CloudApiError &e) {
        EXPECT_FALSE(e.message().empty());
    }
}

// Tries a line break followed by more text, a lone trailing newline and a control character other
// than a line break. Each must raise ArgumentError, and the empty request record at the end shows
// that the refusal came before anything was sent.
TEST_F(CloudHttpClientTest, ControlCharactersInHeadersAreRefusedBeforeSending)
{
    for (const char *account : {"boss\r\nX-Admin: 1", "boss\n", "a\x01"}) {
        client->account = QString::fromLatin1(account);
        try {
            test::runTask(
                signedCloudRequest(*client, kNoSuchPath, Json::object(), CloudSignMode::token));
            ADD_FAILURE() << "no failure";
        } catch (const ArgumentError &e) {
            EXPECT_NE(e.text().find("control character"), std::string::npos);
        }
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST(CloudSettingsTest, MalformedSettingsAreRefused)
{
    const QString key = QString::fromLatin1(test::kTestApiKey);
    struct Row
    {
        const char *url;
        QString key;
        const char *failure; // part of the message; nullptr for accepted
    };
    // The key rows show that letter case and length both count: the same key in capitals or one
    // character short, 31 instead of 32, is refused. For plain http the whole host name decides:
    // localhost in any case and loopback addresses pass, while a name that merely begins with
    // localhost, or an address in a private network, does not.
    const std::vector<Row> rows = {
        {"http://127.0.0.1:8750/", key, nullptr},
        {"https://cloud.example/api", key, nullptr},
        {"", key, "云端地址未配置"},
        {"cloud.example/api/", key, "云端地址无效"},
        {"ftp://cloud.example/", key, "云端地址无效"},
        {"http:///path/", key, "云端地址无效"},
        {"http://user:pw@cloud.example/", key, "云端地址无效"},
        {"https://cloud.example/", QString(), "API 密钥未配置"},
        {"https://cloud.example/", key.toUpper(), "API 密钥无效"},
        {"https://cloud.example/", key.left(31), "API 密钥无效"},
        // The download carries the merchant password and the PINs: in the clear only on this
        // machine.
        {"http://localhost:8750/", key, nullptr},
        {"http://LOCALHOST/", key, nullptr},
        {"http://127.0.0.5:8750/", key, nullptr},
        {"http://[::1]:8750/", key, nullptr},
        {"http://cloud.example/", key, "云端地址必须使用 https 加密连接，http 只可用于本机地址"},
        {"http://10.1.1.1/", key, "必须使用 https"},
        {"HTTP://192.168.1.20:8750/", key, "必须使用 https"},
        {"http://localhost.cloud.example/", key, "必须使用 https"},
    };
    for (const Row &row : rows) {
        try {
            CloudSettings s = CloudSettings::validated(QString::fromLatin1(row.url), row.key,
                                                       QStringLiteral("test"));
            EXPECT_EQ(row.failure, nullptr) << row.url;
            // An accepted address ends in a slash even where the row has none, as in the one
            // ending in /api.
            EXPECT_TRUE(s.baseUrl.endsWith(u'/'));
        } catch (const AppException &e) {
            // Stops the test if a row meant to be accepted throws, since the next line would
            // otherwise search for a null text.
            ASSERT_NE(row.failure, nullptr) << row.url << ": " << e.message();
            EXPECT_NE(e.message().find(row.failure), std::string::npos) << e.message();
        }
    }
    // These settings are built directly, without validated, so this shows that the constructor
    // refuses a malformed address by itself.
    EXPECT_THROW(CloudHttpClient(CloudSettings{QStringLiteral("nohost"), key}, QStringLiteral("d")),
                 AppException);
}

class CloudSettingsFileTest : public test::FreshConfigDir
{
};

TEST_F(CloudSettingsFileTest, EnvironmentFirstThenTheSettingsFile)
{
    // Values set on the machine running the test would take precedence over the file, so both are
    // cleared first. With a fresh directory as well, load finds no settings and must throw.
    qunsetenv("VAVARE_CLOUD_BASE_URL");
    qunsetenv("VAVARE_CLOUD_API_KEY");
    EXPECT_THROW(CloudSettings::load(), AppException);

    QFile file(QDir(configDir()).filePath(QString::fromLatin1(kCloudSettingsFileName)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        R"({"baseUrl":"http://127.0.0.1:9/base","apiKey":"0123456789abcdef0123456789abcdef"})");
    file.close();
    CloudSettings fromFile = CloudSettings::load();
    EXPECT_EQ(fromFile.baseUrl, QStringLiteral("http://127.0.0.1:9/base/"));

    // Each setting is looked up separately: the address now comes from the environment while the
    // key still comes from the file.
    qputenv("VAVARE_CLOUD_BASE_URL", "https://10.1.1.1:80/");
    EXPECT_EQ(CloudSettings::load().baseUrl, QStringLiteral("https://10.1.1.1:80/"));
    EXPECT_EQ(CloudSettings::load().apiKey, fromFile.apiKey);
    // A malformed key in the environment is an error, even though the file holds a valid one; load
    // does not fall back to it.
    qputenv("VAVARE_CLOUD_API_KEY", "not-a-key");
    EXPECT_THROW(CloudSettings::load(), AppException);
    // The environment belongs to the whole process, so leftovers would reach tests that run later.
    qunsetenv("VAVARE_CLOUD_BASE_URL");
    qunsetenv("VAVARE_CLOUD_API_KEY");
}
