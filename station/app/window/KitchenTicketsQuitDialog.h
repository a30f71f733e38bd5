#pragma once

// The question when the window is closed while kitchen tickets still wait for their printers:
// how many, for which printers, and whether to wait for them ("等待送出") or to quit now
// ("现在退出", which gives them up). Once none waits any more it says what became of them and
// asks whether to quit ("现在退出") or to stay ("不退出"). A press beside the card or Escape
// keeps the station open without an answer. The answer arrives through the callback; nothing
// waits for it.

#include "station/widgets/StationDialog.h"

#include <functional>

class QLabel;
class QPushButton;

namespace station {

class KitchenTicketsQuitDialog : public StationDialog
{
    Q_OBJECT

public:
    enum class Answer { wait, quit, stay };
    // Called once at most; not at all when closed otherwise or with the window.
    using Answered = std::function<void(Answer)>;

    KitchenTicketsQuitDialog(QWidget *anchor, const QString &waiting, Answered answered);

    void setWaitingText(const QString &waiting);
    // No ticket waits any more: what became of them.
    void setEndedText(const QString &ended);
    QLabel *messageLabel() const { return m_message; }

private:
    QLabel *m_message;
    QPushButton *m_wait;
    bool m_ended = false;
    Answered m_answered;
};

} // namespace station
