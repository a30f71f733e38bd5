#pragma once

// The tax agency as the fiscal tests meet it: a TLS server on 127.0.0.1 with certificates made
// by openssl for the run, requiring the client certificate, recording every request and giving
// the answer the test asks for. The submission reaches it through the client provider only.

#include "FiscalTestSupport.h"

#include "station/fiscal/VerifactuClient.h"

#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TlsTestCerts.h"

#include <chrono>
#include <memory>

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

inline QByteArray answerLine(const QByteArray &envio, const QByteArray &registro,
                             const QByteArray &extra = {})
{
    return "<tikR:EstadoEnvio>" + envio +
           "</tikR:EstadoEnvio><tikR:RespuestaLinea><tikR:IDFactura>"
           "<tik:IDEmisorFactura>B12345678</tik:IDEmisorFactura></tikR:IDFactura>"
           "<tikR:EstadoRegistro>" +
           registro + "</tikR:EstadoRegistro>" + extra + "</tikR:RespuestaLinea>";
}

class FakeAgency
{
public:
    FakeAgency()
        : server(
              [this](const backoffice::ParsedRequest &r) {
                  return handler ? handler(r) : correcto("CSV-1");
              },
              TlsServerFiles{certs.caFile(), certs.serverCertFile(), certs.serverKeyFile()})
    {
    }

    static ScriptedAnswer correcto(const QByteArray &csv)
    {
        return ScriptedAnswer::full(200, agencyAnswer(answerLine("Correcto", "Correcto"),
                                                      "<tikR:CSV>" + csv + "</tikR:CSV>"));
    }

    // The client the container uses in place of the agency's, with short time-outs.
    std::shared_ptr<VerifactuClient>
    client(std::chrono::milliseconds receiveTimeout = std::chrono::seconds(5)) const
    {
        VerifactuClientOptions options;
        options.endpointUrl =
            server.url(QStringLiteral("https"),
                       QStringLiteral("/wlpl/TIKE-CONT/ws/SistemaFacturacion/VerifactuSOAP"));
        options.caFile = certs.caFile();
        options.connectTimeout = std::chrono::seconds(5);
        options.headerTimeout = std::chrono::seconds(5);
        options.receiveTimeout = receiveTimeout;
        options.totalTimeout = std::chrono::seconds(10);
        return std::make_shared<VerifactuSoapClient>(options);
    }

    // Settings that carry the client certificate the agency requires.
    FiscalSettings settings(FiscalSettings base = verifactuSettings()) const
    {
        base.certPemPath = certs.clientCertFile();
        base.keyPemPath = certs.clientKeyFile();
        return base;
    }

    std::size_t requestCount() const { return server.requests().size(); }

    const TlsTestCerts &certs = sharedTlsTestCerts();
    ScriptedHttpServer::Handler handler;
    ScriptedHttpServer server;
};

} // namespace station::test
