#pragma once

// The question before a table's order is voided, laid over the whole window: "取消" answers no,
// "确认撤单" yes, and a tap beside the card closes it without an answer. The answer arrives
// through the callback; nothing waits for it.

#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace station {

class VoidConfirmDialog : public QWidget
{
public:
    // Called once at most: true for a confirmation, false for "取消"; not at all when closed
    // by a tap outside or with the window.
    using Answer = std::function<void(bool confirmed)>;

    VoidConfirmDialog(QWidget *window, const QString &message, Answer answer);

    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void finish(std::optional<bool> answer);

    QWidget *m_card;
    QPushButton *m_cancel;
    QPushButton *m_confirm;
    Answer m_answer;
};

} // namespace station
