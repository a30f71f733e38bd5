#include "tools/backoffice/BackOfficeServer.h"

#include "station/core/Num.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <stdexcept>

#include <zlib.h>

namespace station::backoffice {

namespace {

const QString kSignInPath = QStringLiteral("dunmar-api/api/auth/user/signin/");
const QString kUserInfoPath = QStringLiteral("dunmar-api/api/auth/user/get/info/");
const QString kSyncPath = QStringLiteral("dunmar-api2/pos/v1/sync/sync");
const QString kPushLogsPath = QStringLiteral("marvix-api/pos/v1/push/log/getLogs");
const QString kPushCallbackPath = QStringLiteral("marvix-api/pos/v1/push/log/callback");
const QString kPushAppendPath = QStringLiteral("admin/push-log");

constexpr int kWrongCredentials = 1032;
constexpr int kBadSignature = 1002;
constexpr int kBadRequest = 1000;
constexpr int kNotSignedIn = 1401;
constexpr int kFieldsRefused = 2001;

QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

QByteArray gzipped(const QByteArray &data)
{
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    QByteArray out(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(data.size()))), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.truncate(static_cast<qsizetype>(zs.total_out));
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

QByteArray jsonBytes(const Json &json)
{
    std::string text = dumpJson(json);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString reasonOf(int status)
{
    switch (status) {
    case 200:
        return QStringLiteral("OK");
    case 302:
        return QStringLiteral("Found");
    case 400:
        return QStringLiteral("Bad Request");
    case 404:
        return QStringLiteral("Not Found");
    default:
        return QStringLiteral("Internal Server Error");
    }
}

QString textOf(const Json &object, const char *key)
{
    return jsonOptText(object, key).value_or(QString());
}

} // namespace

Json successEnvelope()
{
    return Json{{"status", "success"}, {"errorCode", 0}, {"message", "ok"}};
}

Json failureEnvelope(int errorCode, const QString &message)
{
    return Json{{"status", "error"}, {"errorCode", errorCode}, {"message", message}};
}

PushLogEntry PushLogEntry::fromJson(const Json &json)
{
    if (!json.is_object())
        throw std::runtime_error("push-log entry: not a JSON object");
    PushLogEntry entry;
    if (auto id = json.find("id"); id != json.end())
        entry.id = *id;
    entry.type = textOf(json, "type");
    entry.operate = textOf(json, "operate");
    if (entry.type.isEmpty() || entry.operate.isEmpty())
        throw std::runtime_error("push-log entry: type and operate are required");
    auto body = json.find("body");
    if (body == json.end() || body->is_null())
        entry.body = QStringLiteral("{}");
    else if (body->is_string())
        entry.body = fromStd(body->get_ref<const std::string &>());
    else
        entry.body = fromStd(dumpJson(*body));
    entry.machineCode = textOf(json, "machineCode");
    entry.createTime = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    return entry;
}

StoreFile StoreFile::fromJson(const Json &json)
{
    if (!json.is_object())
        throw std::runtime_error("store file: not a JSON object");
    StoreFile out;
    auto merchant = json.find("merchant");
    if (merchant == json.end() || !merchant->is_object())
        throw std::runtime_error("store file: no merchant object");
    out.account = textOf(*merchant, "account");
    out.password = textOf(*merchant, "password");
    out.userId = textOf(*merchant, "userId");
    out.company = textOf(*merchant, "company");
    if (out.account.isEmpty() || out.userId.isEmpty())
        throw std::runtime_error("store file: the merchant needs an account and a userId");
    static const char *const kEntities[][2] = {{"cashiers", "SyncCashier"},
                                               {"categories", "SyncCategory"},
                                               {"products", "SyncProduct"},
                                               {"areas", "SyncRestaurantArea"},
                                               {"tables", "SyncRestaurantTable"}};
    for (const auto &pair : kEntities) {
        auto it = json.find(pair[0]);
        Json rows = it == json.end() ? Json::array() : *it;
        if (!rows.is_array())
            throw std::runtime_error(std::string("store file: ") + pair[0] + " is not a list");
        for (const Json &row : rows)
            if (!row.is_object())
                throw std::runtime_error(std::string("store file: an element of ") + pair[0] + " is not an object");
        out.entities[QString::fromLatin1(pair[1])] = std::move(rows);
    }
    if (auto logs = json.find("pushLogs"); logs != json.end()) {
        if (!logs->is_array())
            throw std::runtime_error("store file: pushLogs is not a list");
        for (const Json &entry : *logs)
            out.pushLogs.push_back(PushLogEntry::fromJson(entry));
    }
    return out;
}

StoreFile StoreFile::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read store file " + path.toStdString());
    return fromJson(parseJson(file.readAll().toStdString()));
}

BackOfficeServer::BackOfficeServer(StoreFile store, QString apiKey, QObject *parent)
    : QObject(parent), m_store(std::move(store)), m_apiKey(std::move(apiKey))
{
    std::vector<PushLogEntry> entries = std::move(m_store.pushLogs);
    m_store.pushLogs.clear();
    for (PushLogEntry &entry : entries)
        addPushLog(std::move(entry));
    connect(&m_server, &QTcpServer::newConnection, this, &BackOfficeServer::onNewConnection);
}

BackOfficeServer::~BackOfficeServer()
{
    m_server.close();
    for (auto &[socket, parser] : m_parsers) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

bool BackOfficeServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

QString BackOfficeServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port());
}

void BackOfficeServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        m_parsers.emplace(socket, HttpRequestParser{});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_parsers.erase(socket);
            m_busy.erase(socket);
            socket->deleteLater();
        });
    }
}

void BackOfficeServer::onReadyRead(QTcpSocket *socket)
{
    auto it = m_parsers.find(socket);
    if (it == m_parsers.end())
        return;
    it->second.feed(socket->readAll());
    serve(socket);
}

void BackOfficeServer::serve(QTcpSocket *socket)
{
    auto it = m_parsers.find(socket);
    if (it == m_parsers.end() || m_busy.count(socket))
        return;
    HttpRequestParser &parser = it->second;
    while (parser.state() == HttpRequestParser::State::complete) {
        ParsedRequest request = parser.request();
        Answer a;
        try {
            a = answer(request);
        } catch (const std::exception &e) {
            a.status = 500;
            a.body = jsonBytes(failureEnvelope(500, QString::fromUtf8(e.what())));
        }
        if (a.hang) {
            m_busy.insert(socket); // the socket stays open and silent until the client gives up
            return;
        }
        const bool keepAlive = request.header("connection").toLower() != "close";
        if (a.delayMs > 0) {
            m_busy.insert(socket);
            QPointer<QTcpSocket> guarded(socket);
            QTimer::singleShot(a.delayMs, this, [this, guarded, a, keepAlive] {
                if (!guarded)
                    return;
                m_busy.erase(guarded.data());
                send(guarded, a, keepAlive);
                auto p = m_parsers.find(guarded.data());
                if (keepAlive && p != m_parsers.end()) {
                    p->second.next();
                    serve(guarded.data());
                }
            });
            return;
        }
        send(socket, a, keepAlive);
        if (!keepAlive)
            return;
        parser.next();
    }
    if (parser.state() == HttpRequestParser::State::invalid) {
        Answer bad;
        bad.status = 400;
        bad.body = jsonBytes(failureEnvelope(400, QString::fromLatin1(parser.error())));
        send(socket, bad, false);
    }
}

void BackOfficeServer::send(QPointer<QTcpSocket> socket, const Answer &a, bool keepAlive)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reasonOf(a.status).toLatin1() + "\r\n";
    head += "Content-Type: " + a.contentType + "\r\n";
    for (const auto &[name, value] : a.headers)
        head += name + ": " + value + "\r\n";
    head += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    socket->write(head + a.body);
    if (!keepAlive)
        socket->disconnectFromHost();
}

std::optional<Fault> BackOfficeServer::takeFault(const QString &path, const QString &entity, std::int64_t limitStart)
{
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->laterPagesOnly && limitStart == 0)
            continue;
        if (!it->path.isEmpty() && it->path != path)
            continue;
        if (!it->entity.isEmpty() && it->entity != entity)
            continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        Fault hit = *it;
        if (it->times > 0 && --it->times == 0)
            m_faults.erase(it);
        return hit;
    }
    return std::nullopt;
}

