/*
 * Puts the question about waiting kitchen tickets and hands the answer to a callback. The dialog
 * opens itself at the end of its constructor. Its owner then switches the text between waiting and
 * ended, and m_ended decides what the primary button means at the moment it is pressed.
 */
#include "station/app/window/KitchenTicketsQuitDialog.h"

#include "station/widgets/PlainLabel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace station {

namespace {

// Adds the full stop itself, so the waiting text must come without one.
QString questionText(const QString &waiting)
{
    return waiting + QStringLiteral("。\n等待送出：它们送到后收银站自动退出。\n"
                                    "现在退出：它们记为打印失败，菜品仍为待厨打，不会自动重打。");
}

} // namespace

KitchenTicketsQuitDialog::KitchenTicketsQuitDialog(QWidget *anchor, const QString &waiting,
                                                   Answered answered)
    : StationDialog(anchor), m_answered(std::move(answered))
{
    setObjectName(QStringLiteral("kitchenTicketsQuitDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    card()->setFixedWidth(440);
    setTitle(QStringLiteral("厨打单还没有送出"));
    m_message =
        plainLabel(questionText(waiting), QStringLiteral("kitchenTicketsQuitMessage"), card());
    m_message->setWordWrap(true);
    body()->insertWidget(1, m_message);

    QPushButton *quit =
        addButton(QStringLiteral("现在退出"), QStringLiteral("quitNowButton"), Kind::destructive);
    m_wait = addButton(QStringLiteral("等待送出"), QStringLiteral("waitForKitchenTicketsButton"),
                       Kind::primary);
    setDefaultButton(m_wait);
    setInitialFocus(m_wait);
    const auto answerWith = [this](Answer answer) {
        // Taking the callback out first means a second press finds it empty, and the local copy
        // does not depend on the dialog any more. It runs after accept(), so the question is
        // already closed when the answer is acted on.
        Answered callback = std::exchange(m_answered, {});
        accept();
        if (callback)
            callback(answer);
    };
    connect(m_wait, &QPushButton::clicked, this,
            [this, answerWith] { answerWith(m_ended ? Answer::stay : Answer::wait); });
    connect(quit, &QPushButton::clicked, this, [answerWith] { answerWith(Answer::quit); });
    openOverWindow();
}

void KitchenTicketsQuitDialog::setWaitingText(const QString &waiting)
{
    // New tickets can start waiting after the question has told of the ended ones, so the button
    // must mean waiting again.
    m_ended = false;
    setTitle(QStringLiteral("厨打单还没有送出"));
    m_message->setText(questionText(waiting));
    m_wait->setText(QStringLiteral("等待送出"));
}

void KitchenTicketsQuitDialog::setEndedText(const QString &ended)
{
    m_ended = true;
    setTitle(QStringLiteral("厨打单已有结果"));
    m_message->setText(ended +
                       QStringLiteral("。\n现在退出：关闭收银站。\n不退出：收银站继续开着。"));
    m_wait->setText(QStringLiteral("不退出"));
}

} // namespace station
