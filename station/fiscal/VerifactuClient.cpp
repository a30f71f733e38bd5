/*
 * Sends one SOAP envelope to the tax agency and turns the outcome into an AeatSubmitResult. The
 * request is built first, including the certificate files, and only then exchanged; a failure
 * while building ends the send before anything goes out. Afterwards a transport failure, an
 * unreadable body, a successful answer and any other HTTP status are told apart, in that order.
 * Standard exceptions from building or from the exchange become failure results as well, so the
 * caller finds these outcomes in one type.
 */
#include "station/fiscal/VerifactuClient.h"

#include "station/core/Errors.h"
#include "station/core/HttpClient.h"
#include "station/fiscal/FiscalLogging.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringDecoder>

namespace station {

namespace {

QByteArray readPemFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CertificateFileError(path, "Cannot open file " + path.toStdString() + ": " +
                                             file.errorString().toStdString());
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got and signals no failure itself. Without this test a partly
    // read certificate or key would pass for a whole one.
    if (file.error() != QFileDevice::NoError)
        throw CertificateFileError(path, "Cannot read file " + path.toStdString() + ": " +
                                             file.errorString().toStdString());
    return bytes;
}

// What a send that got no answer tells the merchant: who refused it (the agency, the network's
// proxy, or this station's own check of the peer) and why. The transport's own words are a
// library's English: they go to the log.
AeatSubmitResult transportFailure(const HttpResponse &response, bool certificateSent)
{
    qCWarning(lcFiscal).noquote()
        << "send to the agency failed: " + response.transportError.value_or(QString());
    const QString alert = response.refusalAlert;
    switch (response.transportFailure) {
    case TransportFailure::certificateRefused:
        // The same refusal needs two remedies: fill in a certificate when none was sent, or check
        // the configured one. Both carry the same problem kind, so only the text differs.
        if (!certificateSent)
            return AeatSubmitResult::failure(
                QStringLiteral(
                    "税局要求本机的证书（%1），税务设置中未填写证书，请填写证书和私钥文件")
                    .arg(alert),
                FiscalSendProblem::certificateRefused);
        return AeatSubmitResult::failure(
            QStringLiteral("税局拒绝了本机的证书（%1），请在税务设置中检查证书").arg(alert),
            FiscalSendProblem::certificateRefused);
    // Passing troubles return early without a problem kind: a 503 from the proxy does, and so does
    // an unreachable SOCKS target. A 407 goes on to the refusal text and ends as proxyRefused.
    case TransportFailure::proxyRefused: {
        // The proxy could not reach the agency: that passes like the agency being away.
        if (response.proxyStatus >= 500)
            return AeatSubmitResult::failure(
                QStringLiteral("网络代理连不上税局（HTTP %1）").arg(response.proxyStatus));
        if (response.socksRefusal == SocksRefusal::unreachable)
            return AeatSubmitResult::failure(QStringLiteral("网络代理连不上税局（SOCKS）"));
        // The HTTP status is looked at first, then the SOCKS reason; the alert's text is used only
        // when neither explains the refusal.
        QString refusal;
        if (response.proxyStatus > 0)
            refusal = QStringLiteral("网络代理拒绝连往税局（HTTP %1）").arg(response.proxyStatus);
        else if (response.socksRefusal == SocksRefusal::login)
            refusal = QStringLiteral("网络代理要求用户名和密码，未接受本机的连接（SOCKS）");
        else if (response.socksRefusal == SocksRefusal::server)
            refusal = QStringLiteral("网络代理拒绝连往税局（SOCKS）");
        else if (response.socksRefusal == SocksRefusal::other)
            refusal = QStringLiteral("网络代理拒绝了本机的连接（SOCKS）");
        else
            refusal = QStringLiteral("网络代理拒绝了本机的连接（%1）").arg(alert);
        return AeatSubmitResult::failure(
            refusal + QStringLiteral(
                          "，登记未送达税局，与税务设置中的证书无关：请检查本机的网络代理设置"),
            FiscalSendProblem::proxyRefused);
    }
    // atProxy chooses only the wording, so that the merchant looks at the right side. Neither
    // result carries a problem kind.
    case TransportFailure::peerUntrusted:
        return AeatSubmitResult::failure(
            response.atProxy
                ? QStringLiteral("本机未能验证网络代理的证书，未连往税局：请检查本机的网络代理设置")
                : QStringLiteral(
                      "本机未能验证税局服务器的证书，登记未发送：请检查本机的日期时间和网络"));
    // Shares its problem kind with certificate files that could not be read at all, which
    // postVerifactuSoap reports before sending.
    case TransportFailure::clientCertificate:
        return AeatSubmitResult::failure(
            QStringLiteral("本机的证书或私钥无法使用（格式不对或两者不配套），请在税务设置中检查"
                           "证书和私钥文件"),
            FiscalSendProblem::certificateUnreadable);
    case TransportFailure::connect:
        return AeatSubmitResult::failure(QStringLiteral("连不上税局（网络或代理不通）"));
    case TransportFailure::timeout:
        return AeatSubmitResult::failure(QStringLiteral("税局未在时限内应答"));
    case TransportFailure::tls:
        if (response.atProxy)
            return AeatSubmitResult::failure(QStringLiteral("无法与网络代理建立安全连接"));
        // An alert before any certificate was asked for: the agency's side ended the
        // handshake for a reason of its own (no cipher in common, a protocol version).
        if (!alert.isEmpty())
            return AeatSubmitResult::failure(
                QStringLiteral("税局的服务器中止了安全连接（%1），与本机的证书无关").arg(alert));
        return AeatSubmitResult::failure(QStringLiteral("无法与税局建立安全连接"));
    case TransportFailure::connectionLost:
        return AeatSubmitResult::failure(QStringLiteral("与税局的连接中断，未收到完整应答"));
    case TransportFailure::tooLarge:
        return AeatSubmitResult::failure(QStringLiteral("税局的应答过大"));
    // These two leave the switch for the general message below. Without a default label, a
    // compiler can warn when a new kind of failure has no case.
    case TransportFailure::none:
    case TransportFailure::other:
        break;
    }
    return AeatSubmitResult::failure(QStringLiteral("与税局通信失败"));
}

// The key's bytes leave memory when the send is over.
void wipe(QByteArray &bytes)
{
    // The overwriting has to come before clear, which only gives the buffer up. QByteArray shares
    // its buffer between copies and detaches before a change, so this reaches the original bytes
    // only while no other copy holds them.
    bytes.fill('\0');
    bytes.clear();
}

} // namespace

