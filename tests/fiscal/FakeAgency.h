#pragma once

// The tax agency as the fiscal tests meet it: a TLS server on 127.0.0.1 with certificates made
// by openssl for the run, requiring the client certificate, recording every request and giving
// the answer the test asks for. The submission reaches it through the client provider only.

#include "FiscalTestSupport.h"

#include "station/core/HttpClient.h"
#include "station/fiscal/VerifactuClient.h"

#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsTestCerts.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace station::test {

inline QByteArray agencyAnswer(const QByteArray &respuestaLinea, const QByteArray &head = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<env:Envelope "
           "xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"><env:Header/><env:Body>"
           "<tikR:RespuestaRegFactuSistemaFacturacion xmlns:tikR=\"urn:respuesta\" "
           "xmlns:tik=\"urn:informacion\">" +
           head +
           "<tikR:Cabecera><tik:ObligadoEmision><tik:NombreRazon>Casa Pepe SL</tik:NombreRazon>"
           "<tik:NIF>B12345678</tik:NIF></tik:ObligadoEmision></tikR:Cabecera>" +
           respuestaLinea + "</tikR:RespuestaRegFactuSistemaFacturacion></env:Body></env:Envelope>";
}

// Stands for the invoice number of each registration of the request: the fake agency repeats a
// line holding it once for every RegistroFactura it was sent.
inline const QByteArray kEachInvoice = "{NUM}";

inline QByteArray respuestaLinea(const QByteArray &registro, const QByteArray &extra = {},
                                 const QByteArray &numSerie = kEachInvoice)
{
    return "<tikR:RespuestaLinea><tikR:IDFactura>"
           "<tik:IDEmisorFactura>B12345678</tik:IDEmisorFactura><tik:NumSerieFactura>" +
           numSerie +
           "</tik:NumSerieFactura><tik:FechaExpedicionFactura>05-03-2025"
           "</tik:FechaExpedicionFactura></tikR:IDFactura><tikR:EstadoRegistro>" +
           registro + "</tikR:EstadoRegistro>" + extra + "</tikR:RespuestaLinea>";
}

inline QByteArray answerLine(const QByteArray &envio, const QByteArray &registro,
                             const QByteArray &extra = {})
{
    return "<tikR:EstadoEnvio>" + envio + "</tikR:EstadoEnvio>" + respuestaLinea(registro, extra);
}

// The invoice numbers of the registrations a request carries, in its order.
inline std::vector<QByteArray> requestInvoiceNumbers(const QByteArray &body)
{
    std::vector<QByteArray> numbers;
    const QByteArray open = "<sf:IDFactura><sf:IDEmisorFactura>";
    const QByteArray numberOpen = "<sf:NumSerieFactura>";
    for (qsizetype at = body.indexOf(open); at >= 0; at = body.indexOf(open, at + 1)) {
        const qsizetype start = body.indexOf(numberOpen, at) + numberOpen.size();
        numbers.push_back(body.mid(start, body.indexOf('<', start) - start));
    }
    return numbers;
}

// The answer with its line for each invoice repeated once per registration of the request.
inline ScriptedAnswer answerFor(ScriptedAnswer answer, const QByteArray &request)
{
    if (answer.steps.size() != 1 || !answer.steps.front().bytes.contains(kEachInvoice))
        return answer;
    QByteArray &bytes = answer.steps.front().bytes;
    const qsizetype split = bytes.indexOf("\r\n\r\n") + 4;
    QByteArray head = bytes.left(split);
    QByteArray body = bytes.mid(split);
    const QByteArray close = "</tikR:RespuestaLinea>";
    const qsizetype line = body.lastIndexOf("<tikR:RespuestaLinea>", body.indexOf(kEachInvoice));
    const qsizetype end = body.indexOf(close, line) + close.size();
    const QByteArray pattern = body.mid(line, end - line);
    QByteArray lines;
    for (const QByteArray &number : requestInvoiceNumbers(request))
        lines += QByteArray(pattern).replace(kEachInvoice, number);
    body = body.left(line) + lines + body.mid(end);
    const qsizetype length = head.indexOf("Content-Length: ") + 16;
    head.replace(length, head.indexOf('\r', length) - length, QByteArray::number(body.size()));
    bytes = head + body;
    return answer;
}

// The answer of the agency that refuses a request as a whole: HTTP 500 with a SOAP Fault.
inline ScriptedAnswer soapFault(const QByteArray &faultCode, const QByteArray &faultString)
{
    return ScriptedAnswer::full(
        500, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope "
             "xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\"><env:Body><env:Fault>"
             "<faultcode>" +
                 faultCode + "</faultcode><faultstring>" + faultString +
                 "</faultstring><detail><callstack>WSExcepcion</callstack></detail>"
                 "</env:Fault></env:Body></env:Envelope>");
}

