/*
 * Keeps the queue of notices in memory and a copy of each in the journal's store, paired by serial
 * through m_stored. tell() appends and announces the new serial as the state; shownWhole() removes
 * the notice from both.
 */
#include "station/front/JournalNotice.h"

#include "station/core/Errors.h"
#include "station/front/FrontLogging.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace station {

JournalNoticeNotifier::JournalNoticeNotifier(HostActionJournalPtr journal)
    : Notifier<std::uint64_t>(0), m_journal(std::move(journal))
{
    // Serials belong to this run: stored ids 4 and 9 become serials 1 and 2, the state is 2 and
    // the next notice gets 3.
    std::uint64_t serial = 0;
    for (JournalNoticeRow &row : m_journal->notices()) {
        m_waiting.push_back(JournalNotice{++serial, std::move(row.text)});
        m_stored.emplace(serial, row.id);
    }
    setState(serial);
}

void JournalNoticeNotifier::tell(const QString &requestId, QString text, bool endsRow)
{
    if (endsRow) {
        // Forgets the words told while the row was open, so the map does not grow with ended rows.
        m_openRowTold.erase(requestId);
    } else {
        QString &told = m_openRowTold[requestId];
        if (told == text)
            return;
        told = text;
    }
    if (std::any_of(m_waiting.begin(), m_waiting.end(),
                    [&](const JournalNotice &notice) { return notice.text == text; }))
        return;
    const std::uint64_t serial = state() + 1;
    m_waiting.push_back(JournalNotice{serial, text});
    // A store failure is held back until setState has announced the notice, then passed on to the
    // caller.
    std::exception_ptr unkept;
    try {
        m_stored.emplace(serial, m_journal->putNotice(requestId, text));
    } catch (...) {
        unkept = std::current_exception();
    }
    setState(serial);
    if (unkept)
        std::rethrow_exception(unkept);
}

void JournalNoticeNotifier::shownWhole(std::uint64_t serial)
{
    std::erase_if(m_waiting, [&](const JournalNotice &notice) { return notice.serial == serial; });
    const auto stored = m_stored.find(serial);
    // A notice the store could not keep has no number here, so there is nothing to delete.
    if (stored == m_stored.end())
        return;
    const std::int64_t id = stored->second;
    m_stored.erase(stored);
    try {
        m_journal->deleteNotice(id);
    } catch (const std::exception &e) {
        qCWarning(lcJournal).noquote()
            << QStringLiteral("notice shown, but still kept for the next start: ") +
                   QString::fromStdString(errorText(e));
    }
}

const NotifierProvider<JournalNoticeNotifier>
    journalNoticeProvider("journalNoticeProvider", [](Ref &ref) {
        return std::make_shared<JournalNoticeNotifier>(ref.read(hostActionJournalProvider));
    });

const Provider<std::chrono::milliseconds>
    journalNoticeShownForProvider("journalNoticeShownForProvider",
                                  [](Ref &) { return std::chrono::milliseconds(15'000); });

} // namespace station
