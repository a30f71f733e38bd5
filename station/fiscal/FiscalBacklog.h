#pragma once

// How many of the merchant's sales are not registered with the tax agency, and why: what the
// sales screen and the fiscal settings screen tell the merchant beside each ticket's detail.

#include "station/core/Providers.h"
#include "station/fiscal/FiscalRecord.h"
#include "station/fiscal/FiscalSettings.h"

#include <cstdint>
#include <map>
#include <optional>

#include <QString>

namespace station {

// A numbering of the invoices begun anew on this station.
struct FiscalNumberingNotice
{
    // "restore": this database is an older copy of the one that sent later numbers;
    // "duplicate": the agency already held a number this station had just issued.
    QString cause;
    QString tag;
    QString startedAt;
    // The series the agency may hold later numbers of, and the highest this station sent of it
    // and still holds (restore only).
    QString previousSeries;
    std::optional<std::int64_t> lastSentSeq;
    std::optional<std::int64_t> keptSeq;
    bool operator==(const FiscalNumberingNotice &) const = default;
};

struct FiscalBacklog
{
    // Waiting to be sent, and able to go: the retry worker sends them. Those refused on their own
    // are not among them.
    std::int64_t waiting = 0;
    // The newest send note among them ("HTTP 500", ...), when there is one.
    std::optional<QString> lastWaitingNote;
    // Set when that send failed in a way no resend heals until it is put right, as the note says.
    std::optional<FiscalSendProblem> lastWaitingProblem;
    // Refused by the agency on their own and set apart from the others' sends: the merchant
    // must put them right. The newest one's send note.
    std::int64_t refusedAlone = 0;
    std::optional<QString> lastRefusedNote;
    // Records that can never be sent, by why.
    std::map<FiscalSendBlock, std::int64_t> blocked;
    // Refused by the agency: final.
    std::int64_t rejected = 0;
    std::optional<FiscalNumberingNotice> numbering;

    bool operator==(const FiscalBacklog &) const = default;
};

// What the merchant does about a sale the agency refused on its own.
QString fiscalRecordRefusedAdvice();

// One line per kind of sale not registered, saying what the merchant can do; the numbering
// notice last. Empty when every sale is registered. The settings decide whether the waiting
// ones can go as things stand.
QString fiscalBacklogText(const FiscalBacklog &backlog, const FiscalSettings &settings);

// The backlog of the station's merchant, refreshed whenever a record is written or answered;
// empty without a merchant or without the client database.
extern const Provider<FiscalBacklog> fiscalBacklogProvider;

} // namespace station
