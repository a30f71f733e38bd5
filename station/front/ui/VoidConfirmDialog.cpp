#include "station/front/ui/VoidConfirmDialog.h"

#include "station/widgets/Palette.h"
#include "station/widgets/PlainLabel.h"
#include "station/widgets/StationTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace station {

VoidConfirmDialog::VoidConfirmDialog(QWidget *window, const QString &message, Answer answer)
    : QWidget(window), m_answer(std::move(answer))
{
    setObjectName(QStringLiteral("voidConfirmDialog"));
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setStyleSheet(QStringLiteral("#voidConfirmDialog{background:rgba(0,0,0,0.32);}"));
    setGeometry(window->rect());
    window->installEventFilter(this);

    auto *outer = new QVBoxLayout(this);
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("voidConfirmCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setFixedWidth(420);
    m_card->setStyleSheet(QStringLiteral("#voidConfirmCard{background:white;border-radius:16px;}"));
    outer->addWidget(m_card, 0, Qt::AlignCenter);

    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(24, 22, 24, 16);
    column->setSpacing(14);
    QLabel *title =
        plainLabel(QStringLiteral("确认撤单"), QStringLiteral("voidConfirmTitle"), m_card);
    title->setStyleSheet(
        QStringLiteral("color:%1;font-size:18px;font-weight:700;").arg(hex(kText)));
    column->addWidget(title);
    QLabel *text = plainLabel(message, QStringLiteral("voidConfirmMessage"), m_card);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color:%1;font-size:14px;").arg(hex(kText)));
    column->addWidget(text);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    m_cancel = new QPushButton(QStringLiteral("取消"), m_card);
    m_cancel->setObjectName(QStringLiteral("voidCancelButton"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setProperty("variant", QStringLiteral("text"));
    m_confirm = new QPushButton(QStringLiteral("确认撤单"), m_card);
    m_confirm->setObjectName(QStringLiteral("voidConfirmButton"));
    m_confirm->setCursor(Qt::PointingHandCursor);
    setButtonRole(m_confirm, ButtonRole::destructive);
    actions->addWidget(m_cancel);
    actions->addWidget(m_confirm);
    column->addLayout(actions);

    connect(m_cancel, &QPushButton::clicked, this, [this] { finish(false); });
    connect(m_confirm, &QPushButton::clicked, this, [this] { finish(true); });
    raise();
    show();
    m_confirm->setFocus();
}

void VoidConfirmDialog::mousePressEvent(QMouseEvent *event)
{
    if (!m_card->geometry().contains(event->position().toPoint()))
        finish(std::nullopt);
    event->accept();
}

bool VoidConfirmDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void VoidConfirmDialog::finish(std::optional<bool> answer)
{
    Answer callback = std::exchange(m_answer, {});
    hide();
    close();
    if (answer && callback)
        callback(*answer);
}

} // namespace station
