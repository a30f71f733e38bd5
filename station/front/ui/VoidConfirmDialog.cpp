/*
 * Builds a modeless question with two buttons and passes the answer on through a callback. Both
 * buttons lead to one lambda that takes the callback out of the dialog, closes the dialog and then
 * calls it. Closing by another way does not pass through that lambda, so the callback is not
 * called.
 */
#include "station/front/ui/VoidConfirmDialog.h"

#include "station/widgets/PlainLabel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace station {

VoidConfirmDialog::VoidConfirmDialog(QWidget *anchor, const QString &message, Answer answer)
    : StationDialog(anchor), m_answer(std::move(answer))
{
    setObjectName(QStringLiteral("voidConfirmDialog"));
    // Callers create the dialog with new and keep no pointer: closing it also deletes it.
    setAttribute(Qt::WA_DeleteOnClose);
    card()->setObjectName(QStringLiteral("voidConfirmCard"));
    card()->setFixedWidth(420);
    setTitle(QStringLiteral("确认撤单"));
    titleLabel()->setObjectName(QStringLiteral("voidConfirmTitle"));
    QLabel *text = plainLabel(message, QStringLiteral("voidConfirmMessage"), card());
    text->setWordWrap(true);
    body()->insertWidget(1, text);

    m_cancel = addButton(QStringLiteral("取消"), QStringLiteral("voidCancelButton"), Kind::text);
    m_confirm = addButton(QStringLiteral("确认撤单"), QStringLiteral("voidConfirmButton"),
                          Kind::destructive);
    setInitialFocus(m_cancel);
    const auto answerWith = [this](bool confirmed) {
        // Moved into a local first, so a second click finds nothing to call and the callback does
        // not depend on the dialog once it has closed.
        Answer callback = std::exchange(m_answer, {});
        if (confirmed)
            accept();
        else
            reject();
        // Runs after closing, so whatever the callback shows does not appear beneath this dialog.
        if (callback)
            callback(confirmed);
    };
    connect(m_cancel, &QPushButton::clicked, this, [answerWith] { answerWith(false); });
    connect(m_confirm, &QPushButton::clicked, this, [answerWith] { answerWith(true); });
    openOverWindow();
}

} // namespace station
