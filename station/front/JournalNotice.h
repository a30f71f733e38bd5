#pragma once

// What the cashier is told when a settle or void whose answer was lost ends later, finished or
// dropped by the host action journal: on the station that took it, on whatever screen is shown,
// naming the table and what became of it. Each notice has a number of its own; the shell shows
// them. A notice waits here, kept in the journal's store, until a screen has shown it its full
// time: one told while no screen shows notices, or cut off when its screen went (a sign-out, a
// change of cashier, a restart), goes to the next screen that does. Nothing here knows of
// screens.

#include "station/core/Providers.h"
#include "station/front/HostActionJournal.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include <QString>

namespace station {

struct JournalNotice
{
    std::uint64_t serial = 0;
    QString text;
};

// The state is the serial of the newest notice.
class JournalNoticeNotifier : public Notifier<std::uint64_t>
{
public:
    // Takes up the notices the store keeps from an earlier run.
    explicit JournalNoticeNotifier(HostActionJournalPtr journal);

    // Tells the outcome of the journal row of the request id. An outcome that ends the row is
    // always told; one that leaves it open (the host did it, this station's record is still to
    // be written) is told again only in other words, not at every look at the row. The same
    // words as a notice that waits add nothing to it. Throws when the store cannot keep the
    // notice; it is shown in this run all the same.
    void tell(const QString &requestId, QString text, bool endsRow);
    // The notices told and not yet shown their full time, oldest first: the one a screen shows
    // now is the first.
    const std::vector<JournalNotice> &waiting() const { return m_waiting; }
    // The notice has been shown its full time: it is shown no more, in this run or the next. A
    // store that cannot forget it is logged: it is shown once more after a restart.
    void shownWhole(std::uint64_t serial);

private:
    HostActionJournalPtr m_journal;
    std::vector<JournalNotice> m_waiting;
    // The store's number of each waiting notice it keeps, by serial.
    std::map<std::uint64_t, std::int64_t> m_stored;
    std::map<QString, QString> m_openRowTold;
};

extern const NotifierProvider<JournalNoticeNotifier> journalNoticeProvider;

// How long each notice stays shown before the next one told meanwhile takes its place (15 s;
// tests shorten it).
extern const Provider<std::chrono::milliseconds> journalNoticeShownForProvider;

} // namespace station
