/*
 * Shows a staff name with an optional role badge and turns a tap into a question put by a dialog.
 * setStaff fills the labels, first from the constructor and again whenever the staff or role
 * changes. openDialog runs on a click, and the confirm callback runs once its dialog finishes as
 * accepted. The chip does not switch staff itself; that is the callback's work.
 */
#include "station/app/shell/StaffChip.h"

#include "station/app/shell/SwitchStaffDialog.h"
#include "station/widgets/Palette.h"
#include "station/widgets/StationIcons.h"
#include "station/session/DeviceSession.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace station {

StaffChip::StaffChip(const QString &name, std::optional<NodeRole> role, std::function<void()> onConfirm,
                     QWidget *parent)
    : QAbstractButton(parent), m_onConfirm(std::move(onConfirm)), m_badge(new QLabel(this)), m_icon(new QLabel(this)),
      m_name(new QLabel(this))
{
    setObjectName(QStringLiteral("staffChip"));
    setCursor(Qt::PointingHandCursor);
    // A finger's height.
    setMinimumHeight(44);
    m_badge->setObjectName(QStringLiteral("staffRoleBadge"));
    m_name->setObjectName(QStringLiteral("staffChipName"));
    m_name->setTextFormat(Qt::PlainText);
    QFont bold = m_name->font();
    bold.setWeight(QFont::DemiBold);
    m_name->setFont(bold);
    m_icon->setPixmap(stationIcon(StationIcon::person, kSecondary, 18, devicePixelRatioF()));
    // Clicks on the labels must reach the button, or the chip would not respond as one target.
    for (QLabel *l : {m_badge, m_icon, m_name})
        l->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(0);
    row->addWidget(m_badge);
    // This gap has to stay the second item of the row: setStaff finds it by index 1 to resize it.
    row->addSpacing(8);
    row->addWidget(m_icon);
    row->addSpacing(4);
    row->addWidget(m_name);
    // Called once the row is filled, because setStaff looks up the gap in the layout.
    setStaff(name, role);
    connect(this, &QAbstractButton::clicked, this, &StaffChip::openDialog);
}

void StaffChip::setStaff(const QString &name, std::optional<NodeRole> role)
{
    m_name->setText(name);
    setAccessibleName(name);
    if (role) {
        m_badge->setText(*role == NodeRole::host ? QStringLiteral("主机") : QStringLiteral("分机"));
        m_badge->show();
    } else {
        m_badge->clear();
        m_badge->hide();
    }
    // The gap after the badge goes with it.
    if (auto *row = qobject_cast<QHBoxLayout *>(layout()))
        if (QLayoutItem *gap = row->itemAt(1); gap && gap->spacerItem())
            gap->spacerItem()->changeSize(role ? 8 : 0, 0);
    // The name and badge may have changed the chip's width, so the parent layout has to ask for
    // the size hint again.
    updateGeometry();
}

QSize StaffChip::sizeHint() const
{
    // Taken from the row of labels, so a longer name or a visible badge asks for more width.
    return layout() ? layout()->sizeHint() : QAbstractButton::sizeHint();
}

void StaffChip::paintEvent(QPaintEvent *)
{
    // The rounded background appears only under the mouse; otherwise the labels are drawn on
    // whatever lies behind the chip.
    if (!underMouse())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kFaintShadow);
    p.drawRoundedRect(rect(), 10, 10);
}

void StaffChip::openDialog()
{
    // One dialog at a time. The guarded pointer turns null when the dialog is deleted, and from
    // then on a tap opens a new one.
    if (m_dialog)
        return;
    auto *dialog = new SwitchStaffDialog(m_name->text(), this);
    // The answer arrives through the signal: no nested event loop waits for it. Closing the
    // dialog any other way rejects it.
    QPointer<StaffChip> self(this);
    connect(dialog, &QDialog::finished, this, [self](int result) {
        if (self && result == QDialog::Accepted && self->m_onConfirm)
            self->m_onConfirm();
    });
    // Recorded before opening, so that dialog() and the check above already see it while it comes
    // up.
    m_dialog = dialog;
    dialog->openOverWindow();
}

} // namespace station
