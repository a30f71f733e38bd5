/*
 * Finds which record makes the agency refuse a whole request, by sending smaller groups and
 * comparing the refusals. A caller alternates nextRequest, which picks the records to send, with
 * digest, which turns the answer into record outcomes and moves the search on, relying on the kind
 * and candidates nextRequest left in the object. A refused window opens a search, a record refused
 * alone becomes a suspect, and the next window's answer frees it or has it sent alone once more.
 * Progress is kept in the FiscalRecordStore and read again for each request.
 */
#include "station/fiscal/FiscalRefusalSearch.h"

#include "station/fiscal/FiscalLogging.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>
#include <QStringList>

#include <algorithm>

namespace station {

namespace {

// One text per refusal: two requests met the same one when the agency said the same with the
// same status.
QString refusalKey(const AeatRequestRefusal &refusal)
{
    // Status 400 with reason "X" gives "400 X". The text is stored with a record set apart and
    // compared for equality later, so a change of its form would stop stored refusals from
    // matching new ones.
    return QString::number(refusal.status) + QLatin1Char(' ') + refusal.reason;
}

// The agency took the request and answered for its registrations, whatever it said of each.
bool answeredRegistrations(const AeatSubmitResult &result)
{
    // An answer and a refusal exclude each other here, but both can be missing, as when nothing
    // responded; the digest methods then leave the search as it is.
    return result.responded && !result.refusal &&
           (result.estadoEnvio || result.estadoRegistro || !result.lines.empty());
}

// Gives every record the same result, for answers that concern the request as a whole and not
// single invoices.
std::vector<std::pair<QString, AeatSubmitResult>>
outcomesAs(const std::vector<FiscalRecord> &records, const AeatSubmitResult &result)
{
    std::vector<std::pair<QString, AeatSubmitResult>> outcomes;
    for (const FiscalRecord &record : records)
        outcomes.emplace_back(record.id, result);
    return outcomes;
}

} // namespace

// Digest of the settings under which refusals are comparable, as hex text. Adding, removing or
// reordering a field changes it for everyone, which drops the stored search and puts records set
// apart back among the others.
QString fiscalSendContext(const FiscalSettings &settings)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QStringList fields = {fiscalCountryName(settings.country),
                                settings.enabled ? QStringLiteral("1") : QStringLiteral("0"),
                                settings.verifactuEnabled ? QStringLiteral("1")
                                                          : QStringLiteral("0"),
                                verifactuEnvironmentName(settings.environment),
                                settings.legalName,
                                settings.taxId,
                                settings.address,
                                settings.series,
                                settings.producerName,
                                settings.producerTaxId,
                                settings.certPemPath.trimmed(),
                                settings.keyPemPath.trimmed()};
    for (const QString &field : fields) {
        hash.addData(field.toUtf8());
        // The separator keeps neighbouring fields apart: "ab" and "c" would otherwise hash the
        // same as "a" and "bc".
        hash.addData(QByteArrayView("\x1f", 1));
    }
    // A certificate replaced under the same path is a change too. The key is not read here:
    // it goes with its certificate.
    QFile certificate(settings.certPemPath.trimmed());
    if (!settings.certPemPath.trimmed().isEmpty() && certificate.open(QIODevice::ReadOnly))
        hash.addData(certificate.readAll());
    else
        hash.addData(QByteArrayView("-"));
    return QString::fromLatin1(hash.result().toHex());
}

FiscalRefusalSearch::FiscalRefusalSearch(std::int64_t userId, QString context)
    : m_userId(userId), m_context(std::move(context))
{
}

// Leaves commonRefusal as it is, since that finding outlives a single search. Only the copy in
// memory changes; the caller sees to it that the store gets it.
void FiscalRefusalSearch::endSearch()
{
    m_state.fromRecord.reset();
    m_state.toRecord.reset();
    m_state.oldestAlone = false;
}

