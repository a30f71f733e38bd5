#include "station/front/JournalNotice.h"

#include <utility>

namespace station {

void JournalNoticeNotifier::tell(const QString &requestId, QString text, bool endsRow)
{
    if (endsRow) {
        m_openRowTold.erase(requestId);
    } else {
        QString &told = m_openRowTold[requestId];
        if (told == text)
            return;
        told = text;
    }
    const std::uint64_t serial = state() + 1;
    m_unshown.push_back(JournalNotice{serial, std::move(text)});
    setState(serial);
}

std::vector<JournalNotice> JournalNoticeNotifier::takeUnshown()
{
    return std::exchange(m_unshown, {});
}

const NotifierProvider<JournalNoticeNotifier>
    journalNoticeProvider("journalNoticeProvider",
                          [](Ref &) { return std::make_shared<JournalNoticeNotifier>(); });

const Provider<std::chrono::milliseconds>
    journalNoticeShownForProvider("journalNoticeShownForProvider",
                                  [](Ref &) { return std::chrono::milliseconds(15'000); });

} // namespace station
