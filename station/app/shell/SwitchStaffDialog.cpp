#include "station/app/shell/SwitchStaffDialog.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace station {

namespace {

// The dimming over the window while the question is open.
const QColor kScrim(0, 0, 0, 82);

} // namespace

SwitchStaffDialog::SwitchStaffDialog(const QString &staffName, QWidget *window)
    : QDialog(window, Qt::Widget), m_card(new QFrame(this))
{
    // QDialog makes itself a window whatever flags it is given; this one lives inside the
    // station's window.
    setWindowFlags(Qt::Widget);
    setObjectName(QStringLiteral("switchStaffDialog"));
    setWindowTitle(QStringLiteral("切换员工"));
    // The theme gives dialogs a white ground; this one lets the window show through its dimming.
    setStyleSheet(QStringLiteral("#switchStaffDialog{background:transparent;}"));
    setAutoFillBackground(false);
    setAttribute(Qt::WA_DeleteOnClose);
    setGeometry(window->rect());
    window->installEventFilter(this);

    m_card->setObjectName(QStringLiteral("switchStaffCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(QStringLiteral("#switchStaffCard{background:#FFFFFF;border:1px solid #E5E7EB;border-radius:12px;}"));
    m_card->setMinimumWidth(320);
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 64));
    m_card->setGraphicsEffect(shadow);

    auto *centre = new QVBoxLayout(this);
    centre->addStretch();
    auto *middle = new QHBoxLayout;
    middle->addStretch();
    middle->addWidget(m_card);
    middle->addStretch();
    centre->addLayout(middle);
    centre->addStretch();

    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(24, 20, 24, 16);
    auto *title = new QLabel(QStringLiteral("切换员工"), m_card);
    title->setObjectName(QStringLiteral("dialogTitle"));
    auto *message = new QLabel(QStringLiteral("退出「") + staffName + QStringLiteral("」，回到员工登录？"), m_card);
    message->setObjectName(QStringLiteral("switchStaffMessage"));
    message->setTextFormat(Qt::PlainText);
    column->addWidget(title);
    column->addSpacing(12);
    column->addWidget(message);
    column->addSpacing(16);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("取消"), m_card);
    cancel->setObjectName(QStringLiteral("switchStaffCancelButton"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto *confirm = new QPushButton(QStringLiteral("退出登录"), m_card);
    confirm->setObjectName(QStringLiteral("switchStaffConfirmButton"));
    confirm->setProperty("variant", QStringLiteral("filled"));
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    column->addLayout(actions);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    cancel->setFocus();
}

bool SwitchStaffDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Covers the whole window however it is resized while open.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QDialog::eventFilter(watched, event);
}

void SwitchStaffDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kScrim);
}

void SwitchStaffDialog::mousePressEvent(QMouseEvent *event)
{
    // A press on the dimmed window outside the card dismisses the question without an answer.
    if (!m_card->geometry().contains(event->position().toPoint()))
        reject();
    else
        QDialog::mousePressEvent(event);
}

} // namespace station