bool BackOfficeServer::tokenSignatureValid(const ParsedRequest &request)
{
    if (!request.header("data-signature").isEmpty())
        return false;
    const QByteArray signature = request.header("data-token-signature");
    for (const QString &token : m_accessTokens) {
        if (signature == md5Hex(request.body + request.header("time-stamp") + token.toUtf8()))
            return true;
    }
    return false;
}

BackOfficeServer::Answer BackOfficeServer::answer(const ParsedRequest &request)
{
    QByteArray rawPath = request.path();
    const QString path = QString::fromUtf8(rawPath.startsWith('/') ? rawPath.mid(1) : rawPath);
    ReceivedRequest log;
    log.path = rawPath;
    log.query = request.query();
    log.headers = request.headers;
    log.body = request.body;

    std::optional<Json> body = tryParseJson(request.body.toStdString());
    if (path == kSyncPath && body && body->is_object()) {
        auto def = body->find("syncDefinition");
        if (def != body->end() && def->is_object()) {
            auto items = def->find("syncDefinitionItems");
            if (items != def->end() && items->is_array() && !items->empty() && items->front().is_object()) {
                const Json &item = items->front();
                log.entity = textOf(item, "entityName");
                log.limitStart = jsonInt64Or(item, "limitStart", 0);
                log.hasFields = item.contains("fields");
            }
        }
    }
    std::optional<Fault> fault = takeFault(path, log.entity, log.limitStart);

    Answer a;
    if (fault) {
        switch (fault->kind) {
        case FaultKind::hang:
            m_requests.push_back(log);
            a.hang = true;
            return a;
        case FaultKind::http500:
            m_requests.push_back(log);
            a.status = 500;
            a.body = jsonBytes(failureEnvelope(500, QStringLiteral("服务器内部错误")));
            return a;
        case FaultKind::redirect:
            m_requests.push_back(log);
            a.status = 302;
            a.headers.emplace_back("Location", "/" + path.toUtf8());
            a.body = "{}";
            return a;
        case FaultKind::nonJson:
            m_requests.push_back(log);
            a.contentType = "text/html; charset=utf-8";
            a.body = "<html><body>gateway error</body></html>";
            return a;
        case FaultKind::delay:
            a.delayMs = fault->delayMs;
            break;
        default:
            break;
        }
    }
    const bool refuseFields = fault && fault->kind == FaultKind::refuseFields;
    const bool repeatFirst = fault && fault->kind == FaultKind::repeatFirstPage;
    const bool unreadable = fault && fault->kind == FaultKind::unreadablePage;

    Json reply;
    const bool signedPath = path == kSignInPath || path == kUserInfoPath || path == kSyncPath;
    if (signedPath) {
        static const char *const kRequired[] = {"time-stamp", "requestid",  "devicenumber",
                                                "clientversion", "user-agent", "accept-encoding"};
        if (request.header("apikey").isEmpty() || request.header("apikey") != m_apiKey.toUtf8()) {
            reply = failureEnvelope(kBadRequest, QStringLiteral("apiKey 无效"));
        } else if (!body || !body->is_object()) {
            reply = failureEnvelope(kBadRequest, QStringLiteral("请求体不是 JSON 对象"));
        } else {
            for (const char *name : kRequired) {
                if (request.header(name).isEmpty()) {
                    reply = failureEnvelope(kBadRequest, QStringLiteral("缺少请求头 ") + QString::fromLatin1(name));
                    break;
                }
            }
        }
        if (reply.is_null()) {
            if (path == kSignInPath)
                reply = signIn(request, *body, log.signatureValid);
            else if (path == kUserInfoPath)
                reply = userInfo(request, *body, log.signatureValid);
            else
                reply = syncPage(request, *body, log.signatureValid, log, refuseFields, repeatFirst, unreadable);
        }
    } else if (path == kPushLogsPath || path == kPushCallbackPath || path == kPushAppendPath) {
        if (request.header("apikey").isEmpty() || request.header("apikey") != m_apiKey.toUtf8())
            reply = Json{{"success", false}, {"message", "apiKey 无效"}};
        else if (path == kPushLogsPath)
            reply = pushLogFetch(request, log.signatureValid,
                                 fault && fault->kind == FaultKind::otherStations);
        else if (path == kPushCallbackPath)
            reply = pushLogCallback(request, log.signatureValid);
        else
            reply = pushLogAppend(request);
    } else {
        m_requests.push_back(log);
        a.status = 404;
        a.body = jsonBytes(failureEnvelope(404, QStringLiteral("没有这个接口")));
        return a;
    }
    m_requests.push_back(log);

    if (fault && fault->kind == FaultKind::arrayBody)
        reply = Json::array({reply});
    QByteArray bytes = jsonBytes(reply);
    if (fault && fault->kind == FaultKind::jsonTextBody) {
        bytes = jsonBytes(Json(bytes.toStdString()));
        a.contentType = "text/plain; charset=utf-8";
    }
    if (fault && fault->kind == FaultKind::gzip) {
        bytes = gzipped(bytes);
        a.headers.emplace_back("Content-Encoding", "gzip");
    }
    a.body = bytes;
    return a;
}

