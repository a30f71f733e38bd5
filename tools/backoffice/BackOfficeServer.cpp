/*
 * Plays a store's back office over HTTP from data held in memory: sign-in, account details, paged
 * downloads of the store's tables, and a log of changes that stations fetch and report on. A
 * request goes from handleRequest to answer, which looks for a planned fault, picks the handler by
 * path and records the request; send writes the result. Signing in comes first, because it issues
 * the token that the signatures of later station requests are checked against. Faults either
 * replace an answer or bend the one the handler made.
 */
#include "tools/backoffice/BackOfficeServer.h"

#include <QCryptographicHash>
#include <QHttpServerRequest>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <zlib.h>

namespace station::backoffice {

namespace {

using StatusCode = QHttpServerResponder::StatusCode;

// Kept without a leading slash, because answer() strips it before comparing. The comparison is
// exact, so the closing slash of the first two paths counts.
const QString kSignInPath = QStringLiteral("dunmar-api/api/auth/user/signin/");
const QString kUserInfoPath = QStringLiteral("dunmar-api/api/auth/user/get/info/");
const QString kSyncPath = QStringLiteral("dunmar-api2/pos/v1/sync/sync");
const QString kPushLogsPath = QStringLiteral("marvix-api/pos/v1/push/log/getLogs");
const QString kPushCallbackPath = QStringLiteral("marvix-api/pos/v1/push/log/callback");
const QString kPushAppendPath = QStringLiteral("admin/push-log");

// These codes travel inside the JSON envelope; the handlers that use them leave the HTTP status
// alone.
constexpr int kWrongCredentials = 1032;
constexpr int kBadSignature = 1002;
constexpr int kBadRequest = 1000;
constexpr int kNotSignedIn = 1401;
constexpr int kFieldsRefused = 2001;

// The digest is lower-case hex, and signatures are compared with it byte for byte, so one sent in
// upper case does not match.
QByteArray md5Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

QByteArray gzipped(const QByteArray &data)
{
    z_stream zs{};
    // 15 is the largest window, and the 16 added to it makes zlib write a gzip header and trailer
    // instead of its own format.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives the worst-case size for the settings just made, so one deflate call with
    // Z_FINISH has room to reach the end of the stream.
    QByteArray out(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(data.size()))),
                   '\0');
    // zlib's input pointer is not const, but deflate only reads through it.
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    // Cuts the worst-case buffer down to the bytes written.
    out.truncate(static_cast<qsizetype>(zs.total_out));
    // Released before the result is looked at, so the throw below does not leak zlib's state.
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

// The JSON envelope of an answer.
Json successEnvelope()
{
    return Json{{"status", "success"}, {"errorCode", 0}, {"message", "ok"}};
}

Json failureEnvelope(int errorCode, const QString &message)
{
    return Json{{"status", "error"}, {"errorCode", errorCode}, {"message", message}};
}

// Form fields of an x-www-form-urlencoded body; "+" stands for a blank.
QString formField(const QByteArray &body, const QString &name)
{
    // QUrlQuery leaves "+" as it is, so it is turned into an escaped blank before decoding. A real
    // plus arrives as %2B and survives: "a+b%2Bc" reads as "a b+c".
    QByteArray text = body;
    text.replace('+', "%20");
    return QUrlQuery(QString::fromUtf8(text)).queryItemValue(name, QUrl::FullyDecoded);
}

// The pushStatus sent is 0 whatever the entry's state; a station's report is not shown in this
// form.
Json entryJson(const PushLogEntry &entry)
{
    return Json{{"id", entry.id},
                {"type", entry.type},
                {"operate", entry.operate},
                {"body", entry.body},
                {"machineCode", entry.machineCode},
                {"pushStatus", 0},
                {"createTime", entry.createTime}};
}

// Writes the answer; a request that asked for it has its connection closed after it.
void send(QHttpServerResponder &responder, const BackOfficeServer::Answer &a, bool close)
{
    // A delayed answer can find its socket still there but already disconnected or closing.
    QTcpSocket *socket = responder.socket();
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    responder.writeStatusLine(a.status);
    responder.writeHeader("Content-Type", a.contentType);
    for (const auto &[name, value] : a.headers)
        responder.writeHeader(name, value);
    // Counted on the final body, after any compression. On a connection that stays open this is
    // how the client knows where the answer ends.
    responder.writeHeader("Content-Length", QByteArray::number(a.body.size()));
    if (close)
        responder.writeHeader("Connection", "close");
    responder.writeBody(a.body);
    // Closes only after the bytes still waiting in the socket have been written.
    if (close)
        socket->disconnectFromHost();
}

} // namespace

