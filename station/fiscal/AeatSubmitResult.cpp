/*
 * Reads the tax agency's answers into results and derives from them what is noted for one sale.
 * parseAeatResponse takes the fields of a body that holds a result; other bodies, and those of
 * HTTP errors, go to aeatAnswerReason, which looks for a SOAP fault and then for an HTML page.
 * aeatResultForInvoice narrows a parsed answer to one invoice, and the state tests then read the
 * outcome. The two functions that reword a refusal depend on the refusal recorded while the result
 * was built and return their input unchanged without it.
 */
#include "station/fiscal/AeatSubmitResult.h"

#include "station/core/Errors.h"

#include <QRegularExpression>

namespace station {

namespace {

// These limits count UTF-16 units, as QString does, not bytes.
constexpr qsizetype kRawBodyLimit = 4000;
constexpr qsizetype kStatusBodyLimit = 400;
constexpr qsizetype kExceptionTextLimit = 240;
// An error page is a few lines; a page that is not one is not shown whole.
constexpr qsizetype kReasonLimit = 1000;

// The named entities of HTML that Spanish text uses, beside XML's own five.
const std::pair<const char *, char16_t> kEntities[] = {
    {"amp", u'&'},    {"lt", u'<'},     {"gt", u'>'},     {"quot", u'"'},   {"apos", u'\''},
    {"nbsp", u' '},   {"aacute", u'á'}, {"eacute", u'é'}, {"iacute", u'í'}, {"oacute", u'ó'},
    {"uacute", u'ú'}, {"Aacute", u'Á'}, {"Eacute", u'É'}, {"Iacute", u'Í'}, {"Oacute", u'Ó'},
    {"Uacute", u'Ú'}, {"ntilde", u'ñ'}, {"Ntilde", u'Ñ'}, {"uuml", u'ü'},   {"Uuml", u'Ü'},
    {"iexcl", u'¡'},  {"iquest", u'¿'}, {"ordf", u'ª'},   {"ordm", u'º'},   {"laquo", u'«'},
    {"raquo", u'»'},  {"ccedil", u'ç'}, {"Ccedil", u'Ç'}, {"agrave", u'à'}, {"egrave", u'è'},
    {"ograve", u'ò'}, {"euro", u'€'},   {"copy", u'©'},   {"middot", u'·'},
};

// Works in one pass and never rescans its output, so "&amp;lt;" becomes "&lt;" and not "<".
QString decodeEntities(const QString &text)
{
    // The digit limits keep each number well inside what toUInt can hold; values beyond Unicode
    // are sorted out below.
    static const QRegularExpression entity(
        QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9A-Fa-f]{1,6}|[A-Za-z]+);"));
    QString out;
    qsizetype from = 0;
    for (QRegularExpressionMatchIterator it = entity.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(from, m.capturedStart() - from);
        from = m.capturedEnd();
        const QString name = m.captured(1);
        std::optional<char32_t> code;
        // Hexadecimal must be tested first, since its prefix also starts with "#".
        if (name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive)) {
            bool ok = false;
            const uint value = name.mid(2).toUInt(&ok, 16);
            if (ok)
                code = static_cast<char32_t>(value);
        } else if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const uint value = name.mid(1).toUInt(&ok, 10);
            if (ok)
                code = static_cast<char32_t>(value);
        } else {
            // The comparison minds case because "Aacute" and "aacute" are different letters. An
            // unknown name leaves code empty and is copied as written.
            for (const auto &[entityName, c] : kEntities)
                if (name == QLatin1String(entityName))
                    code = c;
        }
        // A character no text may hold stays as it was written.
        if (code && *code != 0 && *code <= 0x10FFFF && (*code < 0xD800 || *code > 0xDFFF))
            out += QString::fromUcs4(&*code, 1);
        else
            out += m.captured(0);
    }
    // Copies what follows the last entity, or the whole text when there was none.
    out += text.mid(from);
    return out;
}

// Markup gone, entities decoded, every run of white space one blank, cut to the limit.
QString plainText(const QString &markup)
{
    // A tag becomes a blank rather than nothing, so "a<br>b" reads "a b" and the words do not run
    // together.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString text = markup;
    text.replace(tag, QStringLiteral(" "));
    // Decoding comes after the tags are gone, so an encoded "&lt;" is kept as text instead of
    // being taken for markup. Blanks that come out of entities are collapsed with the rest.
    text = decodeEntities(text).simplified();
    // One place is kept for the ellipsis: 999 units and the mark make exactly 1000.
    if (text.size() > kReasonLimit)
        text = text.left(kReasonLimit - 1) + QChar(u'…');
    return text;
}