namespace {

// Form fields of an x-www-form-urlencoded body; "+" stands for a blank.
QString formField(const QByteArray &body, const QString &name)
{
    QByteArray text = body;
    text.replace('+', "%20");
    return QUrlQuery(QString::fromUtf8(text)).queryItemValue(name, QUrl::FullyDecoded);
}

Json entryJson(const PushLogEntry &entry)
{
    return Json{{"id", entry.id},           {"type", entry.type},       {"operate", entry.operate},
                {"body", entry.body},       {"machineCode", entry.machineCode},
                {"pushStatus", 0},          {"createTime", entry.createTime}};
}

} // namespace

Json examplePushEntry(const StoreFile &store)
{
    auto categories = store.entities.find(QStringLiteral("SyncCategory"));
    if (categories == store.entities.end() || !categories->second.is_array() ||
        categories->second.empty())
        return Json();
    const Json &row = categories->second.front();
    const std::optional<Num> uid = Num::parse(jsonTextOr(row, "uid"));
    if (!uid || !uid->isInteger())
        return Json();
    // An EDIT writes the order it carries: the category's own keeps it where it was.
    const std::optional<Num> order = Num::parse(jsonTextOr(row, "categoryOrder"));
    const Json body = {{"cId", uid->intValue()},
                       {"shopCatName", toStd(jsonTextOr(row, "name") + QStringLiteral("（新）"))},
                       {"sort", order ? order->toJson() : Json(0)}};
    return Json{{"type", "SHOP_CATEGORY"}, {"operate", "EDIT"}, {"body", body}};
}

std::vector<Json> BackOfficeServer::appendPushLogs(const Json &entries)
{
    const Json list = entries.is_array() ? entries : Json::array({entries});
    std::vector<PushLogEntry> added;
    for (const Json &json : list)
        added.push_back(PushLogEntry::fromJson(json));
    std::vector<Json> ids;
    for (PushLogEntry &entry : added)
        ids.push_back(addPushLog(std::move(entry)));
    return ids;
}

Json BackOfficeServer::addPushLog(PushLogEntry entry)
{
    if (entry.id.is_null())
        entry.id = m_nextPushId;
    if (entry.id.is_number_integer())
        m_nextPushId = std::max(m_nextPushId, entry.id.get<std::int64_t>() + 1);
    const Json id = entry.id;
    entry.place = m_nextPlace++;
    if (!entry.machineCode.isEmpty()) {
        m_store.pushLogs.push_back(std::move(entry));
        return id;
    }
    m_forEveryStation.push_back(ForEveryStation{std::move(entry), {}});
    addRecords(m_forEveryStation.size() - 1, m_stations);
    return id;
}

bool BackOfficeServer::pushLogPending(const ForEveryStation &entry) const
{
    if (entry.given.empty())
        return true;
    return std::any_of(m_store.pushLogs.begin(), m_store.pushLogs.end(), [&](const PushLogEntry &record) {
        return record.place == entry.entry.place && record.status == PushLogEntry::Status::pending;
    });
}