BackOfficeServer::BackOfficeServer(StoreFile store, QString apiKey, QObject *parent)
    : QAbstractHttpServer(parent), m_store(std::move(store)), m_apiKey(std::move(apiKey))
{
    // The entries that came with the store file go through the same append as later ones, in file
    // order, and m_store keeps no second copy of them.
    std::vector<PushLogEntry> entries = std::move(m_store.pushLogs);
    m_store.pushLogs.clear();
    for (PushLogEntry &entry : entries)
        m_pushLog.append(std::move(entry));
}

bool BackOfficeServer::listen(const QHostAddress &address, quint16 port)
{
    // Port 0 as the argument lets the system choose a free one; 0 as the result means that
    // listening failed.
    m_port = QAbstractHttpServer::listen(address, port);
    return m_port != 0;
}

// Names the loopback address whatever address listen() was given. It ends in a slash, so a path
// without a leading one can be put straight behind it.
QString BackOfficeServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port());
}

// Turns the request into an Answer first and touches the socket afterwards, so an exception from a
// handler can still become a proper 500 answer. It returns true on each path, which tells Qt that
// the request is taken care of.
bool BackOfficeServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const ParsedRequest parsed = ParsedRequest::from(request);
    Answer a;
    try {
        a = answer(parsed);
    } catch (const std::exception &e) {
        a.status = StatusCode::InternalServerError;
        a.body = jsonBytes(failureEnvelope(500, QString::fromUtf8(e.what())));
    }
    // Unanswered, the connection stays open and silent until the client gives up.
    if (a.hang)
        return true;
    const bool close = parsed.header("connection").toLower() == "close";
    if (a.delayMs <= 0) {
        QHttpServerResponder responder = makeResponder(request, socket);
        send(responder, a, close);
        return true;
    }
    // The responder can be moved but not copied and has to outlive this call, so the timer's
    // lambda holds it through a shared pointer.
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    // On the connection's own context: a connection gone by then gets nothing.
    QTimer::singleShot(a.delayMs, socket, [responder, a, close] { send(*responder, a, close); });
    return true;
}

void BackOfficeServer::missingHandler(const QHttpServerRequest &, QTcpSocket *)
{
    // Never called: every request is answered by handleRequest, an unknown path with a 404.
}

// Finds the first planned fault that fits the request, in list order, and uses up one of its
// turns. An empty path or entity in a fault fits whatever is asked for. With skip 2 and times 1,
// two fitting requests pass, the third is hit, and the fault is then gone.
std::optional<Fault> BackOfficeServer::takeFault(const QString &path, const QString &entity,
                                                 std::int64_t limitStart)
{
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        // Requests other than table downloads have a limitStart of 0 as well, so such a fault
        // passes them by.
        if (it->laterPagesOnly && limitStart == 0)
            continue;
        if (!it->path.isEmpty() && it->path != path)
            continue;
        if (!it->entity.isEmpty() && it->entity != entity)
            continue;
        // A skipped turn does not end the search: a later fault in the list may still hit this
        // same request.
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        // Copied before the erase below, which would leave the iterator pointing at nothing.
        Fault hit = *it;
        // A fault whose times is 0 from the start is not counted down and stays in the list.
        if (it->times > 0 && --it->times == 0)
            m_faults.erase(it);
        return hit;
    }
    return std::nullopt;
}

bool BackOfficeServer::tokenSignatureValid(const ParsedRequest &request)
{
    // data-signature belongs to signing in; a request signed with a token must not carry it too.
    if (!request.header("data-signature").isEmpty())
        return false;
    const QByteArray signature = request.header("data-token-signature");
    // The request does not say which token it used, so each one issued is tried. The digest covers
    // the raw body, the time-stamp header and the token, in that order; with an empty body it
    // covers just the last two.
    for (const QString &token : m_accessTokens) {
        if (signature == md5Hex(request.body + request.header("time-stamp") + token.toUtf8()))
            return true;
    }
    return false;
}

