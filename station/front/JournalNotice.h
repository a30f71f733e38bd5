#pragma once

// What the cashier is told when a settle or void whose answer was lost ends later, finished or
// dropped by the host action journal: on the station that took it, on whatever screen is shown,
// naming the table and what became of it. Each notice has a number of its own; the shell shows
// them. Nothing here knows of screens.

#include "station/core/Providers.h"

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
    JournalNoticeNotifier() : Notifier<std::uint64_t>(0) {}

    // Tells the outcome of the journal row of the request id. An outcome that ends the row is
    // always told; one that leaves it open (the host did it, this station's record is still to
    // be written) is told again only in other words, not at every look at the row.
    void tell(const QString &requestId, QString text, bool endsRow);
    // The notices told since the last call, oldest first: those told while no screen showed
    // notices (at start, before the cashier signed in) go to the first screen that does.
    std::vector<JournalNotice> takeUnshown();

private:
    std::vector<JournalNotice> m_unshown;
    std::map<QString, QString> m_openRowTold;
};

extern const NotifierProvider<JournalNoticeNotifier> journalNoticeProvider;

// How long each notice stays shown before the next one told meanwhile takes its place (15 s;
// tests shorten it).
extern const Provider<std::chrono::milliseconds> journalNoticeShownForProvider;

} // namespace station
