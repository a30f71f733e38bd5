#include "station/widgets/FreshPageGuard.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>
#include <QWindow>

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
    // Every press of the application passes here first: the one the window system gives a
    // window, and the one the window then gives the widget under the pointer.
    qApp->installEventFilter(this);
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

FreshPageGuard::~FreshPageGuard()
{
    qApp->removeEventFilter(this);
}

void FreshPageGuard::finishWhenReleased()
{
    m_expired = true;
    if (m_refused == Qt::NoButton)
        deleteLater();
}

bool FreshPageGuard::onPage(const QWidget *widget) const
{
    return widget && m_page && m_page->isVisible() &&
           (widget == m_page || m_page->isAncestorOf(widget));
}

QWidget *FreshPageGuard::pressedWidget(QObject *watched, const QEvent *event)
{
    if (watched->isWidgetType())
        return static_cast<QWidget *>(watched);
    if (!watched->isWindowType())
        return nullptr;
    auto *window = static_cast<QWindow *>(watched);
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->windowHandle() != window)
            continue;
        const QPoint at = static_cast<const QMouseEvent *>(event)->position().toPoint();
        QWidget *under = top->childAt(at);
        return under ? under : top;
    }
    return nullptr;
}

bool FreshPageGuard::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (m_expired || m_shown.elapsed() >= m_interval || !onPage(pressedWidget(watched, event)))
            return false;
        m_refused |= static_cast<QMouseEvent *>(event)->button();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!watched->isWidgetType() && !watched->isWindowType())
            return false;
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