// Works out the reply without writing it. The order matters: the request is described first
// because the search for a fault needs its entity and page start, and it is stored last because
// the handlers add to that description.
BackOfficeServer::Answer BackOfficeServer::answer(const ParsedRequest &request)
{
    const QByteArray rawPath = request.path();
    const QString path = QString::fromUtf8(rawPath.startsWith('/') ? rawPath.mid(1) : rawPath);
    const std::optional<Json> body = tryParseJson(request.body.toStdString());
    ReceivedRequest log = received(request, path, body);
    const std::optional<Fault> fault = takeFault(path, log.entity, log.limitStart);
    if (fault) {
        // A fault that replaces the answer ends the matter here: no handler runs, so nobody is
        // signed in and no record is fetched or reported, but the request is still kept.
        if (std::optional<Answer> instead = faultAnswer(*fault, path)) {
            keepRequest(std::move(log));
            return *instead;
        }
    }
    // The remaining kinds let the handler run and change its work or its result. A request has at
    // most one fault, so at most one of these tests is true.
    const auto faulty = [&fault](FaultKind kind) { return fault && fault->kind == kind; };

    Answer a;
    if (faulty(FaultKind::delay))
        a.delayMs = fault->delayMs;
    Json reply;
    if (path == kSignInPath || path == kUserInfoPath || path == kSyncPath) {
        reply = signedReply(path, request, body, log, faulty(FaultKind::refuseFields),
                            faulty(FaultKind::repeatFirstPage), faulty(FaultKind::unreadablePage));
    } else if (path == kPushLogsPath || path == kPushCallbackPath || path == kPushAppendPath) {
        reply = pushLogReply(path, request, log, faulty(FaultKind::otherStations));
    } else {
        keepRequest(std::move(log));
        a.status = StatusCode::NotFound;
        a.body = jsonBytes(failureEnvelope(404, QStringLiteral("没有这个接口")));
        return a;
    }
    // Kept only now, because the handlers write the outcome of the signature check into log
    // through a reference.
    keepRequest(std::move(log));

    if (faulty(FaultKind::arrayBody))
        reply = Json::array({reply});
    a.body = jsonBytes(reply);
    if (faulty(FaultKind::jsonTextBody)) {
        // The JSON text becomes one JSON string: {"a":1} goes out as "{\"a\":1}", quotes and
        // backslashes included.
        a.body = jsonBytes(Json(a.body.toStdString()));
        a.contentType = "text/plain; charset=utf-8";
    }
    if (faulty(FaultKind::gzip)) {
        // Replaces the body before send() counts it, so Content-Length gives the compressed size.
        a.body = gzipped(a.body);
        a.headers.emplace_back("Content-Encoding", "gzip");
    }
    return a;
}

// Describes a request for the record. Entity, page start and hasFields are filled in only for a
// table download whose body has the expected shape; otherwise they keep their defaults, and a
// fault tied to an entity does not fit.
ReceivedRequest BackOfficeServer::received(const ParsedRequest &request, const QString &path,
                                           const std::optional<Json> &body)
{
    ReceivedRequest log;
    log.path = request.path();
    log.query = request.query();
    log.headers = request.headers;
    log.body = request.body;
    if (path != kSyncPath || !body || !body->is_object())
        return log;
    auto def = body->find("syncDefinition");
    if (def == body->end() || !def->is_object())
        return log;
    auto items = def->find("syncDefinitionItems");
    if (items == def->end() || !items->is_array() || items->empty() || !items->front().is_object())
        return log;
    // Only the first item is looked at, the same one that syncPage answers.
    const Json &item = items->front();
    log.entity = jsonTextOr(item, "entityName");
    log.limitStart = jsonInt64Or(item, "limitStart", 0);
    // True even when fields is not a list; syncPage then chooses the columns itself.
    log.hasFields = item.contains("fields");
    return log;
}

// Gives the answer that stands in for the real one, or nothing when the kind of fault lets the
// handler run.
std::optional<BackOfficeServer::Answer> BackOfficeServer::faultAnswer(const Fault &fault,
                                                                      const QString &path)
{
    Answer a;
    switch (fault.kind) {
    case FaultKind::hang:
        a.hang = true;
        return a;
    case FaultKind::http500:
        a.status = StatusCode::InternalServerError;
        a.body = jsonBytes(failureEnvelope(500, QStringLiteral("服务器内部错误")));
        return a;
    case FaultKind::redirect:
        a.status = StatusCode::Found;
        // Points back at the same path, without the query. A client that follows it meets the
        // fault again for as long as it has turns left.
        a.headers.emplace_back("Location", "/" + path.toUtf8());
        a.body = "{}";
        return a;
    case FaultKind::nonJson:
        a.contentType = "text/html; charset=utf-8";
        a.body = "<html><body>gateway error</body></html>";
        return a;
    default:
        return std::nullopt;
    }
}

