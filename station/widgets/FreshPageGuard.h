#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace station {

// Not included: moc does not read the headers the clock's time types take.
class Clock;

// Keeps the presses of a fast hand on the screen they were meant for: for the system's
// double-click interval after a page or an overlay appears, nothing on it takes a mouse press
// (a double tap whose first tap replaced the screen never lands its second tap on the new one),
// and the release of a press it refused is refused too. It covers every widget on the page,
// also those made after it was armed (a panel rebuilt once the page is shown), and refuses the
// press where the window system hands it to the window, before the application gives the focus
// to the widget under the pointer: a refused press moves no focus. It lives on the page and
// ends itself.
class FreshPageGuard : public QObject
{
    Q_OBJECT

public:
    // Arms a guard on the page that has just been shown; one guard per page at a time.
    static void arm(QWidget *page);
    // The clock the guards armed from now on read the interval on, and the interval; none: the
    // system's steady clock and its double-click interval.
    static void useClock(std::shared_ptr<const Clock> clock);
    static void useInterval(std::optional<int> milliseconds);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FreshPageGuard(QWidget *page);
    ~FreshPageGuard() override;
    bool onPage(const QWidget *widget) const;
    // The widget a press given to the watched object is for: the widget itself, or for a
    // window of the window system the widget under the pointer in it.
    static QWidget *pressedWidget(QObject *watched, const QEvent *event);
    void finishWhenReleased();
    // Milliseconds since the page was shown, or shown again.
    std::int64_t sinceShown() const;
    // Ends the guard once its interval is over; looks again until it is.
    void expireWhenOver();

    QPointer<QWidget> m_page;
    std::shared_ptr<const Clock> m_clock;
    std::int64_t m_shownAt = 0;
    int m_interval;
    Qt::MouseButtons m_refused;
    bool m_expired = false;
};

} // namespace station
