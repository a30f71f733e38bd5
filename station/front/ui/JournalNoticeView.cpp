#include "station/front/ui/JournalNoticeView.h"

#include "station/front/JournalNotice.h"
#include "station/widgets/Snackbar.h"

#include <QTimer>
#include <QWidget>

namespace station {

JournalNoticeView::JournalNoticeView(ProviderContainer &container, QWidget *anchor)
    : QObject(anchor), m_container(container), m_anchor(anchor)
{
    m_notices = container.listen(journalNoticeProvider, [this] { showFirstWaiting(); });
    // What was told before this view was made (at start, before sign-in, before a sign-out cut
    // it off) is handed over now; the window shows it once the anchor is in it.
    QTimer::singleShot(0, this, [this] { showFirstWaiting(); });
}

void JournalNoticeView::showFirstWaiting()
{
    if (m_told)
        return;
    const std::vector<JournalNotice> &waiting =
        m_container.notifier(journalNoticeProvider).waiting();
    if (waiting.empty())
        return;
    const std::uint64_t serial = waiting.front().serial;
    m_told = serial;
    SnackbarMessage message;
    message.text = waiting.front().text;
    message.shownFor = m_container.read(journalNoticeShownForProvider);
    message.turn = SnackbarTurn::inTurn;
    message.sender = this;
    message.ended = [this, serial](SnackbarEnd end) {
        m_told.reset();
        if (end == SnackbarEnd::shownFullTime)
            m_container.notifier(journalNoticeProvider).shownWhole(serial);
        showFirstWaiting();
    };
    showSnackbar(m_anchor, std::move(message));
}

} // namespace station