// Checks what the three signed paths have in common before handing over: the key, then a JSON
// object as body, then the required headers. The first check that fails decides the message, and
// log.signatureValid is not touched until a handler runs.
Json BackOfficeServer::signedReply(const QString &path, const ParsedRequest &request,
                                   const std::optional<Json> &body, ReceivedRequest &log,
                                   bool refuseFields, bool repeatFirstPage, bool unreadable)
{
    // Lower case, as header names are looked up in that form.
    static const char *const kRequired[] = {"time-stamp",    "requestid",  "devicenumber",
                                            "clientversion", "user-agent", "accept-encoding"};
    if (request.header("apikey").isEmpty() || request.header("apikey") != m_apiKey.toUtf8())
        return failureEnvelope(kBadRequest, QStringLiteral("apiKey 无效"));
    if (!body || !body->is_object())
        return failureEnvelope(kBadRequest, QStringLiteral("请求体不是 JSON 对象"));
    for (const char *name : kRequired)
        if (request.header(name).isEmpty())
            return failureEnvelope(kBadRequest,
                                   QStringLiteral("缺少请求头 ") + QString::fromLatin1(name));
    if (path == kSignInPath)
        return signIn(request, *body, log.signatureValid);
    if (path == kUserInfoPath)
        return userInfo(request, *body, log.signatureValid);
    return syncPage(request, *body, log.signatureValid, log, refuseFields, repeatFirstPage,
                    unreadable);
}

// Answers in the push log's own form, a success flag with data or a message, not in the envelope
// of the signed paths.
Json BackOfficeServer::pushLogReply(const QString &path, const ParsedRequest &request,
                                    ReceivedRequest &log, bool otherStations)
{
    if (request.header("apikey").isEmpty() || request.header("apikey") != m_apiKey.toUtf8())
        return Json{{"success", false}, {"message", "apiKey 无效"}};
    if (path == kPushLogsPath)
        return pushLogFetch(request, log.signatureValid, otherStations);
    if (path == kPushCallbackPath)
        return pushLogCallback(request, log.signatureValid);
    return pushLogAppend(request);
}

std::vector<Json> BackOfficeServer::appendPushLogs(const Json &entries)
{
    // A single entry is treated as a list of one.
    const Json list = entries.is_array() ? entries : Json::array({entries});
    // The whole list is read before the first entry is appended, so an entry that makes fromJson
    // throw leaves the log as it was.
    std::vector<PushLogEntry> added;
    for (const Json &json : list)
        added.push_back(PushLogEntry::fromJson(json));
    std::vector<Json> ids;
    for (PushLogEntry &entry : added)
        ids.push_back(m_pushLog.append(std::move(entry)));
    return ids;
}

// Hands a station its records up to a limit on their number and one on their size. Nothing is
// marked as done here; that happens when the station reports back through pushLogCallback.
Json BackOfficeServer::pushLogFetch(const ParsedRequest &request, bool &signatureValid,
                                    bool otherStations)
{
    signatureValid = tokenSignatureValid(request);
    if (!signatureValid)
        return Json{{"success", false}, {"message", "签名校验失败或未登录"}};
    QUrlQuery query(QString::fromUtf8(request.query()));
    if (query.queryItemValue(QStringLiteral("account"), QUrl::FullyDecoded) != m_store.account)
        return Json{{"success", false}, {"message", "unknown account"}};
    const QString machineCode =
        query.queryItemValue(QStringLiteral("machineCode"), QUrl::FullyDecoded);
    if (machineCode.isEmpty())
        return Json{{"success", false}, {"message", "缺少 machineCode"}};
    Json data = Json::array();
    std::size_t bytes = 0;
    m_pushLog.forEachRecord(machineCode, otherStations, [&](const PushLogEntry &entry) {
        if (static_cast<int>(data.size()) >= m_pushBatchSize)
            return false;
        Json json = entryJson(entry);
        const std::size_t size = dumpJson(json).size();
        // The first record goes in whatever its size, or one above the limit would block the
        // station for good. With a limit of 1000 bytes and records of 600, 300 and 200, the first
        // two go out and the third would make 1100.
        if (!data.empty() && bytes + size > m_pushAnswerBytes)
            return false;
        bytes += size;
        data.push_back(std::move(json));
        return true;
    });
    return Json{{"success", true}, {"data", std::move(data)}};
}

