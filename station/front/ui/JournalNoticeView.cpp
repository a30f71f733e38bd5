#include "station/front/ui/JournalNoticeView.h"

#include "station/front/JournalNotice.h"
#include "station/widgets/Snackbar.h"

#include <QWidget>

namespace station {

JournalNoticeView::JournalNoticeView(ProviderContainer &container, QWidget *anchor)
    : QObject(anchor), m_container(container), m_anchor(anchor)
{
    m_shownFor.setSingleShot(true);
    m_shownFor.setInterval(container.read(journalNoticeShownForProvider));
    connect(&m_shownFor, &QTimer::timeout, this, [this] { showNext(); });
    m_notices = container.listen(journalNoticeProvider, [this] { showUnshown(); });
    // What was told before the anchor was in its window (at start, before sign-in) is shown
    // once it is.
    QTimer::singleShot(0, this, [this] { showUnshown(); });
}

void JournalNoticeView::showUnshown()
{
    // The same words told again add nothing to what is shown or waits.
    for (const JournalNotice &notice : m_container.notifier(journalNoticeProvider).takeUnshown())
        if (notice.text != m_shown && !m_waiting.contains(notice.text))
            m_waiting << notice.text;
    if (!m_shownFor.isActive())
        showNext();
}

void JournalNoticeView::showNext()
{
    m_shown.clear();
    if (m_waiting.isEmpty())
        return;
    m_shown = m_waiting.takeFirst();
    showSnackbar(m_anchor, m_shown, m_shownFor.interval());
    m_shownFor.start();
}

} // namespace station
