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
    return QString::number(refusal.status) + QLatin1Char(' ') + refusal.reason;
}

// The agency took the request and answered for its registrations, whatever it said of each.
bool answeredRegistrations(const AeatSubmitResult &result)
{
    return result.responded && !result.refusal &&
           (result.estadoEnvio || result.estadoRegistro || !result.lines.empty());
}

std::vector<std::pair<QString, AeatSubmitResult>>
outcomesAs(const std::vector<FiscalRecord> &records, const AeatSubmitResult &result)
{
    std::vector<std::pair<QString, AeatSubmitResult>> outcomes;
    for (const FiscalRecord &record : records)
        outcomes.emplace_back(record.id, result);
    return outcomes;
}

} // namespace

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
    m_candidates.clear();
    m_sendsAgain = false;
    if (m_state.fromRecord && m_state.toRecord) {
        m_candidates =
            store.fiscalSearchCandidates(m_userId, *m_state.fromRecord, *m_state.toRecord);
        if (!m_candidates.empty()) {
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
    std::vector<std::pair<QString, AeatSubmitResult>> outcomes;
    for (const FiscalRecord &record : sent)
        outcomes.emplace_back(
            record.id, aeatResultForInvoice(result, record.numSerieFactura.value_or(QString())));
    m_sendsAgain = false;
    if (sent.empty())
        return outcomes;
    const FiscalRefusalSearchState before = m_state;
    outcomes = m_candidates.empty() ? digestWindow(store, sent, result, std::move(outcomes))
                                    : digestStep(store, sent, result, std::move(outcomes));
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
    if (answeredRegistrations(result)) {
        // Taken without the records set apart: their refusals were their own.
        store.confirmSetApart(m_userId);
        m_state.commonRefusal.reset();
        return outcomes;
    }
    if (!result.refusal)
        return outcomes;
    const QString key = refusalKey(*result.refusal);
    // A record refused alone whose refusal the request without it meets as well was refused
    // for what every request carries: it goes back among the others.
    QStringList released;
    for (const FiscalSetApart &mark : store.unconfirmedSetApart(m_userId))
        if (mark.refusal == key)
            released.push_back(mark.recordId);
    if (!released.isEmpty()) {
        store.releaseSetApart(released);
        m_state.commonRefusal = key;
        qCWarning(lcFiscal).noquote() << "the agency refuses every fiscal request alike, records"
                                      << released.join(QLatin1Char(' '))
                                      << "go back among the others:" << result.refusal->reason;
    }
    store.confirmSetApart(m_userId);
    if (m_state.commonRefusal == key) {
        // Every record waits for the merchant, as the request's note says.
        for (const QString &id : released)
            outcomes.emplace_back(id, result);
        return outcomes;
    }
    m_state.commonRefusal.reset();
    if (sent.size() == 1)
        return outcomes;
    m_state.fromRecord = sent.front().id;
    m_state.toRecord = sent.back().id;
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
        // The refused one is among the candidates after these; a refusal that every request
        // meets would not have let these through.
        m_state.commonRefusal.reset();
        m_state.oldestAlone = false;
        const auto last =
            std::find_if(m_candidates.begin(), m_candidates.end(),
                         [&](const FiscalRecord &r) { return r.id == sent.back().id; });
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
        m_state.toRecord = sent.back().id;
        m_sendsAgain = true;
        return outcomesAs(sent, aeatWaitingInRefusedRequest(result));
    }
    // Refused alone. Found by halving, after others of the request were taken, the refusal is
    // the record's own; found first, the next send, without it, tells.
    const FiscalRecord &record = sent.front();
    const bool confirmed = !m_state.oldestAlone;
    store.setFiscalRecordApart(record.id, m_userId, refusalKey(*result.refusal), confirmed,
                               m_context);
    endSearch();
    qCWarning(lcFiscal).noquote() << "fiscal record " + record.id +
                                         " refused alone by the agency, set apart: " +
                                         result.refusal->reason;
    return outcomesAs(sent, aeatRefusedAlone(result));
}

} // namespace station