// Gives the content up to the first closing tag of that name. A missing element and an empty one
// both come back empty. The name goes into the pattern unescaped, so it must be a plain word.
QString elementInner(const QString &body, const char *name)
{
    const QRegularExpression element(
        QStringLiteral("<%1(?:\\s[^>]*)?>(.*?)</%1\\s*>").arg(QLatin1String(name)),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = element.match(body);
    return m.hasMatch() ? m.captured(1) : QString();
}

std::optional<AeatAnswerReason> htmlPageReason(const QString &body)
{
    static const QRegularExpression html(QStringLiteral("<html[\\s>]"),
                                         QRegularExpression::CaseInsensitiveOption);
    if (!body.contains(html))
        return std::nullopt;
    // The text of scripts and styles lies between tags, so stripping tags alone would show it;
    // these elements go out whole beforehand. The back-reference makes the closing tag match the
    // one that opened.
    static const QRegularExpression hidden(
        QStringLiteral("<!--.*?-->|<(script|style|head)(?:\\s[^>]*)?>.*?</\\1\\s*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // A page without a body element, or with an empty one, is read whole.
    QString page = elementInner(body, "body");
    if (page.isEmpty())
        page = body;
    QString text = plainText(QString(page).remove(hidden));
    // Searched in the full body, because the title normally sits in the head, which the step above
    // leaves out.
    if (text.isEmpty())
        text = plainText(elementInner(body, "title"));
    if (text.isEmpty())
        return std::nullopt;
    // A page does not tell whose side the error is on, so it never counts as a refusal.
    return AeatAnswerReason{text, false};
}

// The reason written beside the failure, and the remedy when the agency refused the request.
QString reasonNote(const AeatAnswerReason &reason)
{
    if (reason.refused)
        return QStringLiteral("税局拒绝了这份请求：") + reason.text +
               QStringLiteral("；重发不会成功，须按税局的说明改正");
    return QStringLiteral("税局的说明：") + reason.text;
}

} // namespace

std::optional<AeatAnswerReason> aeatAnswerReason(const QString &body)
{
    // The character after the name matters: case is ignored, so without it "<faultcode>" alone
    // would pass for a Fault element.
    static const QRegularExpression fault(QStringLiteral("<(?:[A-Za-z0-9]+:)?Fault[\\s>]"),
                                          QRegularExpression::CaseInsensitiveOption);
    // A fault settles the matter: when it has no usable text the answer is none, and the HTML
    // reading is not tried.
    if (body.contains(fault)) {
        const std::optional<QString> text = extractXmlTagText(body, QStringLiteral("faultstring"));
        if (!text)
            return std::nullopt;
        // The fault code names whose side the fault is on; Client (or a Client.sub-code) is
        // the request itself, which the same request sent again cannot mend.
        QString code = extractXmlTagText(body, QStringLiteral("faultcode")).value_or(QString());
        // Drops the namespace prefix: "soap:Client.Auth" becomes "Client.Auth". Without a colon
        // lastIndexOf gives -1, and the code is kept whole.
        code = code.mid(code.lastIndexOf(QLatin1Char(':')) + 1);
        const bool refused = code.compare(QLatin1String("Client"), Qt::CaseInsensitive) == 0 ||
                             code.startsWith(QLatin1String("Client."), Qt::CaseInsensitive);
        const QString plain = plainText(*text);
        // Tested again because a text made of nothing but encoded blanks passes the first check
        // and is empty once decoded.
        if (plain.isEmpty())
            return std::nullopt;
        return AeatAnswerReason{plain, refused};
    }
    return htmlPageReason(body);
}

QString fiscalSendProblemName(FiscalSendProblem problem)
{
    switch (problem) {
    case FiscalSendProblem::certificateRefused:
        return QStringLiteral("certificateRefused");
    case FiscalSendProblem::certificateUnreadable:
        return QStringLiteral("certificateUnreadable");
    case FiscalSendProblem::proxyRefused:
        return QStringLiteral("proxyRefused");
    case FiscalSendProblem::requestRefused:
        return QStringLiteral("requestRefused");
    case FiscalSendProblem::recordRefused:
        return QStringLiteral("recordRefused");
    }
    return QStringLiteral("certificateRefused");
}

std::optional<FiscalSendProblem> fiscalSendProblemFromName(const QString &name)
{
    // Compares against fiscalSendProblemName, so the spellings live in one place. A new enumerator
    // must be added to this list as well, or its name reads back as none.
    for (FiscalSendProblem problem :
         {FiscalSendProblem::certificateRefused, FiscalSendProblem::certificateUnreadable,
          FiscalSendProblem::proxyRefused, FiscalSendProblem::requestRefused,
          FiscalSendProblem::recordRefused}) {
        if (name == fiscalSendProblemName(problem))
            return problem;
    }
    return std::nullopt;
}

AeatSubmitResult AeatSubmitResult::failure(const QString &message,
                                           std::optional<FiscalSendProblem> problem)
{
    AeatSubmitResult result;
    result.message = message;
    result.sendProblem = problem;
    return result;
}

AeatSubmitResult AeatSubmitResult::httpStatus(int status, const QString &body)
{
    AeatSubmitResult result;
    result.message = QStringLiteral("HTTP ") + QString::number(status);
    if (const std::optional<AeatAnswerReason> reason = aeatAnswerReason(body)) {
        *result.message += QLatin1Char(' ') + reasonNote(*reason);
        if (reason->refused)
            result.sendProblem = FiscalSendProblem::requestRefused;
        // Filled for any reason found, also one that does not blame the request; sendProblem is
        // what tells the two apart.
        result.refusal = AeatRequestRefusal{status, reason->text};
    }
    // An error body is kept to 400 units, against the 4000 parseAeatResponse keeps.
    result.rawBody = body.left(kStatusBodyLimit);
    return result;
}

// Takes the first element of that name whose content holds no child elements, with any prefix and
// in any case. If that one is blank the result is none and later ones are not tried. Entities in
// the content stay encoded.
std::optional<QString> extractXmlTagText(const QString &body, const QString &tag)
{
    const QString name = QRegularExpression::escape(tag);
    // The name must be followed by ">" or white space, so a search for EstadoRegistro does not
    // stop at EstadoRegistroDuplicado.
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
    // A body with none of these names carries no result, so it gets the fixed message, followed by
    // the agency's reason if one can be read.
    if (body.trimmed().isEmpty() ||
        (!body.contains(QLatin1String("RespuestaRegFactuSistemaFacturacion")) &&
         !body.contains(QLatin1String("EstadoEnvio")) &&
         !body.contains(QLatin1String("EstadoRegistro")))) {
        result.message = QString::fromUtf8(kAeatNoResultMessage);
        if (const std::optional<AeatAnswerReason> reason = aeatAnswerReason(body)) {
            *result.message += QStringLiteral("；") + reasonNote(*reason);
            if (reason->refused)
                result.sendProblem = FiscalSendProblem::requestRefused;
            // Status 0 marks a refusal that has no HTTP status to show; refusalHead then writes
            // nothing.
            result.refusal = AeatRequestRefusal{0, reason->text};
        }
        return result;
    }
    // These searches cover the whole body, so with several lines the fields of a registration come
    // from the first line that has them.
    result.csv = extractXmlTagText(body, QStringLiteral("CSV"));
    result.estadoEnvio = extractXmlTagText(body, QStringLiteral("EstadoEnvio"));
    result.estadoRegistro = extractXmlTagText(body, QStringLiteral("EstadoRegistro"));
    // The state tests look at estadoRegistro, so an answer that gives just a state for the whole
    // request must supply it here.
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
    // Each line is searched on its own, which keeps the error of one invoice from being read as
    // another's.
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
        // "60" gives 60; zero, a negative number or a text that is no number leaves the wait
        // unset.
        if (ok && seconds > 0)
            result.tiempoEsperaEnvio = seconds;
    }
    return result;
}

AeatSubmitResult aeatResultForInvoice(const AeatSubmitResult &answer,
                                      const QString &numSerieFactura)
{
    // Without lines there is nothing to pick from, and the whole answer stands for the invoice.
    if (!answer.responded || answer.lines.empty())
        return answer;
    // Built afresh rather than copied, because the answer's own fields may come from another
    // invoice's line. The raw body and the wait concern the whole request and are carried over
    // even when no line matches.
    AeatSubmitResult result;
    result.responded = true;
    result.rawBody = answer.rawBody;
    result.tiempoEsperaEnvio = answer.tiempoEsperaEnvio;
    for (const AeatAnswerLine &line : answer.lines) {
        // A line without a number never equals the one sought; of several that match, the first
        // wins.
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

namespace {

// The status an error page came with leads the note, as it leads every note of an answer that
// was not a 2xx one.
QString refusalHead(const AeatRequestRefusal &refusal)
{
    return refusal.status != 0 ? QStringLiteral("HTTP %1 ").arg(refusal.status) : QString();
}

} // namespace

// For a sale sent in a refused batch: the note says it waits to be sent separately, and the
// problem is cleared because the refusal was of the batch. The copy keeps its refusal, and the
// message is built from that, so a later rewording does not pile onto this one.
AeatSubmitResult aeatWaitingInRefusedRequest(const AeatSubmitResult &refused)
{
    if (!refused.refusal)
        return refused;
    AeatSubmitResult result = refused;
    result.message = refusalHead(*refused.refusal) +
                     QStringLiteral("税局登记暂未送达，系统会分开重发（同批请求被税局拒收：") +
                     refused.refusal->reason + QStringLiteral("）");
    result.sendProblem.reset();
    return result;
}

AeatSubmitResult aeatRefusedAlone(const AeatSubmitResult &refused)
{
    if (!refused.refusal)
        return refused;
    AeatSubmitResult result = refused;
    result.message = refusalHead(*refused.refusal) + QStringLiteral("税局拒收了这笔销售的登记：") +
                     refused.refusal->reason;
    // Replaces whatever problem the result had, so a refused request now reads as a refused
    // record.
    result.sendProblem = FiscalSendProblem::recordRefused;
    return result;
}

QString normalizeEstado(const std::optional<QString> &estado)
{
    // "Aceptado Con Errores" becomes "aceptadoconerrores"; a missing state becomes an empty text,
    // which matches none of the states below.
    QString text = estado.value_or(QString());
    text.remove(QLatin1Char(' '));
    return text.toLower();
}

// A correct state needs a CSV that is not blank. Without one the result is neither accepted nor
// rejected, so callers must not take "not accepted" for a rejection.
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
