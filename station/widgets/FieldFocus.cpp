/*
 * Places the keyboard focus in three ways: by an event filter that waits for a screen's Show
 * event, by following object names from one widget tree into another, and directly on a line edit.
 */
#include "station/widgets/FieldFocus.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

namespace station {

namespace {

// The screen is the parent, so the filter is deleted with it and nobody keeps the pointer. The
// field sits in a QPointer because it may be deleted earlier, even between the Show event and the
// timer.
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

void carryFocus(QWidget *from, QWidget *to)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !from->isAncestorOf(focus))
        return;
    // The named widgets on the way down to the focus; those without a name are only holders.
    QStringList path;
    for (QWidget *w = focus; w && w != from; w = w->parentWidget()) {
        if (!w->objectName().isEmpty())
            path.prepend(w->objectName());
    }
    // A focus widget without a name cannot be told from its neighbours, so no match is tried.
    QWidget *counterpart = path.isEmpty() || focus->objectName().isEmpty() ? nullptr : to;
    for (const QString &name : path) {
        if (!counterpart)
            break;
        // The search goes to any depth, which is why unnamed holders can be left out of the path.
        counterpart = counterpart->findChild<QWidget *>(name);
    }
    if (counterpart && counterpart->isEnabled() && counterpart->focusPolicy() != Qt::NoFocus)
        counterpart->setFocus(Qt::OtherFocusReason);
    else
        focus->clearFocus();
}

void takeBackRefusedEntry(QLineEdit *field)
{
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

} // namespace station
