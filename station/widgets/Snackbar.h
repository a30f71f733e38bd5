#pragma once

// The messages of a window. Every screen and service hands its message to the window's one
// owner (SnackbarOwner), which shows one at a time on the top bar (SnackbarLine says where and
// how) and tells each sender how its message ended.

#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>

class QObject;
class QWidget;

namespace station {

enum class SnackbarTurn {
    // The answer to the user's own tap: shown at once. A notice it comes over is shown again
    // after it, for what it had left; an answer it comes over is put aside.
    atOnce,
    // A notice: it waits until the messages before it have been shown their full time.
    inTurn,
};

enum class SnackbarEnd {
    // On screen its full time, in one go or in all.
    shownFullTime,
    // Put aside for another before its time was up; it is not shown again.
    putAside,
};

struct SnackbarMessage
{
    QString text;
    std::chrono::milliseconds shownFor = std::chrono::milliseconds(4000);
    SnackbarTurn turn = SnackbarTurn::atOnce;
    // Set: the message is the sender's, and is taken away, untold, when the sender goes (one a
    // sender can tell again, as a screen that comes back does). None: it is the window's, and
    // stays its time whatever screen asked for it.
    QPointer<QObject> sender;
    // Told once, while the sender lives, how the message ended.
    std::function<void(SnackbarEnd)> ended;
};

// Hands the message to the owner of the anchor's window. One told while the anchor is not yet in
// a window that is laid out and shown (a shell being built) waits until it is.
void showSnackbar(QWidget *anchor, SnackbarMessage message);
// The answer to the user's own tap.
void showSnackbar(QWidget *anchor, const QString &text, int milliseconds = 4000);

} // namespace station
