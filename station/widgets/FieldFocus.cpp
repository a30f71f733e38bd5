#include "station/widgets/FieldFocus.h"

#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace station {

namespace {

class FocusOnShow : public QObject
{
public:
    FocusOnShow(QWidget *screen, QWidget *field) : QObject(screen), m_field(field)
    {
        screen->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            // Once the page change that showed the screen has placed the focus.
            QTimer::singleShot(0, this, [this] {
                if (m_field && m_field->isVisible() && m_field->isEnabled())
                    m_field->setFocus(Qt::OtherFocusReason);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_field;
};

} // namespace

void focusFirstFieldOnShow(QWidget *screen, QWidget *field)
{
    new FocusOnShow(screen, field);
}

void takeBackRefusedEntry(QLineEdit *field)
{
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

} // namespace station