Json BackOfficeServer::pushLogCallback(const ParsedRequest &request, bool &signatureValid)
{
    signatureValid = tokenSignatureValid(request);
    if (!signatureValid)
        return Json{{"success", false}, {"message", "签名校验失败或未登录"}};
    // The body is a form whose callbackData field holds a JSON list as text. The signature was
    // checked over the raw body, before this decoding.
    const QString machineCode = formField(request.body, QStringLiteral("machineCode"));
    std::optional<Json> items =
        tryParseJson(formField(request.body, QStringLiteral("callbackData")).toStdString());
    if (machineCode.isEmpty() || !items || !items->is_array())
        return Json{{"success", false}, {"message", "callbackData 不是列表"}};
    int marked = 0;
    // Items that are not objects or lack a logId are passed over without failing the rest. Only a
    // JSON true counts as success; the text "true" does not.
    for (const Json &item : *items) {
        if (!item.is_object() || !item.contains("logId"))
            continue;
        // Each station reports its own record of an entry meant for all of them.
        std::optional<PushLogEntry> reported = m_pushLog.report(
            machineCode, item["logId"], item.value("success", Json(false)) == Json(true),
            jsonOptText(item, "message"));
        // Nothing comes back when the log has no such record to mark for this station, so marked
        // can be lower than the number of items sent.
        if (!reported)
            continue;
        ++marked;
        emit pushLogReported(*reported);
    }
    return Json{{"success", true}, {"data", Json{{"marked", marked}}}};
}

Json BackOfficeServer::pushLogAppend(const ParsedRequest &request)
{
    std::optional<Json> body = tryParseJson(request.body.toStdString());
    if (!body || !(body->is_object() || body->is_array()))
        return Json{{"success", false}, {"message", "请求体不是 JSON 对象或列表"}};
    // An entry that cannot be read is refused with its own message; exceptions of other kinds go
    // up to handleRequest and become a 500.
    try {
        return Json{{"success", true}, {"ids", appendPushLogs(*body)}};
    } catch (const std::runtime_error &e) {
        return Json{{"success", false}, {"message", e.what()}};
    }
}

Json BackOfficeServer::signIn(const ParsedRequest &request, const Json &body, bool &signatureValid)
{
    // Account and password come before the signature, so a wrong password is reported as such even
    // when the signature is wrong too.
    if (jsonTextOr(body, "account") != m_store.account ||
        jsonTextOr(body, "password") != m_store.password)
        return failureEnvelope(kWrongCredentials, QStringLiteral("账号或密码错误"));
    // No token exists yet, so the digest covers the password followed by the raw body. The header
    // for token signatures must be absent, the mirror image of the rule in tokenSignatureValid.
    signatureValid =
        request.header("data-signature") == md5Hex(m_store.password.toUtf8() + request.body) &&
        request.header("data-token-signature").isEmpty();
    if (!signatureValid)
        return failureEnvelope(kBadSignature, QStringLiteral("签名校验失败"));
    // Four random 32-bit numbers fill the 16 bytes, which makes a token of 32 hex digits.
    QByteArray token(16, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(token.data()), 4);
    const QString accessToken = QString::fromLatin1(token.toHex());
    // Added to the earlier tokens, not put in their place, so several stations can be signed in
    // side by side.
    m_accessTokens.insert(accessToken);
    // A station signed in gets the entries for every station that one of them has still to
    // report, as those signed in when they were appended did.
    m_pushLog.signIn(QString::fromUtf8(request.header("devicenumber")));
    Json reply = successEnvelope();
    reply["userId"] = m_store.userId;
    // The refresh token is not put into m_accessTokens, so a request signed with it is refused.
    reply["token"] = Json{{"accessToken", accessToken}, {"refreshToken", "r-" + accessToken}};
    return reply;
}

