#pragma once

// The two push-log requests: the fetch of the entries addressed to this station and the
// callback that reports what became of each.

#include "station/account/CloudHttpClient.h"
#include "station/core/Errors.h"
#include "station/core/Json.h"

#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

namespace station {

inline constexpr const char *kPushLogsPath = "marvix-api/pos/v1/push/log/getLogs";
inline constexpr const char *kPushCallbackPath = "marvix-api/pos/v1/push/log/callback";

// One entry as received.
struct PushLogRecord
{
    std::optional<Json> id; // sent back exactly as it came
    QString type;
    QString operate;
    QString body;
    QString machineCode;
    bool operator==(const PushLogRecord &) const = default;
};

// The outcome of one entry.
struct PushCallbackItem
{
    Json logId;
    bool success = false;
    std::optional<QString> message;
    bool operator==(const PushCallbackItem &) const = default;
};

// The back office answered the fetch and did not give the entries (a token it does not take,
// an account it does not know): the text form is the state error's.
class PushLogRefused : public StateError
{
public:
    using StateError::StateError;
};

PushLogRecord pushLogRecordFromJson(const Json &object);
// {"logId", "success"} and "message" only when there is one.
Json pushCallbackItemToJson(const PushCallbackItem &item);
// An answer body as an object: the object itself, or a JSON text holding one; none otherwise.
std::optional<Json> asJsonMap(const QByteArray &data);

// Fails with CloudApiError on a transport failure or a status outside 200-299, and with
// PushLogRefused "拉取推送日志失败：" + the answer's message (or the HTTP status) when the answer
// is not a success.
QCoro::Task<std::vector<PushLogRecord>> fetchPushLogs(PushHttpClient &client, QString account,
                                                      QString machineCode);
// Nothing is sent for an empty list. The answer is not read; a failed request fails.
QCoro::Task<void> postPushLogCallback(PushHttpClient &client, QString machineCode,
                                      std::vector<PushCallbackItem> items,
                                      std::optional<QString> account = std::nullopt);

} // namespace station
