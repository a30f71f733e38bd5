#include "station/app/window/KitchenTicketsQuitDialog.h"

#include "station/widgets/PlainLabel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace station {

namespace {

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
    QPushButton *wait = addButton(QStringLiteral("等待送出"),
                                  QStringLiteral("waitForKitchenTicketsButton"), Kind::primary);
    setDefaultButton(wait);
    setInitialFocus(wait);
    const auto answerWith = [this](Answer answer) {
        Answered callback = std::exchange(m_answered, {});
        accept();
        if (callback)
            callback(answer);
    };
    connect(wait, &QPushButton::clicked, this, [answerWith] { answerWith(Answer::wait); });
    connect(quit, &QPushButton::clicked, this, [answerWith] { answerWith(Answer::quit); });
    openOverWindow();
}

void KitchenTicketsQuitDialog::setWaitingText(const QString &waiting)
{
    m_message->setText(questionText(waiting));
}

} // namespace station
