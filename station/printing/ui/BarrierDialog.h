#pragma once

// A dialog of the kitchen settings section: shown over a dimmed barrier that covers the window
// beneath it, so nothing behind can be used while it is open, and a press on the barrier
// dismisses it. It is never run in a nested event loop: whoever opens it awaits finished().

#include <QDialog>
#include <QList>
#include <QPointer>

class QPushButton;

namespace station {

class BarrierDialog : public QDialog
{
    Q_OBJECT

public:
    explicit BarrierDialog(QWidget *parent);
    ~BarrierDialog() override;

    // Covers the parent's window and shows the dialog above it.
    void openOverWindow();
    QWidget *barrier() const { return m_barrier; }

    void done(int result) override;

protected:
    // Enter in a field presses none of these.
    static void prepareButtons(const QList<QPushButton *> &buttons);

private:
    void removeBarrier();

    QPointer<QWidget> m_barrier;
};

} // namespace station
