#pragma once

// The HTTPS sending of one registration request to the tax agency's SOAP endpoint with the
// issuer's client certificate. Every failure comes back as a result: nothing is thrown.

#include "station/core/Errors.h"
#include "station/core/Providers.h"
#include "station/fiscal/AeatSubmitResult.h"
#include "station/fiscal/FiscalSettings.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

namespace station {

class HttpClient;

inline constexpr const char *kVerifactuProductionEndpoint =
    "https://www1.agenciatributaria.gob.es/wlpl/TIKE-CONT/ws/SistemaFacturacion/VerifactuSOAP";
inline constexpr const char *kVerifactuTestEndpoint =
    "https://prewww1.aeat.es/wlpl/TIKE-CONT/ws/SistemaFacturacion/VerifactuSOAP";

QString verifactuEndpoint(VerifactuEnvironment environment);

class VerifactuClient
{
public:
    virtual ~VerifactuClient() = default;
    // requestWritten is called once request bytes have been handed to the TLS session with the
    // agency itself, before the answer is read; from then on the request may have reached it.
    // requestRefused is called after it when the agency's TLS alert then refused the client
    // certificate, as TLS 1.3 does at the first read: the request was never taken.
    virtual QCoro::Task<AeatSubmitResult>
    postVerifactuSoap(FiscalSettings settings, QString envelope,
                      std::function<void()> requestWritten = {},
                      std::function<void()> requestRefused = {}) = 0;
};

struct VerifactuClientOptions
{
    // In place of the agency's endpoint of either environment, and a CA file in place of the
    // built-in roots: only the tests' fake agency sets them.
    std::optional<QString> endpointUrl;
    QString caFile;
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(20)};
    std::chrono::milliseconds headerTimeout{std::chrono::seconds(25)};
    // A body that stops arriving, and the whole exchange, must not hold a checkout or a drain.
    std::chrono::milliseconds receiveTimeout{std::chrono::seconds(25)};
    std::chrono::milliseconds totalTimeout{std::chrono::seconds(120)};
    // The HTTP client of the tests, whose clock they drive; else each send has a client of its
    // own, gone with its connection as soon as the answer is in.
    std::shared_ptr<HttpClient> http;
};

class VerifactuSoapClient : public VerifactuClient
{
public:
    explicit VerifactuSoapClient(VerifactuClientOptions options = {})
        : m_options(std::move(options))
    {
    }
    QCoro::Task<AeatSubmitResult>
    postVerifactuSoap(FiscalSettings settings, QString envelope,
                      std::function<void()> requestWritten = {},
                      std::function<void()> requestRefused = {}) override;

private:
    VerifactuClientOptions m_options;
};

// A certificate or key file that cannot be read.
class CertificateFileError : public StationError
{
public:
    CertificateFileError(QString path, const std::string &what)
        : StationError(what), m_path(std::move(path))
    {
    }
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

// The client certificate chain and private key of the settings, read whole from their PEM files
// at every send; none when either path is blank (the request then goes without a certificate).
// A file that cannot be read fails with a CertificateFileError.
struct ClientTlsMaterial
{
    QByteArray certPem;
    QByteArray keyPem;
};
std::optional<ClientTlsMaterial> clientSecurityContext(const FiscalSettings &settings);

// The agency's client; the container may put another in its place.
extern const Provider<std::shared_ptr<VerifactuClient>> verifactuClientProvider;

} // namespace station
