#include "station/fiscal/AeatSubmitResult.h"

#include "station/core/Errors.h"

#include <QRegularExpression>

namespace station {

namespace {

constexpr qsizetype kRawBodyLimit = 4000;
constexpr qsizetype kStatusBodyLimit = 400;
constexpr qsizetype kExceptionTextLimit = 240;

} // namespace

QString fiscalCertificateProblemName(FiscalCertificateProblem problem)
{
    return problem == FiscalCertificateProblem::refused ? QStringLiteral("certificateRefused")
                                                        : QStringLiteral("certificateUnreadable");
}

std::optional<FiscalCertificateProblem> fiscalCertificateProblemFromName(const QString &name)
{
    if (name == QLatin1String("certificateRefused"))
        return FiscalCertificateProblem::refused;
    if (name == QLatin1String("certificateUnreadable"))
        return FiscalCertificateProblem::unreadable;
    return std::nullopt;
}

AeatSubmitResult AeatSubmitResult::failure(const QString &message,
                                           std::optional<FiscalCertificateProblem> problem)
{
    AeatSubmitResult result;
    result.message = message;
    result.certificateProblem = problem;
    return result;
}

AeatSubmitResult AeatSubmitResult::httpStatus(int status, const QString &body)
{
    AeatSubmitResult result;
    result.message = QStringLiteral("HTTP ") + QString::number(status);
    result.rawBody = body.left(kStatusBodyLimit);
    return result;
}

std::optional<QString> extractXmlTagText(const QString &body, const QString &tag)
{
    const QString name = QRegularExpression::escape(tag);
    const QRegularExpression pattern(
        QStringLiteral("<(?:[A-Za-z0-9]+:)?") + name +
            QStringLiteral("(?:>|\\s[^>]*>)([^<]*)</(?:[A-Za-z0-9]+:)?") + name +
            QStringLiteral(">"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(body);
    if (!match.hasMatch())
        return std::nullopt;
    const QString content = match.captured(1).trimmed();
    if (content.isEmpty())
        return std::nullopt;
    return content;
}

AeatSubmitResult parseAeatResponse(const QString &body)
{
    AeatSubmitResult result;
    result.responded = true;
    result.rawBody = truncateRawBody(body);
    if (body.trimmed().isEmpty() ||
        (!body.contains(QLatin1String("RespuestaRegFactuSistemaFacturacion")) &&
         !body.contains(QLatin1String("EstadoEnvio")) &&
         !body.contains(QLatin1String("EstadoRegistro")))) {
        result.message = QString::fromUtf8(kAeatNoResultMessage);
        return result;
    }
    result.csv = extractXmlTagText(body, QStringLiteral("CSV"));
    result.estadoEnvio = extractXmlTagText(body, QStringLiteral("EstadoEnvio"));
    result.estadoRegistro = extractXmlTagText(body, QStringLiteral("EstadoRegistro"));
    if (!result.estadoRegistro)
        result.estadoRegistro = result.estadoEnvio;
    result.errorCode = extractXmlTagText(body, QStringLiteral("CodigoErrorRegistro"));
    result.message = extractXmlTagText(body, QStringLiteral("DescripcionErrorRegistro"));
    if (!result.message)
        result.message = extractXmlTagText(body, QStringLiteral("DescripcionError"));
    result.estadoRegistroDuplicado =
        extractXmlTagText(body, QStringLiteral("EstadoRegistroDuplicado"));
    const QRegularExpression linePattern(
        QStringLiteral("<(?:[A-Za-z0-9]+:)?RespuestaLinea(?:>|\\s[^>]*>)(.*?)</"
                       "(?:[A-Za-z0-9]+:)?RespuestaLinea>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    for (QRegularExpressionMatchIterator it = linePattern.globalMatch(body); it.hasNext();) {
        const QString line = it.next().captured(1);
        AeatAnswerLine entry;
        entry.numSerieFactura = extractXmlTagText(line, QStringLiteral("NumSerieFactura"));
        entry.estadoRegistro = extractXmlTagText(line, QStringLiteral("EstadoRegistro"));
        entry.errorCode = extractXmlTagText(line, QStringLiteral("CodigoErrorRegistro"));
        entry.message = extractXmlTagText(line, QStringLiteral("DescripcionErrorRegistro"));
        entry.estadoRegistroDuplicado =
            extractXmlTagText(line, QStringLiteral("EstadoRegistroDuplicado"));
        result.lines.push_back(std::move(entry));
    }
    if (const std::optional<QString> wait =
            extractXmlTagText(body, QStringLiteral("TiempoEsperaEnvio"))) {
        bool ok = false;
        const qlonglong seconds = wait->toLongLong(&ok);
        if (ok && seconds > 0)
            result.tiempoEsperaEnvio = seconds;
    }
    return result;
}

AeatSubmitResult aeatResultForInvoice(const AeatSubmitResult &answer,
                                      const QString &numSerieFactura)
{
    if (!answer.responded || answer.lines.empty())
        return answer;
    AeatSubmitResult result;
    result.responded = true;
    result.rawBody = answer.rawBody;
    result.tiempoEsperaEnvio = answer.tiempoEsperaEnvio;
    for (const AeatAnswerLine &line : answer.lines) {
        if (line.numSerieFactura != numSerieFactura)
            continue;
        result.csv = answer.csv;
        result.estadoEnvio = answer.estadoEnvio;
        result.estadoRegistro = line.estadoRegistro ? line.estadoRegistro : answer.estadoEnvio;
        result.errorCode = line.errorCode;
        result.message = line.message;
        result.estadoRegistroDuplicado = line.estadoRegistroDuplicado;
        return result;
    }
    // The request's CSV and state belong to the registrations the agency answered, not to one
    // it left out.
    result.message = QString::fromUtf8(kAeatNoResultMessage);
    return result;
}

QString normalizeEstado(const std::optional<QString> &estado)
{
    QString text = estado.value_or(QString());
    text.remove(QLatin1Char(' '));
    return text.toLower();
}

bool aeatAccepted(const AeatSubmitResult &result)
{
    return result.responded &&
           normalizeEstado(result.estadoRegistro) == QLatin1String("correcto") && result.csv &&
           !result.csv->trimmed().isEmpty();
}

bool aeatAcceptedWithErrors(const AeatSubmitResult &result)
{
    return result.responded &&
           normalizeEstado(result.estadoRegistro) == QLatin1String("aceptadoconerrores");
}

bool aeatRejected(const AeatSubmitResult &result)
{
    return result.responded &&
           normalizeEstado(result.estadoRegistro) == QLatin1String("incorrecto");
}

QString exceptionText(const std::exception &error)
{
    return exceptionText(QString::fromStdString(errorText(error)));
}

QString exceptionText(const QString &text)
{
    return text.left(kExceptionTextLimit);
}

QString truncateRawBody(const QString &body)
{
    return body.left(kRawBodyLimit);
}

} // namespace station
