#pragma once

// Shows in the window's message place what the journal tells of settles and voids that ended
// after their answer was lost (journalNoticeProvider), whatever page the window shows. Each
// outcome stays long enough to be read; one told while another is shown follows it, so that
// each is shown whole. What waits stays with the journal's notices, not here: a notice this
// view did not show its full time is shown by the next one.

#include "station/core/Providers.h"

#include <QObject>
#include <QTimer>

#include <cstdint>

class QWidget;

namespace station {

class JournalNoticeView : public QObject
{
public:
    // Lives as long as the anchor, whose window shows the notices.
    JournalNoticeView(ProviderContainer &container, QWidget *anchor);

private:
    void showFirstWaiting();
    void shownWhole();

    ProviderContainer &m_container;
    QWidget *m_anchor;
    std::uint64_t m_shown = 0;
    QTimer m_shownFor;
    Subscription m_notices;
};

} // namespace station