// The fault the agency gives a request sent with a certificate of another tax id than the
// issuer's.
inline ScriptedAnswer certificateOfAnotherTaxId()
{
    return soapFault("env:Client",
                     "Codigo[4104].Error en la cabecera: el NIF del certificado no es el obligado "
                     "a emitir ni un representante autorizado para ese NIF.");
}
inline const char *kCertificateOfAnotherTaxIdNote =
    "HTTP 500 税局拒绝了这份请求：Codigo[4104].Error en la cabecera: el NIF del certificado no "
    "es el obligado a emitir ni un representante autorizado para ese NIF.；重发不会成功，须按税局"
    "的说明改正";

// The fault the agency gives a request holding a registration that breaks its schema.
inline ScriptedAnswer schemaFault()
{
    return soapFault("env:Client", "Codigo[4102].El XML no cumple el esquema. Falla en el elemento "
                                   "sf:DetalleDesglose.");
}
inline const char *kSchemaFaultReason =
    "Codigo[4102].El XML no cumple el esquema. Falla en el elemento sf:DetalleDesglose.";

// The agency that refuses as a whole any request carrying one of these invoice numbers, as it
// refuses a registration that breaks its schema (or with the page given), and registers every
// registration of any other, asking for the wait given before the next send.
inline ScriptedAnswer refusingRequestsCarrying(const backoffice::ParsedRequest &request,
                                               const std::vector<QByteArray> &refused,
                                               std::int64_t waitSeconds = 0,
                                               const ScriptedAnswer &refusal = schemaFault())
{
    for (const QByteArray &number : requestInvoiceNumbers(request.body))
        if (std::find(refused.begin(), refused.end(), number) != refused.end())
            return refusal;
    QByteArray head = "<tikR:CSV>CSV-R</tikR:CSV>";
    if (waitSeconds > 0)
        head += "<tikR:TiempoEsperaEnvio>" + QByteArray::number(waitSeconds) +
                "</tikR:TiempoEsperaEnvio>";
    return ScriptedAnswer::full(200, agencyAnswer(answerLine("Correcto", "Correcto"), head));
}

class FakeAgency
{
public:
    // The tax id of the client certificate otherTaxIdSettings carries.
    static constexpr const char *kOtherTaxId = "B99999999";

    // Speaking the TLS version given only, else 1.2 or later.
    explicit FakeAgency(QSsl::SslProtocol protocol = QSsl::TlsV1_2OrLater)
        : server(
              [this](const backoffice::ParsedRequest &r) {
                  // The agency knows whose tax id a certificate is made out to.
                  if (server.peerNames().back().startsWith(QLatin1String(kOtherTaxId)))
                      return certificateOfAnotherTaxId();
                  return answerFor(handler ? handler(r) : correcto("CSV-1"), r.body);
              },
              TlsServerFiles{certs.caFile(), certs.serverCertFile(), certs.serverKeyFile(),
                             protocol})
    {
    }

    static ScriptedAnswer correcto(const QByteArray &csv)
    {
        return ScriptedAnswer::full(200, agencyAnswer(answerLine("Correcto", "Correcto"),
                                                      "<tikR:CSV>" + csv + "</tikR:CSV>"));
    }

    // The client the container uses in place of the agency's, with short time-outs; through
    // the HTTP client given, whose clock the test drives, else one of its own per send.
    std::shared_ptr<VerifactuClient>
    client(std::chrono::milliseconds patience = std::chrono::seconds(5),
           std::shared_ptr<HttpClient> http = nullptr) const
    {
        // How long the client waits for the agency's answer: its headers, each read, the whole.
        VerifactuClientOptions options;
        options.endpointUrl =
            server.url(QStringLiteral("https"),
                       QStringLiteral("/wlpl/TIKE-CONT/ws/SistemaFacturacion/VerifactuSOAP"));
        options.caFile = certs.caFile();
        options.connectTimeout = std::chrono::seconds(5);
        options.headerTimeout = patience;
        options.receiveTimeout = patience;
        options.totalTimeout =
            std::max<std::chrono::milliseconds>(std::chrono::seconds(10), patience);
        options.http = std::move(http);
        return std::make_shared<VerifactuSoapClient>(options);
    }

    // Settings that carry the client certificate the agency requires.
    FiscalSettings settings(FiscalSettings base = verifactuSettings()) const
    {
        base.certPemPath = certs.clientCertFile();
        base.keyPemPath = certs.clientKeyFile();
        return base;
    }
    // Settings with a client certificate of the agency's CA made out to another tax id than the
    // issuer's: every request sent with it is refused (4104).
    FiscalSettings otherTaxIdSettings(FiscalSettings base = verifactuSettings()) const
    {
        base.certPemPath = certs.otherTaxIdClientCertFile();
        base.keyPemPath = certs.otherTaxIdClientKeyFile();
        return base;
    }
    // Settings with a client certificate that signs itself.
    FiscalSettings selfSignedSettings() const
    {
        FiscalSettings base = verifactuSettings();
        base.certPemPath = certs.selfSignedClientCertFile();
        base.keyPemPath = certs.selfSignedClientKeyFile();
        return base;
    }
    // Settings with a client certificate of a CA the agency does not know.
    FiscalSettings strangerSettings() const
    {
        FiscalSettings base = verifactuSettings();
        base.certPemPath = certs.strangerClientCertFile();
        base.keyPemPath = certs.strangerClientKeyFile();
        return base;
    }

