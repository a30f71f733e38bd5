#pragma once

// A local cloud back office for development and tests: answers sign-in, user information, the
// paged store download and the push log from a store data file over real HTTP, checks every
// signature over the bytes received, and injects faults into chosen requests.

#include "station/core/Json.h"
#include "tools/backoffice/Fault.h"
#include "tools/backoffice/ParsedRequest.h"
#include "tools/backoffice/PushLogEntry.h"
#include "tools/backoffice/ReceivedRequest.h"
#include "tools/backoffice/StoreFile.h"
#include "tools/backoffice/StorePushLog.h"

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QHttpServerResponder>
#include <QString>

namespace station::backoffice {

// Served by Qt HTTP Server: it reads each request, this class answers it.
class BackOfficeServer : public QAbstractHttpServer
{
    Q_OBJECT
public:
    BackOfficeServer(StoreFile store, QString apiKey, QObject *parent = nullptr);

    // Listens on this address and port (0: a free one); false when it cannot. In place of
    // QAbstractHttpServer's, whose default address is every interface.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const { return m_port; }
    QString baseUrl() const;
    const QString &apiKey() const { return m_apiKey; }

    void addFault(Fault fault) { m_faults.push_back(fault); }
    void clearFaults() { m_faults.clear(); }
    const std::vector<ReceivedRequest> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    // The requests are kept for the tests that read them; a back office that serves for hours
    // (the demo) keeps none.
    void setKeepRequests(bool keep) { m_keepRequests = keep; }
    StoreFile &store() { return m_store; }
    // Every sign-in gets a token of its own, valid until the back office stops, as a back office
    // serving many devices of one merchant gives each its own: this forgets them all, and the
    // stations signed in with them, as a restart of the back office does.
    void forgetSignIns()
    {
        m_accessTokens.clear();
        m_pushLog.forgetStations();
    }

    // Appends entries to the store's push log (an object or a list of them) and gives their
    // ids; an entry without an id gets the next number. An entry without a machine code is
    // meant for every station of the store: it changes the store the download hands out, as the
    // stations apply it, and each station signed in gets a record of its own; a station that
    // signs in later is handed the store as it now is.
    std::vector<Json> appendPushLogs(const Json &entries);
    // Every station's records still to be pulled, in the order they were appended. A record
    // reported goes, announced by pushLogReported.
    std::vector<PushLogEntry> pushLog() const { return m_pushLog.records(); }
    // The rows the changes for every station reached, as a station that signs in is handed them.
    std::size_t pushedRows() const { return m_pushLog.pushedRows(); }
    // The machine codes of the stations signed in, from the device number of their sign-in.
    const std::set<QString> &stations() const { return m_pushLog.stations(); }
    // The most entries one fetch hands out.
    void setPushBatchSize(int size) { m_pushBatchSize = size; }
    // At most this many bytes of entries in one fetch answer (4 MB unless set), and always at
    // least one entry: a station's answer bound is never reached by a batch of large entries.
    void setPushAnswerBytes(std::size_t bytes) { m_pushAnswerBytes = bytes; }

    // The answer to one request, as status, content type, extra headers and body.
    struct Answer
    {
        QHttpServerResponder::StatusCode status = QHttpServerResponder::StatusCode::Ok;
        QByteArray contentType = "application/json; charset=utf-8";
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        bool hang = false;
        int delayMs = 0;
    };
    Answer answer(const ParsedRequest &request);

signals:
    // A station reported its record: with the outcome, no longer kept.
    void pushLogReported(const station::backoffice::PushLogEntry &record);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    std::optional<Fault> takeFault(const QString &path, const QString &entity,
                                   std::int64_t limitStart);
    // The request as kept, with the entity and the page a store download asks for.
    static ReceivedRequest received(const ParsedRequest &request, const QString &path,
                                    const std::optional<Json> &body);
    void keepRequest(ReceivedRequest log)
    {
        if (m_keepRequests)
            m_requests.push_back(std::move(log));
    }
    // What a fault answers in place of the back office, when it does.
    static std::optional<Answer> faultAnswer(const Fault &fault, const QString &path);
    // The envelope of a signed request (sign-in, user information, a page of the download).
    Json signedReply(const QString &path, const ParsedRequest &request,
                     const std::optional<Json> &body, ReceivedRequest &log, bool refuseFields,
                     bool repeatFirstPage, bool unreadable);
    // The answer of a push-log operation (fetch, callback, append).
    Json pushLogReply(const QString &path, const ParsedRequest &request, ReceivedRequest &log,
                      bool otherStations);

    Json signIn(const ParsedRequest &request, const Json &body, bool &signatureValid);
    Json userInfo(const ParsedRequest &request, const Json &body, bool &signatureValid);
    Json syncPage(const ParsedRequest &request, const Json &body, bool &signatureValid,
                  ReceivedRequest &log, bool refuseFields, bool repeatFirstPage, bool unreadable);
    bool tokenSignatureValid(const ParsedRequest &request);
    Json pushLogFetch(const ParsedRequest &request, bool &signatureValid, bool otherStations);
    Json pushLogCallback(const ParsedRequest &request, bool &signatureValid);
    Json pushLogAppend(const ParsedRequest &request);

    StoreFile m_store;
    QString m_apiKey;
    quint16 m_port = 0;
    std::set<QString> m_accessTokens;
    StorePushLog m_pushLog{m_store};
    std::vector<Fault> m_faults;
    std::vector<ReceivedRequest> m_requests;
    bool m_keepRequests = true;
    int m_pushBatchSize = 50;
    std::size_t m_pushAnswerBytes = 4 * 1024 * 1024;
};

} // namespace station::backoffice
