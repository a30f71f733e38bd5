/*
 * Filters the whole application's events to swallow mouse presses on one page for a short time
 * after it is shown. arm() creates the guard or restarts the one the page has; eventFilter()
 * refuses presses and keeps their buttons in m_refused until the release. Both the interval's end
 * and the last refused release have to come before the guard deletes itself, so whichever is later
 * calls deleteLater().
 */
#include "station/widgets/FreshPageGuard.h"

#include "station/core/Clock.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>
#include <QWindow>

namespace station {

namespace {

std::shared_ptr<const Clock> &givenClock()
{
    static std::shared_ptr<const Clock> clock;
    return clock;
}

std::optional<int> &givenInterval()
{
    static std::optional<int> interval;
    return interval;
}

} // namespace

void FreshPageGuard::useClock(std::shared_ptr<const Clock> clock)
{
    givenClock() = std::move(clock);
}

void FreshPageGuard::useInterval(std::optional<int> milliseconds)
{
    givenInterval() = milliseconds;
}

void FreshPageGuard::arm(QWidget *page)
{
    if (!page)
        return;
    // A guard found here keeps the clock and interval it was made with; a later useClock() or
    // useInterval() does not reach it.
    if (auto *old = page->findChild<FreshPageGuard *>(QString(), Qt::FindDirectChildrenOnly)) {
        // Shown again: the interval starts over.
        old->m_shownAt = old->m_clock->steadyMilliseconds();
        old->m_expired = false;
        return;
    }
    new FreshPageGuard(page);
}

FreshPageGuard::FreshPageGuard(QWidget *page)
    : QObject(page), m_page(page),
      m_clock(givenClock() ? givenClock() : std::make_shared<SystemClock>()),
      m_shownAt(m_clock->steadyMilliseconds()),
      m_interval(givenInterval().value_or(QGuiApplication::styleHints()->mouseDoubleClickInterval()))
{
    // Every press of the application passes here first: the one the window system gives a
    // window, and the one the window then gives the widget under the pointer.
    qApp->installEventFilter(this);
    QTimer::singleShot(m_interval, this, [this] { expireWhenOver(); });
}

std::int64_t FreshPageGuard::sinceShown() const
{
    return m_clock->steadyMilliseconds() - m_shownAt;
}

void FreshPageGuard::expireWhenOver()
{
    // With an interval of 400 ms and a second arm() at 300, the timer fires at 400, finds 100 ms
    // gone and waits another 300.
    const std::int64_t since = sinceShown();
    if (since < m_interval) {
        // Armed again meanwhile.
        QTimer::singleShot(int(m_interval - since), this, [this] { expireWhenOver(); });
        return;
    }
    finishWhenReleased();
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
    // A hidden page refuses nothing. isAncestorOf() stops at window borders, so a dialog opened
    // over the page still takes presses.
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
        // The clock is asked as well as the flag, so a press after the interval passes even if the
        // timer is late.
        if (m_expired || sinceShown() >= m_interval || !onPage(pressedWidget(watched, event)))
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
        // Forgetting the button keeps the release of a later, accepted press from being swallowed
        // too.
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