    // A client that does not trust the agency's certificate.
    std::shared_ptr<VerifactuClient> untrustingClient() const
    {
        VerifactuClientOptions options;
        options.endpointUrl = server.url(QStringLiteral("https"), QStringLiteral("/ws"));
        options.caFile = certs.strangerCaFile();
        return std::make_shared<VerifactuSoapClient>(options);
    }
    // A client of the agency's kind aimed at a port of 127.0.0.1: nothing listens there, or
    // whatever the test put there (a server that never speaks TLS).
    std::shared_ptr<VerifactuClient> clientAt(quint16 port) const
    {
        VerifactuClientOptions options;
        options.endpointUrl = QStringLiteral("https://127.0.0.1:%1/ws").arg(port);
        options.caFile = certs.caFile();
        options.connectTimeout = std::chrono::seconds(2);
        options.headerTimeout = std::chrono::seconds(2);
        options.receiveTimeout = std::chrono::seconds(2);
        options.totalTimeout = std::chrono::seconds(5);
        return std::make_shared<VerifactuSoapClient>(options);
    }
    // The agency's address with nothing listening on it: every connection is refused.
    std::shared_ptr<VerifactuClient> refusingClient() const
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return clientAt(port);
    }

    std::size_t requestCount() const { return server.requests().size(); }
    // Answers the requests held so far (ScriptedAnswer::held) as the last request asks.
    void answerHeld(ScriptedAnswer answer)
    {
        server.answerHeld(answerFor(std::move(answer), server.requests().back().body));
    }

    const TlsTestCerts &certs = sharedTlsTestCerts();
    ScriptedHttpServer::Handler handler;
    ScriptedHttpServer server;
};

// A TLS front as openssl's own server speaks it, with the agency's certificates, one TLS version
// and what the test asks of it; no request ever reaches it. The Qt server above closes a
// refused connection without an alert, this one says why.
class AlertingAgency
{
public:
    // Refusing a client certificate: a TLS alert ("handshake failure" or "certificate required"
    // without one, "unknown ca" for one of a CA it does not know), under TLS 1.2 inside the
    // handshake, under TLS 1.3 after the client's side of it is done.
    explicit AlertingAgency(bool tls13)
        : AlertingAgency({QStringLiteral("-CAfile"), sharedTlsTestCerts().caFile(),
                          QStringLiteral("-Verify"), QStringLiteral("1"),
                          QStringLiteral("-verify_return_error"),
                          tls13 ? QStringLiteral("-tls1_3") : QStringLiteral("-tls1_2")})
    {
    }
    // A TLS 1.2 front whose only cipher the station never offers: "handshake failure" before it
    // ever asks for a certificate.
    static std::unique_ptr<AlertingAgency> sharingNoCipher()
    {
        return std::make_unique<AlertingAgency>(
            QStringList{QStringLiteral("-tls1_2"), QStringLiteral("-cipher"),
                        QStringLiteral("NULL-SHA256:@SECLEVEL=0")});
    }
    explicit AlertingAgency(const QStringList &options)
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(QStringLiteral("openssl"),
                       QStringList{QStringLiteral("s_server"), QStringLiteral("-accept"),
                                   QStringLiteral("127.0.0.1:%1").arg(m_port),
                                   QStringLiteral("-cert"), certs.serverCertFile(),
                                   QStringLiteral("-key"), certs.serverKeyFile(),
                                   QStringLiteral("-www")} +
                           options);
        EXPECT_TRUE(m_server.waitForStarted(10000));
        // It says ACCEPT once it listens.
        EXPECT_TRUE(waitUntil([this] {
            m_output += m_server.readAll();
            return m_output.contains("ACCEPT") || m_server.state() == QProcess::NotRunning;
        }));
        EXPECT_TRUE(m_output.contains("ACCEPT")) << m_output.toStdString();
    }
    ~AlertingAgency()
    {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
    quint16 port() const { return m_port; }
    // As a proxy reached over TLS.
    QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }

    const TlsTestCerts &certs = sharedTlsTestCerts();

private:
    QProcess m_server;
    QByteArray m_output;
    quint16 m_port = 0;
};

// Accepts every connection and closes it at once: no TLS handshake ever completes.
class ClosingPort
{
public:
    ClosingPort()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++accepted;
                socket->close();
                socket->deleteLater();
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int accepted = 0;

private:
    QTcpServer m_server;
};

} // namespace station::test
