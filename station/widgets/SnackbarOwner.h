#pragma once

// The one owner of a window's messages: it shows one at a time, lets the answer to the user's
// own tap come first and puts back the notice it came over, for what that had left, and tells
// each sender how its message ended. A notice is counted shown its full time only once it has
// been on screen that long in all. Made with the window's first message, it lives as long as
// the window; a message whose window goes is not told of.

#include "station/widgets/Snackbar.h"
#include "station/widgets/SnackbarLine.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>

class QWidget;

namespace station {

class Clock;

class SnackbarOwner : public QObject
{
    Q_OBJECT

public:
    static SnackbarOwner &of(QWidget *window);

    void tell(SnackbarMessage message);
    // The message on screen, if any.
    SnackbarLine *shownLine() const { return m_line; }

    // The clock the messages' times pass on from now on, and how often a message on screen
    // looks at it; none: the system's steady clock, looked at when the time is up.
    static void useClock(std::shared_ptr<const Clock> clock,
                         std::chrono::milliseconds lookEvery = std::chrono::milliseconds(0));

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Told
    {
        SnackbarMessage message;
        bool hasSender = false;
        // What is left of its time on screen.
        std::chrono::milliseconds left{0};
    };

    explicit SnackbarOwner(QWidget *window);
    void show(Told told);
    void showNextWhenFree();
    void showNextLater();
    // Takes the message on screen away and tells its sender how it ended.
    void takeAway(SnackbarEnd end);
    // The message on screen, whose time is not up, waits first in line with what it has left.
    void putBack();
    void removeLine();
    void lookAtTime();
    // Takes away, untold, the messages of the sender that goes, and of those gone before.
    void withdraw(const QObject *gone);
    void watchSender(QObject *sender);
    std::chrono::milliseconds onScreenSoFar() const;

    QWidget *m_window;
    std::optional<Told> m_shown;
    std::deque<Told> m_waiting;
    QPointer<SnackbarLine> m_line;
    QTimer m_timer;
    std::int64_t m_shownAt = 0;
    std::set<const QObject *> m_senders;
    // Above 0 while a message is being handed over: what its senders tell meanwhile waits.
    int m_handing = 0;
};

} // namespace station
