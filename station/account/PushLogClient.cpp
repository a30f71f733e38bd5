/*
 * Carries both push-log requests over one shared sender, which stamps, signs and sends the request
 * and throws on a transport failure or a bad status. The fetch unwraps the answer, checks its
 * success flag and turns the data array into records; the callback turns outcomes into one form
 * field and looks no further than the status. The access token and device number are read from the
 * client at each send, so they must be set before either call.
 */
#include "station/account/PushLogClient.h"

#include "station/core/Errors.h"

#include <QUrl>

namespace station {

namespace {

QString textOrEmpty(const Json &object, const char *key)
{
    return jsonOptText(object, key).value_or(QString());
}

// Encodes the UTF-8 bytes, so a separator inside a value cannot split the query or form: "a&b"
// becomes "a%26b".
QByteArray formValue(const QString &value)
{
    return QUrl::toPercentEncoding(value);
}

// Sends one signed push-log request and gives the answer whatever its body; fails on a
// transport failure or a status outside 200-299.
QCoro::Task<HttpResponse> sendPushRequest(PushHttpClient &client, QString pathAndQuery,
                                          QByteArray contentType, QByteArray body,
                                          std::optional<QString> account)
{
    // Read once, because the headers and the signature must carry the same time.
    const QString timeStamp = QString::number(client.nowMillis());
    HttpRequest request;
    request.url = client.settings().baseUrl + pathAndQuery;
    request.body = body;
    request.connectTimeout = client.connectTimeout;
    request.receiveTimeout = client.receiveTimeout;
    request.headers = cloudRequestHeaders(contentType, client.settings().apiKey, timeStamp,
                                          client.deviceNumber, account);
    // Signs the very bytes put in request.body; a body changed after this point would no longer
    // match its signature.
    request.headers.push_back(
        cloudSignature(CloudSignMode::token, body, timeStamp, client.accessToken, std::nullopt));
    HttpResponse response = co_await client.http().exchange(std::move(request));
    if (response.transportError)
        throw cloudTransportError(response);
    if (!response.isSuccess())
        throw CloudApiError("云端请求失败：HTTP " + std::to_string(response.status));
    co_return response;
}

} // namespace

PushLogRecord pushLogRecordFromJson(const Json &object)
{
    PushLogRecord record;
    // An absent id stays nullopt, while an explicit null is kept as a JSON null.
    if (auto it = object.find("id"); it != object.end())
        record.id = *it;
    record.type = textOrEmpty(object, "type");
    record.operate = textOrEmpty(object, "operate");
    record.body = textOrEmpty(object, "body");
    record.machineCode = textOrEmpty(object, "machineCode");
    return record;
}

Json pushCallbackItemToJson(const PushCallbackItem &item)
{
    Json json = {{"logId", item.logId}, {"success", item.success}};
    if (item.message)
        json["message"] = *item.message;
    return json;
}

std::optional<Json> asJsonMap(const QByteArray &data)
{
    std::optional<Json> json =
        tryParseJson(std::string_view(data.constData(), static_cast<size_t>(data.size())));
    // Unwraps one level only: "{}" sent as a quoted text becomes an object, a text within a text
    // ends as nullopt.
    if (json && json->is_string() && !json->get_ref<const std::string &>().empty())
        json = tryParseJson(json->get_ref<const std::string &>());
    if (json && json->is_object())
        return json;
    return std::nullopt;
}

// The texts are copies that live in the coroutine across the wait; client is a reference, so the
// caller keeps it alive until the task ends.
QCoro::Task<std::vector<PushLogRecord>> fetchPushLogs(PushHttpClient &client, QString account,
                                                      QString machineCode)
{
    const QString path = QString::fromLatin1(kPushLogsPath) + QStringLiteral("?account=") +
                         QString::fromLatin1(formValue(account)) + QStringLiteral("&machineCode=") +
                         QString::fromLatin1(formValue(machineCode));
    HttpResponse response =
        co_await sendPushRequest(client, path, "application/json; charset=utf-8", "{}", account);
    const std::optional<Json> answer = asJsonMap(response.body);
    // Just the boolean true passes; a missing flag, 1 or "true" is refused.
    if (!answer || answer->value("success", Json()) != Json(true)) {
        std::optional<QString> reason;
        if (answer)
            reason = jsonOptText(*answer, "message");
        throw PushLogRefused("拉取推送日志失败：" +
                             reason.value_or(QString::number(response.status)).toStdString());
    }
    std::vector<PushLogRecord> records;
    auto data = answer->find("data");
    // A success without a data array counts as no entries, not as a failure.
    if (data == answer->end() || !data->is_array())
        co_return records;
    for (const Json &element : *data)
        if (element.is_object())
            records.push_back(pushLogRecordFromJson(element));
    co_return records;
}

QCoro::Task<void> postPushLogCallback(PushHttpClient &client, QString machineCode,
                                      std::vector<PushCallbackItem> items,
                                      std::optional<QString> account)
{
    if (items.empty())
        co_return;
    Json list = Json::array();
    for (const PushCallbackItem &item : items)
        list.push_back(pushCallbackItemToJson(item));
    // The whole list travels as one encoded JSON text, so its own quotes and ampersands stay
    // inside callbackData.
    const QByteArray body = "machineCode=" + formValue(machineCode) +
                            "&callbackData=" + formValue(fromStd(dumpJson(list)));
    co_await sendPushRequest(client, QString::fromLatin1(kPushCallbackPath),
                             "application/x-www-form-urlencoded", body, account);
}

} // namespace station
