/*
 * Shows a non-modal dialog above a dimming child widget of the same window, which takes the mouse
 * presses meant for what lies beneath. Opening creates that widget, and a press on it rejects the
 * dialog. Closing through done() and destruction both remove it, so the window does not stay
 * covered.
 */
#include "station/printing/ui/BarrierDialog.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPushButton>

#include <functional>

namespace station {

namespace {

// Follows the size of the window it covers and reports presses.
class DialogBarrier : public QWidget
{
public:
    DialogBarrier(QWidget *window, std::function<void()> pressed)
        : QWidget(window), m_pressed(std::move(pressed))
    {
        setObjectName(QStringLiteral("dialogBarrier"));
        // Without this attribute a plain QWidget subclass does not paint its style sheet
        // background.
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("#dialogBarrier { background: rgba(0, 0, 0, 0.32); }"));
        setGeometry(window->rect());
        // No layout manages the barrier, so it must watch the window's resizes to keep covering
        // it.
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(watched, event);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        if (m_pressed)
            m_pressed();
    }

private:
    std::function<void()> m_pressed;
};

} // namespace

BarrierDialog::BarrierDialog(QWidget *parent) : QDialog(parent)
{
    // A modal dialog would block input to the barrier, and a press there could not dismiss it.
    setModal(false);
}

BarrierDialog::~BarrierDialog()
{
    removeBarrier();
}

void BarrierDialog::openOverWindow()
{
    if (QWidget *parent = parentWidget(); parent && !m_barrier) {
        // The window owns the barrier, which may outlive the dialog, so the callback checks a
        // guarded pointer.
        QPointer<BarrierDialog> self(this);
        m_barrier = new DialogBarrier(parent->window(), [self] {
            if (self)
                self->reject();
        });
        m_barrier->raise();
        m_barrier->show();
    }
    show();
    raise();
    activateWindow();
}

void BarrierDialog::done(int result)
{
    // Uncovers the window before the base class emits finished() and the opener resumes.
    removeBarrier();
    QDialog::done(result);
}

void BarrierDialog::prepareButtons(const QList<QPushButton *> &buttons)
{
    for (QPushButton *button : buttons) {
        // Buttons in a QDialog are auto-default unless told otherwise, and Enter would click one.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

void BarrierDialog::removeBarrier()
{
    if (m_barrier) {
        m_barrier->hide();
        // Deferred because the barrier's own press handler may still be running; clearing the
        // pointer makes a second call harmless.
        m_barrier->deleteLater();
        m_barrier = nullptr;
    }
}

} // namespace station
