#pragma once

// Shows in the window's message place what the journal tells of settles and voids that ended
// after their answer was lost (journalNoticeProvider), whatever page the window shows. Each
// outcome is handed to the window's messages in its turn, one after the other, and counts as
// shown only once it has been on screen its full time: what waits, and what the window put
// aside, stays with the journal's notices, not here, and is shown by the next view when this one
// goes first.

#include "station/core/Providers.h"

#include <QObject>

#include <cstdint>
#include <optional>

class QWidget;

namespace station {

class JournalNoticeView : public QObject
{
public:
    // Lives as long as the anchor, whose window shows the notices.
    JournalNoticeView(ProviderContainer &container, QWidget *anchor);

private:
    void showFirstWaiting();

    ProviderContainer &m_container;
    QWidget *m_anchor;
    // The notice the window has now, on screen or waiting its turn.
    std::optional<std::uint64_t> m_told;
    Subscription m_notices;
};

} // namespace station
