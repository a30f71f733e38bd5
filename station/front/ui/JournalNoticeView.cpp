#include "station/front/ui/JournalNoticeView.h"

#include "station/front/JournalNotice.h"
#include "station/widgets/Snackbar.h"

#include <QWidget>

namespace station {

JournalNoticeView::JournalNoticeView(ProviderContainer &container, QWidget *anchor)
    : QObject(anchor), m_container(container), m_anchor(anchor)
{
    m_shownFor.setSingleShot(true);
    connect(&m_shownFor, &QTimer::timeout, this, [this] { shownWhole(); });
    m_notices = container.listen(journalNoticeProvider, [this] { showFirstWaiting(); });
    // What was told before the anchor was in its window (at start, before sign-in, before a
    // sign-out cut it off) is shown once it is.
    QTimer::singleShot(0, this, [this] { showFirstWaiting(); });
}

void JournalNoticeView::showFirstWaiting()
{
    if (m_shownFor.isActive())
        return;
    const std::vector<JournalNotice> &waiting =
        m_container.notifier(journalNoticeProvider).waiting();
    if (waiting.empty())
        return;
    m_shown = waiting.front().serial;
    const auto shownFor = m_container.read(journalNoticeShownForProvider);
    m_shownFor.setInterval(shownFor);
    showSnackbar(m_anchor, waiting.front().text, static_cast<int>(shownFor.count()));
    m_shownFor.start();
}

void JournalNoticeView::shownWhole()
{
    m_container.notifier(journalNoticeProvider).shownWhole(m_shown);
    showFirstWaiting();
}

} // namespace station
