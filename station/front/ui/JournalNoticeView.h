#pragma once

// Shows in the window's message place what the journal tells of settles and voids that ended
// after their answer was lost (journalNoticeProvider), whatever page the window shows. Each
// outcome stays long enough to be read; one told while another is shown follows it, so that
// each is shown whole.

#include "station/core/Providers.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

class QWidget;

namespace station {

class JournalNoticeView : public QObject
{
public:
    // Lives as long as the anchor, whose window shows the notices.
    JournalNoticeView(ProviderContainer &container, QWidget *anchor);

private:
    void showUnshown();
    void showNext();

    ProviderContainer &m_container;
    QWidget *m_anchor;
    QString m_shown;
    QStringList m_waiting;
    QTimer m_shownFor;
    Subscription m_notices;
};

} // namespace station
