#include "station/widgets/FreshPageGuard.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>

namespace station {

void FreshPageGuard::arm(QWidget *page)
{

    if (!page)
        return;
    if (auto *old = page->findChild<FreshPageGuard *>(QString(), Qt::FindDirectChildrenOnly)) {
        // Shown again: the interval starts over.
        old->m_shown.restart();
        old->m_expired = false;
        return;
    }
    new FreshPageGuard(page);
}

FreshPageGuard::FreshPageGuard(QWidget *page)
    : QObject(page), m_page(page),
      m_interval(QGuiApplication::styleHints()->mouseDoubleClickInterval())
{
    m_shown.start();
    // On the page and everything on it: a press goes to the widget under the pointer first.
    page->installEventFilter(this);
    for (QWidget *w : page->findChildren<QWidget *>())
        w->installEventFilter(this);
    QTimer::singleShot(m_interval, this, [this] {
        if (m_shown.elapsed() < m_interval) {
            // Armed again meanwhile.
            QTimer::singleShot(m_interval - int(m_shown.elapsed()), this,
                               [this] { finishWhenReleased(); });
            return;
        }
        finishWhenReleased();
    });
}

void FreshPageGuard::finishWhenReleased()
{
    m_expired = true;
    if (m_refused == Qt::NoButton)
        deleteLater();
}

bool FreshPageGuard::onPage(QObject *watched) const
{
    auto *widget = qobject_cast<QWidget *>(watched);
    return widget && m_page && (widget == m_page || m_page->isAncestorOf(widget));
}

bool FreshPageGuard::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (m_expired || m_shown.elapsed() >= m_interval || !onPage(watched))
            return false;
        m_refused |= static_cast<QMouseEvent *>(event)->button();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const Qt::MouseButton button = static_cast<QMouseEvent *>(event)->button();
        if (!(m_refused & button))
            return false;
        m_refused &= ~button;
        if (m_expired && m_refused == Qt::NoButton)
            deleteLater();
        return true;
    }
    default:
        return false;
    }
}

} // namespace station
