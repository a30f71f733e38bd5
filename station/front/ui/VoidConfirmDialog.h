#pragma once

// The question before a table's order is voided: "取消" answers no, "确认撤单" yes, and a press
// beside the card or Escape closes it without an answer. Neither Enter nor the focus it opens
// with voids anything. The answer arrives through the callback; nothing waits for it.

#include "station/widgets/StationDialog.h"

#include <functional>

class QPushButton;

namespace station {

class VoidConfirmDialog : public StationDialog
{
    Q_OBJECT

public:
    // Called once at most: true for a confirmation, false for "取消"; not at all when closed
    // otherwise or with the window.
    using Answer = std::function<void(bool confirmed)>;

    VoidConfirmDialog(QWidget *anchor, const QString &message, Answer answer);

    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QPushButton *m_cancel;
    QPushButton *m_confirm;
    Answer m_answer;
};

} // namespace station