void BackOfficeServer::addRecords(std::size_t forEvery, const std::set<QString> &stations)
{
    ForEveryStation &entry = m_forEveryStation[forEvery];
    for (const QString &station : stations) {
        if (!entry.given.insert(station).second)
            continue;
        PushLogEntry record = entry.entry;
        record.machineCode = station;
        // In its place among the records already there: a station that signs in late gets the
        // entries in the order they were appended.
        auto at = std::upper_bound(m_store.pushLogs.begin(), m_store.pushLogs.end(), record.place,
                                   [](std::int64_t place, const PushLogEntry &other) {
                                       return place < other.place;
                                   });
        m_store.pushLogs.insert(at, std::move(record));
    }
}

Json BackOfficeServer::pushLogFetch(const ParsedRequest &request, bool &signatureValid,
                                    bool otherStations)
{
    signatureValid = tokenSignatureValid(request);
    if (!signatureValid)
        return Json{{"success", false}, {"message", "签名校验失败或未登录"}};
    QUrlQuery query(QString::fromUtf8(request.query()));
    if (query.queryItemValue(QStringLiteral("account"), QUrl::FullyDecoded) != m_store.account)
        return Json{{"success", false}, {"message", "unknown account"}};
    const QString machineCode = query.queryItemValue(QStringLiteral("machineCode"), QUrl::FullyDecoded);
    if (machineCode.isEmpty())
        return Json{{"success", false}, {"message", "缺少 machineCode"}};
    Json data = Json::array();
    std::size_t bytes = 0;
    for (const PushLogEntry &entry : m_store.pushLogs) {
        if (static_cast<int>(data.size()) >= m_pushBatchSize)
            break;
        if (entry.status != PushLogEntry::Status::pending ||
            (entry.machineCode != machineCode && !otherStations))
            continue;
        Json json = entryJson(entry);
        const std::size_t size = dumpJson(json).size();
        if (!data.empty() && bytes + size > m_pushAnswerBytes)
            break;
        bytes += size;
        data.push_back(std::move(json));
    }
    return Json{{"success", true}, {"data", std::move(data)}};
}

Json BackOfficeServer::pushLogCallback(const ParsedRequest &request, bool &signatureValid)
{
    signatureValid = tokenSignatureValid(request);
    if (!signatureValid)
        return Json{{"success", false}, {"message", "签名校验失败或未登录"}};
    const QString machineCode = formField(request.body, QStringLiteral("machineCode"));
    std::optional<Json> items = tryParseJson(formField(request.body, QStringLiteral("callbackData")).toStdString());
    if (machineCode.isEmpty() || !items || !items->is_array())
        return Json{{"success", false}, {"message", "callbackData 不是列表"}};
    int marked = 0;
    for (const Json &item : *items) {
        if (!item.is_object() || !item.contains("logId"))
            continue;
        for (PushLogEntry &entry : m_store.pushLogs) {
            // Each station reports its own record of an entry meant for all of them.
            if (entry.id != item["logId"] || entry.machineCode != machineCode ||
                entry.status != PushLogEntry::Status::pending)
                continue;
            const bool success = item.value("success", Json(false)) == Json(true);
            entry.status = success ? PushLogEntry::Status::reported : PushLogEntry::Status::failed;
            entry.message = jsonOptText(item, "message");
            entry.reportedBy = machineCode;
            ++marked;
            break;
        }
    }
    return Json{{"success", true}, {"data", Json{{"marked", marked}}}};
}

Json BackOfficeServer::pushLogAppend(const ParsedRequest &request)
{
    std::optional<Json> body = tryParseJson(request.body.toStdString());
    if (!body || !(body->is_object() || body->is_array()))
        return Json{{"success", false}, {"message", "请求体不是 JSON 对象或列表"}};
    try {
        return Json{{"success", true}, {"ids", appendPushLogs(*body)}};
    } catch (const std::runtime_error &e) {
        return Json{{"success", false}, {"message", e.what()}};
    }
}

