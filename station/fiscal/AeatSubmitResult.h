#pragma once

// The outcome of one send of a registration to the tax agency, and the reading of the agency's
// answer into it.

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include <QString>

namespace station {

inline constexpr const char *kAeatNoResultMessage = "税局未返回登记结果（请检查电子证书或环境）";
// CodigoErrorRegistro of a registration whose invoice id the agency holds already.
inline constexpr const char *kAeatDuplicateCode = "3000";
inline constexpr const char *kFiscalRefusedMessage = "缺少开票方或软件方税号，无法向税局发送";

// Why a send failed that no resend can heal until the merchant acts: the agency refused the
// station's client certificate or its files cannot be used, the network's proxy refused the way
// to the agency, or the agency refused the request itself with its reason. Every send fails
// alike until it is put right; the record's note says what and where. recordRefused: the agency
// refused this record alone, and it is set apart from the others' sends until it is put right.
// Stored by value name beside the record.
enum class FiscalSendProblem {
    certificateRefused,
    certificateUnreadable,
    proxyRefused,
    requestRefused,
    recordRefused
};

QString fiscalSendProblemName(FiscalSendProblem problem);
std::optional<FiscalSendProblem> fiscalSendProblemFromName(const QString &name);

// The agency's answer for one registration of a request (RespuestaLinea).
struct AeatAnswerLine
{
    std::optional<QString> numSerieFactura;
    std::optional<QString> estadoRegistro;
    std::optional<QString> errorCode;
    std::optional<QString> message;
    std::optional<QString> estadoRegistroDuplicado;

    bool operator==(const AeatAnswerLine &) const = default;
};

// A request the agency answered without any registration result, with a Fault or an error page:
// what the page says, and the HTTP status it came with (0 for a 2xx answer).
struct AeatRequestRefusal
{
    int status = 0;
    QString reason;

    bool operator==(const AeatRequestRefusal &) const = default;
};

struct AeatSubmitResult
{
    // The agency answered with a 2xx status and its body was read.
    bool responded = false;
    std::optional<QString> csv;
    std::optional<QString> estadoEnvio;
    // EstadoRegistro, else EstadoEnvio.
    std::optional<QString> estadoRegistro;
    std::optional<QString> errorCode;
    // DescripcionErrorRegistro, else DescripcionError; the failure text in the other forms.
    std::optional<QString> message;
    std::optional<QString> rawBody;
    // The state of the earlier registration of the same record when the agency calls this one
    // a duplicate (Correcta, AceptadaConErrores, Anulada).
    std::optional<QString> estadoRegistroDuplicado;
    // Seconds the agency asks the sender to wait before its next automatic send.
    std::optional<std::int64_t> tiempoEsperaEnvio;
    // One entry per RespuestaLinea of the answer, in its order.
    std::vector<AeatAnswerLine> lines;
    // The send failed in a way that waiting does not heal, as message says.
    std::optional<FiscalSendProblem> sendProblem;
    // Set when the agency refused the request as a whole, whatever the records it carried.
    std::optional<AeatRequestRefusal> refusal;

    bool operator==(const AeatSubmitResult &) const = default;

    // A send that failed before an answer was read, or was refused.
    static AeatSubmitResult failure(const QString &message,
                                    std::optional<FiscalSendProblem> problem = {});
    // A non-2xx answer: "HTTP 500" and the body's first 400 characters; the agency's reason
    // beside the status when the body gives one.
    static AeatSubmitResult httpStatus(int status, const QString &body);
};

// What the agency says in an answer that carries no registration result: the fault string of a
// SOAP Fault, or the text of an HTML error page, as plain text (tags gone, entities decoded,
// blanks run together). refused: a Fault of the sender's side (faultcode Client), which a resend
// of the same request never heals.
struct AeatAnswerReason
{
    QString text;
    bool refused = false;
};
std::optional<AeatAnswerReason> aeatAnswerReason(const QString &body);

// The answer form of a 2xx body.
AeatSubmitResult parseAeatResponse(const QString &body);
// The trimmed text of the first element with that name (any namespace prefix, any letter case)
// that holds text only; none when there is none or it is blank. Entities stay as they are.
std::optional<QString> extractXmlTagText(const QString &body, const QString &tag);
// Blanks removed, lower case: "Aceptado Con Errores" gives "aceptadoconerrores".
QString normalizeEstado(const std::optional<QString> &estado);

// The outcome of one registration of the request: the answer's own line for that invoice number.
// An answer without lines (or no answer) stands for every registration alike; an answer whose
// lines leave the invoice out gives it no result, and none of the request's CSV or state.
AeatSubmitResult aeatResultForInvoice(const AeatSubmitResult &answer,
                                      const QString &numSerieFactura);
// The outcome of a record that went in a request the agency refused as a whole while the
// records of that request are sent apart to tell them apart: its registration waits, nothing
// about it is to be put right.
AeatSubmitResult aeatWaitingInRefusedRequest(const AeatSubmitResult &refused);
// The outcome of a record the agency refused on its own: the agency's reason, which the merchant
// must put right (recordRefused).
AeatSubmitResult aeatRefusedAlone(const AeatSubmitResult &refused);

bool aeatAccepted(const AeatSubmitResult &result);
bool aeatAcceptedWithErrors(const AeatSubmitResult &result);
bool aeatRejected(const AeatSubmitResult &result);

// The failure's text form, at most 240 characters.
QString exceptionText(const std::exception &error);
QString exceptionText(const QString &text);
// At most 4,000 characters.
QString truncateRawBody(const QString &body);

} // namespace station