QString verifactuEndpoint(VerifactuEnvironment environment)
{
    // Anything but produccion gets the test address.
    return QString::fromLatin1(environment == VerifactuEnvironment::produccion
                                   ? kVerifactuProductionEndpoint
                                   : kVerifactuTestEndpoint);
}

std::optional<ClientTlsMaterial> clientSecurityContext(const FiscalSettings &settings)
{
    const QString certPath = settings.certPemPath.trimmed();
    const QString keyPath = settings.keyPemPath.trimmed();
    // A certificate is of no use without its key, so one path alone counts as none and no client
    // certificate is attached.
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
    // Copied into the coroutine's frame, like the parameters taken by value, so the code after the
    // wait does not depend on the caller's objects or on m_options.
    const VerifactuClientOptions options = m_options;
    HttpRequest request;
    try {
        // The files are read again for every send, so a replaced certificate takes effect without
        // a restart.
        std::optional<ClientTlsMaterial> tls = clientSecurityContext(settings);
        // An address set in the options wins over the environment in the settings.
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
        // Both handlers below return before the exchange, so a send that fails while being built
        // runs neither callback.
        request.onRequestWritten = std::move(requestWritten);
        request.onRequestRefused = std::move(requestRefused);
        if (tls) {
            // Moved rather than copied, which leaves no second holder here of the key that wipe
            // overwrites later.
            request.clientCertPem = std::move(tls->certPem);
            request.clientKeyPem = std::move(tls->keyPem);
        }
    } catch (const CertificateFileError &error) {
        // The log gets the error's text with the full path, the merchant only the file name:
        // "/a/b/client.pem" is shown as "client.pem".
        qCWarning(lcFiscal).noquote() << "client certificate not read: " << error.what();
        co_return AeatSubmitResult::failure(
            QStringLiteral("无法读取证书文件 %1，请在税务设置中检查证书和私钥的路径")
                .arg(QFileInfo(error.path()).fileName()),
            FiscalSendProblem::certificateUnreadable);
    } catch (const std::exception &error) {
        co_return AeatSubmitResult::failure(exceptionText(error));
    }

    // Lets transportFailure tell a rejected certificate from one that was never configured.
    const bool certificateSent = !request.clientCertPem.isEmpty();
    HttpResponse response;
    std::optional<QString> failure;
    try {
        // Held in the frame across the wait, so a client made for this send alone lives until its
        // exchange ends.
        const std::shared_ptr<HttpClient> http =
            options.http ? options.http : std::make_shared<HttpClient>();
        response = co_await http->exchange(request);
    } catch (const std::exception &error) {
        // Only noted here and returned further down: a co_return inside the handler would skip the
        // wiping of the key.
        failure = exceptionText(error);
    }
    wipe(request.clientKeyPem);
    if (failure)
        co_return AeatSubmitResult::failure(*failure);
    // Comes before any look at the status or body, which count only when the transport reports no
    // error.
    if (response.transportError)
        co_return transportFailure(response, certificateSent);

    // Stateless makes a character cut off at the end of the body an error; otherwise the decoder
    // would keep its bytes and wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The decoding happens in the conversion to QString. With auto it would be put off, and
    // hasError would be asked too early.
    const QString body = decoder.decode(response.body);
    // The send fails, and says which answer came and that it could not be read.
    if (decoder.hasError())
        co_return AeatSubmitResult::failure(
            QStringLiteral("HTTP %1 税局的应答无法读取（不是有效的 UTF-8 文本）")
                .arg(response.status));
    // A successful status does not yet mean accepted records: that is read from the body. For any
    // other status the body goes along with the code.
    if (response.isSuccess())
        co_return parseAeatResponse(body);
    co_return AeatSubmitResult::httpStatus(response.status, body);
}

// The factory watches nothing, because the settings come with each call; a change of certificate
// or environment needs no new client.
const Provider<std::shared_ptr<VerifactuClient>>
    verifactuClientProvider("verifactuClientProvider",
                            [](Ref &) -> std::shared_ptr<VerifactuClient> {
                                return std::make_shared<VerifactuSoapClient>();
                            });

} // namespace station
