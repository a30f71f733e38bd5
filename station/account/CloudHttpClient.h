#pragma once

// The signed client of the cloud back office API and the plain client of the push log.

#include "station/account/CloudSettings.h"
#include "station/core/Errors.h"
#include "station/core/HttpClient.h"
#include "station/core/Json.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include <QCoro/QCoroTask>

namespace station {

inline constexpr const char *kCloudUserAgent = "VAVAre/0.1.8";

enum class CloudSignMode { password, token };

class CloudHttpClient
{
public:
    CloudHttpClient(CloudSettings settings, QString deviceNumber,
                    std::shared_ptr<HttpClient> http = {});

    const CloudSettings &settings() const { return m_settings; }
    HttpClient &http() const { return *m_http; }

    QString deviceNumber;
    std::optional<QString> account;
    std::optional<QString> accessToken;
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(15)};
    std::chrono::milliseconds receiveTimeout{std::chrono::seconds(120)};
    // Milliseconds since the epoch for the time-stamp header; tests may fix it.
    std::function<std::int64_t()> nowMillis;

private:
    CloudSettings m_settings;
    std::shared_ptr<HttpClient> m_http;
};

// The client of the push log. Its requests carry the API key and the token signature like
// every other cloud request: the log hands out staff passwords and the callback changes what
// the back office offers next, so neither is left open to anyone who knows an account name.
class PushHttpClient
{
public:
    explicit PushHttpClient(CloudSettings settings, QString deviceNumber = {},
                            std::shared_ptr<HttpClient> http = {});
    const CloudSettings &settings() const { return m_settings; }
    HttpClient &http() const { return *m_http; }
    QString deviceNumber;
    // The signed-in merchant's token; the pull sets it from the stored session.
    std::optional<QString> accessToken;
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds receiveTimeout{std::chrono::seconds(60)};
    std::function<std::int64_t()> nowMillis;

private:
    CloudSettings m_settings;
    std::shared_ptr<HttpClient> m_http;
};

// MD5 of the UTF-8 bytes, 32 lower-case hexadecimal digits.
QString md5Hex(const QString &text);
QString md5Hex(const QByteArray &bytes);
// "VAVAre%2F0.1.8"
QString clientVersionHeader();

// The headers every cloud request starts with, before its signature, in the order sent.
std::vector<std::pair<QByteArray, QByteArray>>
cloudRequestHeaders(const QByteArray &contentType, const QString &apiKey, const QString &timeStamp,
                    const QString &deviceNumber, const std::optional<QString> &account);

// The signature header of a request: its name and value.
std::pair<QByteArray, QByteArray> cloudSignature(CloudSignMode mode, const QByteArray &bodyText,
                                                 const QString &timeStamp,
                                                 const std::optional<QString> &accessToken,
                                                 const std::optional<QString> &password);

// Sends body as one compact JSON text, signed, and gives the answer object. Fails with
// CloudApiError (transport, status outside 200-299, an answer that is not an object) or the
// JSON decoder's FormatFailure.
QCoro::Task<Json>
signedCloudRequest(CloudHttpClient &client, QString path, Json body, CloudSignMode mode,
                   std::optional<std::chrono::milliseconds> receiveTimeout = std::nullopt,
                   std::optional<QString> password = std::nullopt);

// The answer of a request as the cloud client reads it: an object, or a JSON text holding one.
Json decodeCloudAnswer(const QByteArray &body);

// The failure of an exchange that got no answer, in words for a person; the transport's own
// description is logged.
CloudApiError cloudTransportError(const HttpResponse &response);
bool isCloudSuccess(const Json &answer);
// Returns on success; otherwise fails with AppException ("账号或密码不对" for error code 1032).
void checkCloudResponse(const Json &answer);
AppException toAppException(std::exception_ptr error);
AppException toAppException(const std::exception &error);

} // namespace station
