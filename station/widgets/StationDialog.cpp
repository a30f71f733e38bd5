#include "station/widgets/StationDialog.h"

#include "station/widgets/FreshPageGuard.h"
#include "station/widgets/PlainLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace station {

namespace {

// The dimming over the window while a dialog is open.
const QColor kScrim(0, 0, 0, 82);
constexpr int kWindowMargin = 24;

} // namespace

StationDialog::StationDialog(QWidget *anchor)
    : QDialog(anchor->window(), Qt::Widget), m_anchor(anchor), m_card(new QFrame(this))
{
    // QDialog makes itself a window whatever flags it is given; this one lives inside the
    // station's window.
    setWindowFlags(Qt::Widget);
    setProperty("overlay", true);
    setAutoFillBackground(false);
    QWidget *window = parentWidget();
    setGeometry(window->rect());
    window->installEventFilter(this);
    connect(anchor, &QObject::destroyed, this, [this] {
        if (isVisible())
            reject();
    });

    m_card->setProperty("dialogCard", true);
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setMinimumWidth(360);
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 64));
    m_card->setGraphicsEffect(shadow);

    auto *centre = new QGridLayout(this);
    centre->setContentsMargins(kWindowMargin, kWindowMargin, kWindowMargin, kWindowMargin);
    centre->addWidget(m_card, 0, 0, Qt::AlignCenter);

    m_body = new QVBoxLayout(m_card);
    m_body->setContentsMargins(24, 20, 24, 16);
    m_body->setSpacing(12);
    m_title = plainLabel(QString(), QStringLiteral("dialogTitle"), m_card);
    m_title->setProperty("dialogTitle", true);
    m_title->setWordWrap(true);
    m_body->addWidget(m_title);
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(8);
    m_buttons->addStretch();
    // The buttons' row stays the last thing on the card whatever the dialog adds.
    m_body->addSpacing(4);
    m_body->addLayout(m_buttons);
}

void StationDialog::setTitle(const QString &title)
{
    m_title->setText(title);
    setWindowTitle(title);
}

QPushButton *StationDialog::addButton(const QString &text, const QString &objectName, Kind kind)
{
    auto *button = new QPushButton(text, m_card);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    // Enter presses the default button alone, not whichever button has the focus.
    button->setAutoDefault(false);
    switch (kind) {
    case Kind::text:
        button->setProperty("variant", QStringLiteral("text"));
        break;
    case Kind::primary:
        setButtonRole(button, ButtonRole::primary);
        break;
    case Kind::destructive:
        setButtonRole(button, ButtonRole::destructive);
        break;
    }
    button->setProperty("destructive", kind == Kind::destructive);
    m_buttons->addWidget(button);
    return button;
}

void StationDialog::setDefaultButton(QPushButton *button)
{
    if (button->property("destructive").toBool())
        return;
    button->setDefault(true);
}

void StationDialog::openOverWindow()
{
    m_focusBefore = QApplication::focusWidget();
    setGeometry(parentWidget()->rect());
    show();
    raise();
    focusFirst();
}

void StationDialog::focusFirst()
{
    QWidget *target = m_initialFocus;
    if (!target) {
        for (QWidget *w : m_card->findChildren<QWidget *>()) {
            if (!w->isVisibleTo(m_card) || !w->isEnabled())
                continue;
            if (qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w)) {
                target = w;
                break;
            }
        }
    }
    if (!target) {
        for (QPushButton *b : m_card->findChildren<QPushButton *>()) {
            if (b->isVisibleTo(m_card) && b->isEnabled() && !b->property("destructive").toBool()) {
                target = b;
                break;
            }
        }
    }
    if (target)
        target->setFocus(Qt::PopupFocusReason);
    else
        setFocus(Qt::PopupFocusReason);
}

void StationDialog::done(int result)
{
    // The focus leaves the dialog before it hides, so that hiding hands it to no control of the
    // page behind; it goes back where it was.
    if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    QDialog::done(result);
    if (m_focusBefore && m_focusBefore->isVisible())
        m_focusBefore->setFocus(Qt::PopupFocusReason);
}

bool StationDialog::focusNextPrevChild(bool next)
{
    // Tab walks the dialog's own controls, never the page behind it.
    QList<QWidget *> chain;
    for (QWidget *w : m_card->findChildren<QWidget *>()) {
        if (w->isVisibleTo(m_card) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            chain << w;
    }
    if (chain.isEmpty())
        return true;
    const int at = chain.indexOf(QApplication::focusWidget());
    const int count = int(chain.size());
    const int to = at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count;
    chain.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool StationDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Covers the whole window however it is resized while open.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QDialog::eventFilter(watched, event);
}

void StationDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kScrim);
}

void StationDialog::mousePressEvent(QMouseEvent *event)
{
    // A press on the dimmed window beside the card closes the dialog without an answer.
    if (!m_card->geometry().contains(event->position().toPoint()))
        reject();
    event->accept();
}

void StationDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The second tap of the double tap that opened the dialog is not an answer.
    FreshPageGuard::arm(this);
}

} // namespace station