std::vector<FiscalRecord>
FiscalRefusalSearch::nextRequest(FiscalRecordStore &store,
                                 const std::function<std::vector<FiscalRecord>()> &window)
{
    m_state = store.fiscalRefusalSearch(m_userId, m_context);
    m_kind = Kind::window;
    m_candidates.clear();
    m_sendsAgain = false;
    // A recheck comes before a search step or a window, and goes alone so that its answer can
    // concern no other record.
    for (const FiscalSetApart &mark : store.fiscalRecordsOnTrial(m_userId)) {
        if (mark.stage != FiscalSetApartStage::recheck)
            continue;
        const std::optional<FiscalRecord> record = store.fiscalRecordById(mark.recordId);
        if (record && isFiscalRecordPending(record->status) && !record->sendBlock) {
            m_kind = Kind::recheck;
            return {*record};
        }
        // The record was settled or blocked since it was marked, so there is nothing left to try
        // and the mark goes.
        store.releaseSetApart({mark.recordId});
    }
    if (m_state.fromRecord && m_state.toRecord) {
        m_candidates =
            store.fiscalSearchCandidates(m_userId, *m_state.fromRecord, *m_state.toRecord);
        if (!m_candidates.empty()) {
            m_kind = Kind::step;
            // Half is rounded up, so one candidate still gives a request of one: 7 candidates send
            // 4, then 2, then 1 if each is refused.
            const std::size_t count = m_state.oldestAlone ? 1 : (m_candidates.size() + 1) / 2;
            return {m_candidates.begin(),
                    m_candidates.begin() + static_cast<std::ptrdiff_t>(count)};
        }
        // Nothing is left to look among.
        endSearch();
        store.setFiscalRefusalSearch(m_userId, m_state);
    }
    return window();
}

std::vector<std::pair<QString, AeatSubmitResult>>
FiscalRefusalSearch::digest(FiscalRecordStore &store, const std::vector<FiscalRecord> &sent,
                            const AeatSubmitResult &result)
{
    // Starts with each record's own part of the answer; the digest methods replace this list where
    // the request was refused as a whole and the records must wait or be set apart.
    std::vector<std::pair<QString, AeatSubmitResult>> outcomes;
    for (const FiscalRecord &record : sent)
        outcomes.emplace_back(
            record.id, aeatResultForInvoice(result, record.numSerieFactura.value_or(QString())));
    m_sendsAgain = false;
    if (sent.empty())
        return outcomes;
    // Kept for comparison, so that the store is written only when the search moved.
    const FiscalRefusalSearchState before = m_state;
    switch (m_kind) {
    case Kind::window:
        outcomes = digestWindow(store, sent, result, std::move(outcomes));
        break;
    case Kind::step:
        outcomes = digestStep(store, sent, result, std::move(outcomes));
        break;
    case Kind::recheck:
        outcomes = digestRecheck(store, sent.front(), result, std::move(outcomes));
        break;
    }
    if (m_state != before)
        store.setFiscalRefusalSearch(m_userId, m_state);
    return outcomes;
}

// The due records went out together.
std::vector<std::pair<QString, AeatSubmitResult>>
FiscalRefusalSearch::digestWindow(FiscalRecordStore &store, const std::vector<FiscalRecord> &sent,
                                  const AeatSubmitResult &result,
                                  std::vector<std::pair<QString, AeatSubmitResult>> outcomes)
{
    const bool answered = answeredRegistrations(result);
    if (!answered && !result.refusal)
        return outcomes;
    // Empty when the agency answered, so every suspect then goes to recheck: the request without
    // it was taken.
    const std::optional<QString> key =
        result.refusal ? std::optional<QString>(refusalKey(*result.refusal)) : std::nullopt;
    // A record refused alone whose refusal the request without it meets as well was refused for
    // what every request carries: it goes back among the others. One whose refusal the request
    // without it does not meet goes alone once more.
    QStringList released, recheck;
    for (const FiscalSetApart &mark : store.fiscalRecordsOnTrial(m_userId))
        if (mark.stage == FiscalSetApartStage::suspect)
            (key && mark.refusal == *key ? released : recheck).push_back(mark.recordId);
    if (!recheck.isEmpty()) {
        store.setFiscalSetApartStage(recheck, FiscalSetApartStage::recheck);
        m_sendsAgain = true;
    }
    if (answered) {
        m_state.commonRefusal.reset();
        return outcomes;
    }
    if (!released.isEmpty()) {
        store.releaseSetApart(released);
        m_state.commonRefusal = key;
        qCWarning(lcFiscal).noquote() << "the agency refuses every fiscal request alike, records"
                                      << released.join(QLatin1Char(' '))
                                      << "go back among the others:" << result.refusal->reason;
    }
    // The refusal is known to meet every request, so no search starts. The released records were
    // not in this request and need their outcomes added here.
    if (m_state.commonRefusal == key) {
        // Every record waits for the merchant, as the request's note says.
        for (const QString &id : released)
            outcomes.emplace_back(id, result);
        return outcomes;
    }
    m_state.commonRefusal.reset();
    // A single record has no others to be compared with, so it keeps the plain refusal and no
    // search opens.
    if (sent.size() == 1)
        return outcomes;
    m_state.fromRecord = sent.front().id;
    m_state.toRecord = sent.back().id;
    // Trying the oldest alone first settles the case in one request when it is the one refused;
    // otherwise halving begins with the record after it.
    m_state.oldestAlone = true;
    m_sendsAgain = true;
    qCWarning(lcFiscal).noquote()
        << QStringLiteral("fiscal request of %1 records refused as a whole, sent apart next: %2")
               .arg(QString::number(sent.size()), result.refusal->reason);
    return outcomesAs(sent, aeatWaitingInRefusedRequest(result));
}

