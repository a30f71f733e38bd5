/*
 * Sends signed JSON requests to the cloud and turns what comes back into a JSON object or an
 * exception. signedCloudRequest serialises the body, adds headers and a signature, awaits the
 * exchange and decodes the answer. Transport failures, HTTP errors and answers that are not
 * objects surface as CloudApiError. Whether the cloud accepted the request is a separate question
 * that the caller must put to checkCloudResponse, and toAppException converts errors to the type
 * shown to a person.
 */
#include "station/account/CloudHttpClient.h"
#include "station/account/AccountLogging.h"

#include <QLoggingCategory>

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrl>
#include <QUuid>

namespace station {

namespace {

constexpr const char *kFormatError = "云端返回格式不正确";
constexpr const char *kNetworkError = "网络异常，请检查云端地址";

// A null client stands for a new one of its own; passing one in lets several cloud clients share
// it.
std::shared_ptr<HttpClient> orNewClient(std::shared_ptr<HttpClient> http)
{
    return http ? std::move(http) : std::make_shared<HttpClient>();
}

} // namespace

// Runs the settings through the validation again, so a client made from hand-built settings is
// held to the same checks as one made from loaded settings. The time stamps come from nowMillis,
// which starts out as the system clock.
CloudHttpClient::CloudHttpClient(CloudSettings settings, QString deviceNumber_,
                                 std::shared_ptr<HttpClient> http)
    : deviceNumber(std::move(deviceNumber_)),
      nowMillis([] { return QDateTime::currentMSecsSinceEpoch(); }),
      m_settings(CloudSettings::validated(settings.baseUrl, settings.apiKey, QString())),
      m_http(orNewClient(std::move(http)))
{
}

PushHttpClient::PushHttpClient(CloudSettings settings, QString deviceNumber_,
                               std::shared_ptr<HttpClient> http)
    : deviceNumber(std::move(deviceNumber_)),
      nowMillis([] { return QDateTime::currentMSecsSinceEpoch(); }),
      m_settings(CloudSettings::validated(settings.baseUrl, settings.apiKey, QString())),
      m_http(orNewClient(std::move(http)))
{
}

QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Hashes the UTF-8 bytes, the encoding in which the texts are sent.
QString md5Hex(const QString &text)
{
    return md5Hex(text.toUtf8());
}

// QUrl leaves letters, digits and the characters - . _ ~ alone by default; the last argument has
// all of these but the dot encoded too. A text "a-b 1.0" would become "a%2Db%201.0".
QString clientVersionHeader()
{
    return QString::fromLatin1(
        QUrl::toPercentEncoding(QString::fromLatin1(kCloudUserAgent), ".", "-_~"));
}

// The time stamp is passed in, not read here, because a token signature must cover the same value
// as the header. RequestId is new on each call, 32 hex digits without braces or dashes, and an
// empty account sends no account header.
std::vector<std::pair<QByteArray, QByteArray>>
cloudRequestHeaders(const QByteArray &contentType, const QString &apiKey, const QString &timeStamp,
                    const QString &deviceNumber, const std::optional<QString> &account)
{
    std::vector<std::pair<QByteArray, QByteArray>> headers = {
        {"content-type", contentType},
        {"apiKey", apiKey.toUtf8()},
        {"accept-encoding", "gzip,deflate"},
        {"time-stamp", timeStamp.toUtf8()},
        {"RequestId", QUuid::createUuid().toString(QUuid::Id128).toUtf8()},
        {"deviceNumber", deviceNumber.toUtf8()},
        {"clientVersion", clientVersionHeader().toUtf8()},
        {"User-Agent", kCloudUserAgent},
    };
    if (account && !account->isEmpty())
        headers.emplace_back("account", account->toUtf8());
    return headers;
}

// With body {}, time 1000 and token abc, the token mode hashes "{}1000abc"; with password pw, the
// other mode hashes "pw{}" and leaves the time out. The body must be the exact bytes sent, and a
// missing token or password counts as empty text.
std::pair<QByteArray, QByteArray> cloudSignature(CloudSignMode mode, const QByteArray &bodyText,
                                                 const QString &timeStamp,
                                                 const std::optional<QString> &accessToken,
                                                 const std::optional<QString> &password)
{
    if (mode == CloudSignMode::token)
        return {"data-token-signature",
                md5Hex(bodyText + timeStamp.toUtf8() + accessToken.value_or(QString()).toUtf8())
                    .toLatin1()};
    return {"data-signature", md5Hex(password.value_or(QString()).toUtf8() + bodyText).toLatin1()};
}

Json decodeCloudAnswer(const QByteArray &body)
{
    Json answer = parseJson(std::string_view(body.constData(), static_cast<size_t>(body.size())));
    // An answer may be a JSON string that itself holds the JSON, such as "{\"status\":1}" in
    // quotes. One such layer is taken off; anything but an object after that is refused.
    if (answer.is_string())
        answer = parseJson(answer.get_ref<const std::string &>());
    if (!answer.is_object())
        throw CloudApiError(kFormatError);
    return answer;
}

// The client is held by reference and read after the coroutine starts, so the caller must keep it
// alive until the task is done; the other arguments are copies.
QCoro::Task<Json> signedCloudRequest(CloudHttpClient &client, QString path, Json body,
                                     CloudSignMode mode,
                                     std::optional<std::chrono::milliseconds> receiveTimeout,
                                     std::optional<QString> password)
{
    // Serialised once, so that the signature is computed over the very bytes that are sent.
    const std::string text = dumpJson(body);
    const QByteArray bodyText(text.data(), static_cast<qsizetype>(text.size()));
    const QString timeStamp = QString::number(client.nowMillis());

    HttpRequest request;
    // Nothing is put between the two parts and the paths have no leading slash, so the base
    // address has to end with one.
    request.url = client.settings().baseUrl + path;
    request.body = bodyText;
    request.connectTimeout = client.connectTimeout;
    request.receiveTimeout = receiveTimeout.value_or(client.receiveTimeout);
    request.headers =
        cloudRequestHeaders("application/json; charset=utf-8", client.settings().apiKey, timeStamp,
                            client.deviceNumber, client.account);
    request.headers.push_back(
        cloudSignature(mode, bodyText, timeStamp, client.accessToken, password));

    HttpResponse response = co_await client.http().exchange(std::move(request));
    if (response.transportError)
        throw cloudTransportError(response);
    if (!response.isSuccess())
        throw CloudApiError("云端请求失败：HTTP " + std::to_string(response.status));
    co_return decodeCloudAnswer(response.body);
}

CloudApiError cloudTransportError(const HttpResponse &response)
{
    // The transport's own text is the library's English: it goes to the log, the person reads
    // what it means for the station.
    qCWarning(lcCloud).noquote() << "[cloud] request failed:"
                                 << response.transportError.value_or(QString());
    // Has no default label, so a compiler that checks switches over enums can point out a kind
    // added later.
    switch (response.transportFailure) {
    case TransportFailure::timeout:
        return CloudApiError("云端响应超时，请检查网络后重试");
    case TransportFailure::tls:
    case TransportFailure::peerUntrusted:
        return CloudApiError("无法安全连接云端：云端证书未通过校验");
    case TransportFailure::tooLarge:
        return CloudApiError("云端返回的数据过大");
    case TransportFailure::proxyRefused:
        // A proxy that could not reach the cloud passes like the cloud being away; any other
        // refusal is the proxy's, and only its settings on this computer put it right.
        if (response.proxyStatus >= 500 || response.socksRefusal == SocksRefusal::unreachable)
            return CloudApiError("网络代理连不上云端，请检查网络后重试");
        return CloudApiError("网络代理拒绝了连往云端的连接，请检查本机的网络代理设置");
    case TransportFailure::none:
    case TransportFailure::connect:
    case TransportFailure::certificateRefused:
    case TransportFailure::clientCertificate:
    case TransportFailure::connectionLost:
    case TransportFailure::other:
        break;
    }
    return CloudApiError(kNetworkError);
}

// Accepts the texts "success" and "1" and the numbers 1 and 1.0. A missing status, the boolean
// true or another spelling such as "SUCCESS" counts as failure.
bool isCloudSuccess(const Json &answer)
{
    if (!answer.is_object())
        return false;
    auto it = answer.find("status");
    if (it == answer.end())
        return false;
    if (it->is_string())
        return *it == "success" || *it == "1";
    if (it->is_number_integer() || it->is_number_unsigned())
        return it->get<std::int64_t>() == 1;
    if (it->is_number_float())
        return it->get<double>() == 1.0;
    return false;
}

// Returns quietly on success and otherwise throws the answer's message, or 请求失败 when it has none.
// Error code 1032 goes before the message and is reported as a wrong account or password.
void checkCloudResponse(const Json &answer)
{
    if (isCloudSuccess(answer))
        return;
    QString message = jsonOptText(answer, "message").value_or(QStringLiteral("请求失败"));
    auto code = answer.is_object() ? answer.find("errorCode") : answer.end();
    if (answer.is_object() && code != answer.end() && jsonText(*code) == QStringLiteral("1032"))
        throw AppException("账号或密码不对");
    throw AppException(message.toStdString());
}

// An AppException is passed on as a copy and a CloudApiError keeps its message; only other
// exceptions go through errorText.
AppException toAppException(const std::exception &error)
{
    if (const auto *app = dynamic_cast<const AppException *>(&error))
        return *app;
    if (const auto *cloud = dynamic_cast<const CloudApiError *>(&error))
        return AppException(cloud->message());
    return AppException(errorText(error));
}

// Rethrows to learn the type, so the pointer must not be null. Something thrown that is not a
// std::exception becomes 未知错误.
AppException toAppException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return toAppException(e);
    } catch (...) {
        return AppException("未知错误");
    }
}

} // namespace station
