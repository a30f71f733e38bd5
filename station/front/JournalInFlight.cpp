/*
 * Ties the in-flight mark to the object's lifetime, so an early return or exception clears it too.
 */
#include "station/front/JournalInFlight.h"

namespace station {

JournalInFlight::JournalInFlight(HostActionJournalPtr journal, QString requestId)
    : m_journal(std::move(journal)), m_requestId(std::move(requestId))
{
    m_journal->markInFlight(m_requestId);
}

JournalInFlight::~JournalInFlight()
{
    m_journal->clearInFlight(m_requestId);
}

} // namespace station
