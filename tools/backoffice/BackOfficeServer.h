#pragma once

// A local cloud back office for development and tests: answers sign-in, user information, the
// paged store download and the push log from a store data file over real HTTP, checks every
// signature over the bytes received, and injects faults into chosen requests.

#include "station/core/Json.h"
#include "tools/backoffice/HttpRequestParser.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

namespace station::backoffice {

// One record of the store's push log, addressed to one station. A station's fetch hands out its
// pending records in order; its callback marks each as reported or failed, and a record marked
// either way is never handed out again.
struct PushLogEntry
{
    enum class Status { pending, reported, failed };
    Json id;
    QString type;
    QString operate;
    QString body; // the entity as JSON text
    // The station the record is for. An entry appended without one is meant for every station
    // of the store: each gets a record of its own, with the same id and its machine code.
    QString machineCode;
    QString createTime;
    std::int64_t place = 0; // where the entry was appended: records are handed out in this order
    Status status = Status::pending;
    std::optional<QString> message; // of a failed report
    QString reportedBy;             // machine code of the callback

    // {"id"?, "type", "operate", "body" (an object or a JSON text), "machineCode"?}; an id is
    // given by the caller when missing. Fails with std::runtime_error naming what is wrong.
    static PushLogEntry fromJson(const Json &json);
};

// The merchant and the store the back office serves. Entities are lists of objects; an
// object's keys become the sync columns, in the order of the first object that has them.
struct StoreFile
{
    QString account;
    QString password;
    QString userId;
    QString company;
    // entity name ("SyncCashier", ...) -> rows
    std::map<QString, Json> entities;
    std::vector<PushLogEntry> pushLogs;

    // The file format of sample-store.json. A file that is not of that shape fails with
    // std::runtime_error naming what is wrong.
    static StoreFile fromJson(const Json &json);
    static StoreFile load(const QString &path);
};

// The change the demo offers for trying the push log: the store's first category renamed, its
// place in the menu kept. Null when the store has no category.
Json examplePushEntry(const StoreFile &store);

enum class FaultKind {
    delay,          // answer after delayMs
    hang,           // never answer
    http500,        // status 500
    redirect,       // status 302 to the same path
    gzip,           // the normal answer, gzip-encoded
    jsonTextBody,   // the answer object as a JSON text, served as text/plain
    arrayBody,      // the answer inside a JSON array
    nonJson,        // an HTML page
    unreadablePage, // a success envelope without sync rows
    refuseFields,   // a sync request that names fields fails
    repeatFirstPage, // a sync request answers with its first page whatever limitStart says
    otherStations   // a push-log fetch also hands out the records meant for other stations
};

struct Fault
{
    FaultKind kind = FaultKind::http500;
    QString path;     // request path without the leading "/"; empty for any
    QString entity;   // sync entity name; empty for any
    int skip = 0;     // let this many matching requests through first
    int times = 1;    // then act on this many; -1 for every one
    int delayMs = 0;
    bool laterPagesOnly = false; // sync pages with limitStart above 0 only
};

struct ReceivedRequest
{
    QByteArray path;
    QByteArray query;
    std::map<QByteArray, QByteArray> headers;
    QByteArray body;
    QString entity;
    std::int64_t limitStart = 0;
    bool hasFields = false;
    bool signatureValid = false;
};

class BackOfficeServer : public QObject
{
    Q_OBJECT
public:
    BackOfficeServer(StoreFile store, QString apiKey, QObject *parent = nullptr);
    ~BackOfficeServer() override;

    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;
    const QString &apiKey() const { return m_apiKey; }

    void addFault(Fault fault) { m_faults.push_back(fault); }
    void clearFaults() { m_faults.clear(); }
    const std::vector<ReceivedRequest> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    StoreFile &store() { return m_store; }
    // Every sign-in gets a token of its own, valid until the back office stops, as a back office
    // serving many devices of one merchant gives each its own: this forgets them all, and the
    // stations signed in with them, as a restart of the back office does.
    void forgetSignIns()
    {
        m_accessTokens.clear();
        m_stations.clear();
    }

    // Appends entries to the store's push log (an object or a list of them) and gives their
    // ids; an entry without an id gets the next number. An entry without a machine code is
    // meant for every station of the store: each station signed in now, and each one that signs
    // in while a station has not yet reported it, gets a record of its own.
    std::vector<Json> appendPushLogs(const Json &entries);
    // Every station's records, in the order they were appended.
    const std::vector<PushLogEntry> &pushLog() const { return m_store.pushLogs; }
    // The machine codes of the stations signed in, from the device number of their sign-in.
    const std::set<QString> &stations() const { return m_stations; }
    // The most entries one fetch hands out.
    void setPushBatchSize(int size) { m_pushBatchSize = size; }
    // At most this many bytes of entries in one fetch answer (4 MB unless set), and always at
    // least one entry: a station's answer bound is never reached by a batch of large entries.
    void setPushAnswerBytes(std::size_t bytes) { m_pushAnswerBytes = bytes; }

    // The answer to one request, as status, content type, extra headers and body.
    struct Answer
    {
        int status = 200;
        QByteArray contentType = "application/json; charset=utf-8";
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool hang = false;
        int delayMs = 0;
    };
    Answer answer(const ParsedRequest &request);

private:
    // An entry appended for every station, with the stations that got a record of it.
    struct ForEveryStation
    {
        PushLogEntry entry;
        std::set<QString> given;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    // Answers the requests buffered for this socket, one at a time.
    void serve(QTcpSocket *socket);
    void send(QPointer<QTcpSocket> socket, const Answer &answer, bool keepAlive);
    std::optional<Fault> takeFault(const QString &path, const QString &entity, std::int64_t limitStart);

    Json signIn(const ParsedRequest &request, const Json &body, bool &signatureValid);
    Json userInfo(const ParsedRequest &request, const Json &body, bool &signatureValid);
    Json syncPage(const ParsedRequest &request, const Json &body, bool &signatureValid, ReceivedRequest &log,
                  bool refuseFields, bool repeatFirstPage, bool unreadable);
    bool tokenSignatureValid(const ParsedRequest &request);
    Json pushLogFetch(const ParsedRequest &request, bool &signatureValid, bool otherStations);
    // Keeps the entry, with the next id when it has none: a record for its station, or the
    // entry for every station and a record of it for each station signed in. Gives its id.
    Json addPushLog(PushLogEntry entry);
    // A record of the entry for every station of these that has none yet.
    void addRecords(std::size_t forEvery, const std::set<QString> &stations);
    // Not yet given to any station, or a station has still to report its record.
    bool pushLogPending(const ForEveryStation &entry) const;
    Json pushLogCallback(const ParsedRequest &request, bool &signatureValid);
    Json pushLogAppend(const ParsedRequest &request);

    QTcpServer m_server;
    StoreFile m_store;
    QString m_apiKey;
    std::set<QString> m_accessTokens;
    std::set<QString> m_stations;
    std::vector<ForEveryStation> m_forEveryStation;
    std::int64_t m_nextPlace = 1;
    std::vector<Fault> m_faults;
    std::vector<ReceivedRequest> m_requests;
    std::map<QTcpSocket *, HttpRequestParser> m_parsers;
    std::set<QTcpSocket *> m_busy; // waiting out a delay or a hang
    int m_pushBatchSize = 50;
    std::size_t m_pushAnswerBytes = 4 * 1024 * 1024;
    std::int64_t m_nextPushId = 1;
};

// The JSON envelope of an answer.
Json successEnvelope();
Json failureEnvelope(int errorCode, const QString &message);

} // namespace station::backoffice
