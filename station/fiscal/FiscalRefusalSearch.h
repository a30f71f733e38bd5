#pragma once

// What the resend sends next when the agency refuses a request of several records as a whole (a
// Fault or an error page), and what each answer then tells of the records. The oldest record
// goes alone first. Refused alone, it is set apart, and the next send carries the others without
// it: if that one meets the same refusal, the refusal is every request's own (a certificate of
// another tax id), the record goes back among the others, and that refusal is not searched
// again: one request more than sending the whole request again each time. If it is taken, the
// record goes alone once more, and refused again it waits for the merchant: a refusal that only
// passed (an error page while the agency was down) does not keep a clean sale apart. Taken alone,
// the oldest says that the refused record is among the rest: the rest is halved and the older
// half sent, each half taken registered on the way, until the record refused has gone alone. With
// n records in the refused request, the others are registered within 3 + ceil(log2(n - 1)) sends
// after it (13 for the 1,000 of a full request), within two when the oldest is the one refused;
// the record refused goes alone once more after them. What is found is kept in the record store,
// so that a restart goes on where it stopped.

#include "station/fiscal/AeatSubmitResult.h"
#include "station/fiscal/FiscalRecord.h"
#include "station/fiscal/FiscalRecordStore.h"
#include "station/fiscal/FiscalSettings.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <QString>

namespace station {

class FiscalRefusalSearch
{
public:
    FiscalRefusalSearch(std::int64_t userId, QString context);

    // The records the next request carries: a record refused alone going alone once more, else
    // the next step of the search under way, else those the window gives.
    std::vector<FiscalRecord> nextRequest(FiscalRecordStore &store,
                                          const std::function<std::vector<FiscalRecord>()> &window);
    // What the answer to the request of these records (as it was sent) tells: each record's
    // outcome to store. Keeps what it finds in the store; to be stored in one transaction with
    // the outcomes.
    std::vector<std::pair<QString, AeatSubmitResult>> digest(FiscalRecordStore &store,
                                                             const std::vector<FiscalRecord> &sent,
                                                             const AeatSubmitResult &result);
    // The search goes on with another request now, as far as the agency's wait allows.
    bool sendsAgain() const { return m_sendsAgain; }

private:
    enum class Kind { window, step, recheck };

    std::vector<std::pair<QString, AeatSubmitResult>>
    digestWindow(FiscalRecordStore &store, const std::vector<FiscalRecord> &sent,
                 const AeatSubmitResult &result,
                 std::vector<std::pair<QString, AeatSubmitResult>> outcomes);
    std::vector<std::pair<QString, AeatSubmitResult>>
    digestStep(FiscalRecordStore &store, const std::vector<FiscalRecord> &sent,
               const AeatSubmitResult &result,
               std::vector<std::pair<QString, AeatSubmitResult>> outcomes);
    std::vector<std::pair<QString, AeatSubmitResult>>
    digestRecheck(FiscalRecordStore &store, const FiscalRecord &record,
                  const AeatSubmitResult &result,
                  std::vector<std::pair<QString, AeatSubmitResult>> outcomes);
    void endSearch();

    std::int64_t m_userId;
    QString m_context;
    FiscalRefusalSearchState m_state;
    // What the last request was, and for a step the records it looked among.
    Kind m_kind = Kind::window;
    std::vector<FiscalRecord> m_candidates;
    bool m_sendsAgain = false;
};

// The settings a send goes out with and the certificate it carries, as one text: a record set
// apart under one goes back among the others under any other.
QString fiscalSendContext(const FiscalSettings &settings);

} // namespace station