// A step of the search: the oldest candidate alone, or the older half of the candidates.
std::vector<std::pair<QString, AeatSubmitResult>>
FiscalRefusalSearch::digestStep(FiscalRecordStore &store, const std::vector<FiscalRecord> &sent,
                                const AeatSubmitResult &result,
                                std::vector<std::pair<QString, AeatSubmitResult>> outcomes)
{
    if (answeredRegistrations(result)) {
        // The refused one is among the candidates after these.
        m_state.commonRefusal.reset();
        m_state.oldestAlone = false;
        const auto last =
            std::find_if(m_candidates.begin(), m_candidates.end(),
                         [&](const FiscalRecord &r) { return r.id == sent.back().id; });
        // Nothing follows the records just taken, so the search ends without having found a record
        // to set apart.
        if (last == m_candidates.end() || last + 1 == m_candidates.end()) {
            endSearch();
            return outcomes;
        }
        m_state.fromRecord = (last + 1)->id;
        m_sendsAgain = true;
        return outcomes;
    }
    if (!result.refusal)
        return outcomes;
    if (sent.size() > 1) {
        // The refusal lies within this half, so later candidates leave the search: with r2 to r8
        // left and r2 to r5 refused, r2 to r5 remain.
        m_state.toRecord = sent.back().id;
        m_sendsAgain = true;
        return outcomesAs(sent, aeatWaitingInRefusedRequest(result));
    }
    // Refused alone: the next send, without it, tells whose refusal it is.
    const FiscalRecord &record = sent.front();
    store.setFiscalRecordApart(record.id, m_userId, refusalKey(*result.refusal),
                               FiscalSetApartStage::suspect, m_context);
    // With the range cleared, the next request can be a window again, which is what tests the
    // suspect.
    endSearch();
    qCWarning(lcFiscal).noquote() << "fiscal record " + record.id +
                                         " refused alone by the agency, set apart: " +
                                         result.refusal->reason;
    return outcomesAs(sent, aeatRefusedAlone(result));
}

// A record refused alone, once more alone after a request without it was taken.
std::vector<std::pair<QString, AeatSubmitResult>>
FiscalRefusalSearch::digestRecheck(FiscalRecordStore &store, const FiscalRecord &record,
                                   const AeatSubmitResult &result,
                                   std::vector<std::pair<QString, AeatSubmitResult>> outcomes)
{
    if (answeredRegistrations(result)) {
        store.releaseSetApart({record.id});
        return outcomes;
    }
    // Without a usable answer the mark stays at recheck, so nextRequest picks the same record
    // again.
    if (!result.refusal)
        return outcomes;
    // Any second refusal counts, even one with another text than the first. At this stage the
    // record is no longer on trial, so neither nextRequest nor digestWindow takes it up again.
    store.setFiscalRecordApart(record.id, m_userId, refusalKey(*result.refusal),
                               FiscalSetApartStage::apart, m_context);
    qCWarning(lcFiscal).noquote() << "fiscal record " + record.id +
                                         " refused alone again, waits for the merchant: " +
                                         result.refusal->reason;
    return outcomesAs({record}, aeatRefusedAlone(result));
}

} // namespace station
