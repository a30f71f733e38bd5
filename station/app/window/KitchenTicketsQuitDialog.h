#pragma once

// The question when the window is closed while kitchen tickets still wait for their printers:
// how many, for which printers, and whether to wait for them ("等待送出") or to quit now
// ("现在退出", which gives them up). A press beside the card or Escape keeps the station open
// without an answer. The answer arrives through the callback; nothing waits for it.

#include "station/widgets/StationDialog.h"

#include <functional>

class QLabel;
class QPushButton;

namespace station {

class KitchenTicketsQuitDialog : public StationDialog
{
    Q_OBJECT

public:
    enum class Answer { wait, quit };
    // Called once at most; not at all when closed otherwise or with the window.
    using Answered = std::function<void(Answer)>;

    KitchenTicketsQuitDialog(QWidget *anchor, const QString &waiting, Answered answered);

    void setWaitingText(const QString &waiting);
    QLabel *messageLabel() const { return m_message; }

private:
    QLabel *m_message;
    Answered m_answered;
};

} // namespace station