Json BackOfficeServer::userInfo(const ParsedRequest &request, const Json &body,
                                bool &signatureValid)
{
    signatureValid = tokenSignatureValid(request);
    if (!signatureValid)
        return failureEnvelope(kNotSignedIn, QStringLiteral("签名校验失败或未登录"));
    if (jsonTextOr(body, "account") != m_store.account)
        return failureEnvelope(kWrongCredentials, QStringLiteral("账号或密码错误"));
    Json reply = successEnvelope();
    // A store without company data answers without the field instead of sending an empty one.
    if (!m_store.company.isEmpty())
        reply["company"] = m_store.company;
    return reply;
}

// Answers one page of one table as column names plus rows of bare values. The page start and
// entity come from log, where received() put them, and the page size from the body.
Json BackOfficeServer::syncPage(const ParsedRequest &request, const Json &body,
                                bool &signatureValid, ReceivedRequest &log, bool refuseFields,
                                bool repeatFirstPage, bool unreadable)
{
    signatureValid = tokenSignatureValid(request);
    if (!signatureValid)
        return failureEnvelope(kNotSignedIn, QStringLiteral("签名校验失败或未登录"));
    if (jsonTextOr(body, "account") != m_store.account ||
        jsonTextOr(body, "password") != m_store.password)
        return failureEnvelope(kWrongCredentials, QStringLiteral("账号或密码错误"));
    const Json &item = body["syncDefinition"]["syncDefinitionItems"][0];
    // Hits only requests that name their columns; the same request without fields is answered as
    // usual.
    if (refuseFields && log.hasFields)
        return failureEnvelope(kFieldsRefused, QStringLiteral("不支持 fields"));
    // The answer claims success, but its data has no results in it.
    if (unreadable) {
        Json reply = successEnvelope();
        reply["data"] = Json::object();
        return reply;
    }
    auto entity = m_store.entities.find(log.entity);
    if (entity == m_store.entities.end())
        return failureEnvelope(kBadRequest, QStringLiteral("未知实体 ") + log.entity);
    // A cashier switched off in the back office signs in nowhere: the download leaves it out.
    std::vector<const Json *> rows;
    // Rows are filtered before paging, so limitStart counts the rows handed out: of three cashiers
    // with the second switched off, limitStart 1 is the third.
    for (const Json &row : entity->second)
        if (log.entity != QLatin1String("SyncCashier") ||
            jsonTextOr(row, "enable") != QLatin1String("0"))
            rows.push_back(&row);

    // Columns that the request names are used in its order, even those that no row has.
    std::vector<std::string> columns;
    if (log.hasFields && item["fields"].is_array()) {
        for (const Json &f : item["fields"])
            if (f.is_object() && f.contains("name") && f["name"].is_string())
                columns.push_back(f["name"].get<std::string>());
    } else {
        // Without named columns, the keys of all rows are gathered in the order they first turn
        // up. Looking past the current page gives each page of the table the same columns.
        std::set<std::string> seen;
        for (const Json *row : rows)
            for (const auto &[key, value] : row->items())
                if (seen.insert(key).second)
                    columns.push_back(key);
    }
    // A negative start counts as 0. With repeatFirstPage the requested start is ignored, so a
    // client asking for later pages gets the first one again.
    const std::int64_t start = repeatFirstPage ? 0 : std::max<std::int64_t>(0, log.limitStart);
    // 200 rows when the request gives no size; a negative size becomes 0 and yields an empty page.
    const std::int64_t size = std::max<std::int64_t>(0, jsonInt64Or(item, "limitSize", 200));
    Json fields = Json::array();
    for (const std::string &c : columns)
        fields.push_back(Json{{"name", c}});
    Json rowResults = Json::array();
    // With 450 rows, a start of 400 and a size of 200, rows 400 to 449 go out. A start at or past
    // the end gives an empty page that is still a success.
    for (std::int64_t i = start; i < static_cast<std::int64_t>(rows.size()) && i < start + size;
         ++i) {
        Json values = Json::array();
        const Json &row = *rows[static_cast<size_t>(i)];
        // A value belongs to its column by position alone, so a key the row lacks must be filled
        // with null or the values behind it would shift.
        for (const std::string &c : columns)
            values.push_back(row.contains(c) ? row[c] : Json(nullptr));
        rowResults.push_back(Json{{"values", std::move(values)}});
    }
    Json reply = successEnvelope();
    // One result goes back, for the one item that was read.
    reply["data"] = Json{
        {"syncDefinitionItemExecuteResults",
         Json::array(
             {Json{{"id", 1}, {"result", Json{{"fields", fields}, {"rowResults", rowResults}}}}})}};
    return reply;
}

} // namespace station::backoffice
