#pragma once

#include "station/front/HostActionJournal.h"

#include <QString>

namespace station {

// Marks a journal row as being sent for as long as it lives, so that no second road takes it up.
class JournalInFlight
{
public:
    JournalInFlight(HostActionJournalPtr journal, QString requestId);
    ~JournalInFlight();
    JournalInFlight(const JournalInFlight &) = delete;
    JournalInFlight &operator=(const JournalInFlight &) = delete;

private:
    HostActionJournalPtr m_journal;
    QString m_requestId;
};

} // namespace station
