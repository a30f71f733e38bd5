#include "station/fiscal/VerifactuClient.h"

#include "station/core/Errors.h"
#include "station/core/HttpClient.h"

#include <QFile>
#include <QStringDecoder>

namespace station {

namespace {

QByteArray readPemFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StationError("Cannot open file " + path.toStdString() + ": " +
                           file.errorString().toStdString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw StationError("Cannot read file " + path.toStdString() + ": " +
                           file.errorString().toStdString());
    return bytes;
}

// The key's bytes leave memory when the send is over.
void wipe(QByteArray &bytes)
{
    bytes.fill('\0');
    bytes.clear();
}

} // namespace

QString verifactuEndpoint(VerifactuEnvironment environment)
{
    return QString::fromLatin1(environment == VerifactuEnvironment::produccion
                                   ? kVerifactuProductionEndpoint
                                   : kVerifactuTestEndpoint);
}

std::optional<ClientTlsMaterial> clientSecurityContext(const FiscalSettings &settings)
{
    const QString certPath = settings.certPemPath.trimmed();
    const QString keyPath = settings.keyPemPath.trimmed();
    if (certPath.isEmpty() || keyPath.isEmpty())
        return std::nullopt;
    ClientTlsMaterial material;
    material.certPem = readPemFile(certPath);
    material.keyPem = readPemFile(keyPath);
    return material;
}

QCoro::Task<AeatSubmitResult>
VerifactuSoapClient::postVerifactuSoap(FiscalSettings settings, QString envelope,
                                       std::function<void()> requestWritten,
                                       std::function<void()> requestRefused)
{
    const VerifactuClientOptions options = m_options;
    HttpRequest request;
    try {
        std::optional<ClientTlsMaterial> tls = clientSecurityContext(settings);
        request.url = options.endpointUrl.value_or(verifactuEndpoint(settings.environment));
        request.method = "POST";
        request.headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", "\"\""}};
        request.body = envelope.toUtf8();
        request.connectTimeout = options.connectTimeout;
        request.headerTimeout = options.headerTimeout;
        request.receiveTimeout = options.receiveTimeout;
        request.totalTimeout = options.totalTimeout;
        // One send is one request: a POST curl resent on a reused connection would register twice.
        request.freshConnection = true;
        request.forbidReuse = true;
        request.caFile = options.caFile;
        request.onRequestWritten = std::move(requestWritten);
        request.onRequestRefused = std::move(requestRefused);
        if (tls) {
            request.clientCertPem = std::move(tls->certPem);
            request.clientKeyPem = std::move(tls->keyPem);
        }
    } catch (const std::exception &error) {
        co_return AeatSubmitResult::failure(exceptionText(error));
    }

    HttpResponse response;
    std::optional<QString> failure;
    try {
        const std::shared_ptr<HttpClient> http =
            options.http ? options.http : std::make_shared<HttpClient>();
        response = co_await http->exchange(request);
    } catch (const std::exception &error) {
        failure = exceptionText(error);
    }
    wipe(request.clientKeyPem);
    if (!failure && response.transportError)
        failure = exceptionText(*response.transportError);
    if (failure)
        co_return AeatSubmitResult::failure(*failure);

    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString body = decoder.decode(response.body);
    if (decoder.hasError())
        co_return AeatSubmitResult::failure(
            exceptionText(FormatFailure("the answer of the agency is not valid UTF-8")));
    if (response.isSuccess())
        co_return parseAeatResponse(body);
    co_return AeatSubmitResult::httpStatus(response.status, body);
}

const Provider<std::shared_ptr<VerifactuClient>>
    verifactuClientProvider("verifactuClientProvider",
                            [](Ref &) -> std::shared_ptr<VerifactuClient> {
                                return std::make_shared<VerifactuSoapClient>();
                            });

} // namespace station