Json BackOfficeServer::signIn(const ParsedRequest &request, const Json &body, bool &signatureValid)
{
    if (textOf(body, "account") != m_store.account || textOf(body, "password") != m_store.password)
        return failureEnvelope(kWrongCredentials, QStringLiteral("账号或密码错误"));
    signatureValid = request.header("data-signature") == md5Hex(m_store.password.toUtf8() + request.body)
                     && request.header("data-token-signature").isEmpty();
    if (!signatureValid)
        return failureEnvelope(kBadSignature, QStringLiteral("签名校验失败"));
    QByteArray token(16, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(token.data()), 4);
    const QString accessToken = QString::fromLatin1(token.toHex());
    m_accessTokens.insert(accessToken);
    // A station signed in gets the entries for every station that one of them has still to
    // report, as those signed in when they were appended did.
    const QString station = QString::fromUtf8(request.header("devicenumber"));
    m_stations.insert(station);
    for (std::size_t i = 0; i < m_forEveryStation.size(); ++i)
        if (pushLogPending(m_forEveryStation[i]))
            addRecords(i, {station});
    Json reply = successEnvelope();
    reply["userId"] = m_store.userId;
    reply["token"] = Json{{"accessToken", accessToken}, {"refreshToken", "r-" + accessToken}};
    return reply;
}

Json BackOfficeServer::userInfo(const ParsedRequest &request, const Json &body, bool &signatureValid)
{
    signatureValid = tokenSignatureValid(request);
    if (!signatureValid)
        return failureEnvelope(kNotSignedIn, QStringLiteral("签名校验失败或未登录"));
    if (textOf(body, "account") != m_store.account)
        return failureEnvelope(kWrongCredentials, QStringLiteral("账号或密码错误"));
    Json reply = successEnvelope();
    if (!m_store.company.isEmpty())
        reply["company"] = m_store.company;
    return reply;
}

Json BackOfficeServer::syncPage(const ParsedRequest &request, const Json &body, bool &signatureValid,
                                ReceivedRequest &log, bool refuseFields, bool repeatFirstPage, bool unreadable)
{
    signatureValid = tokenSignatureValid(request);
    if (!signatureValid)
        return failureEnvelope(kNotSignedIn, QStringLiteral("签名校验失败或未登录"));
    if (textOf(body, "account") != m_store.account || textOf(body, "password") != m_store.password)
        return failureEnvelope(kWrongCredentials, QStringLiteral("账号或密码错误"));
    const Json &item = body["syncDefinition"]["syncDefinitionItems"][0];
    if (refuseFields && log.hasFields)
        return failureEnvelope(kFieldsRefused, QStringLiteral("不支持 fields"));
    if (unreadable) {
        Json reply = successEnvelope();
        reply["data"] = Json::object();
        return reply;
    }
    auto entity = m_store.entities.find(log.entity);
    if (entity == m_store.entities.end())
        return failureEnvelope(kBadRequest, QStringLiteral("未知实体 ") + log.entity);
    const Json &rows = entity->second;

    std::vector<std::string> columns;
    if (log.hasFields && item["fields"].is_array()) {
        for (const Json &f : item["fields"])
            if (f.is_object() && f.contains("name") && f["name"].is_string())
                columns.push_back(f["name"].get<std::string>());
    } else {
        std::set<std::string> seen;
        for (const Json &row : rows)
            for (const auto &[key, value] : row.items())
                if (seen.insert(key).second)
                    columns.push_back(key);
    }
    const std::int64_t start = repeatFirstPage ? 0 : std::max<std::int64_t>(0, log.limitStart);
    const std::int64_t size = std::max<std::int64_t>(0, jsonInt64Or(item, "limitSize", 200));
    Json fields = Json::array();
    for (const std::string &c : columns)
        fields.push_back(Json{{"name", c}});
    Json rowResults = Json::array();
    for (std::int64_t i = start; i < static_cast<std::int64_t>(rows.size()) && i < start + size; ++i) {
        Json values = Json::array();
        const Json &row = rows[static_cast<size_t>(i)];
        for (const std::string &c : columns)
            values.push_back(row.contains(c) ? row[c] : Json(nullptr));
        rowResults.push_back(Json{{"values", std::move(values)}});
    }
    Json reply = successEnvelope();
    reply["data"] = Json{{"syncDefinitionItemExecuteResults",
                          Json::array({Json{{"id", 1}, {"result", Json{{"fields", fields}, {"rowResults", rowResults}}}}})}};
    return reply;
}

} // namespace station::backoffice
