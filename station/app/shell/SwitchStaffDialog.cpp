/*
 * Asks whether the named staff member should log out, and reports the choice as the dialog's
 * result: confirm accepts, cancel rejects.
 */
#include "station/app/shell/SwitchStaffDialog.h"

#include "station/widgets/PlainLabel.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace station {

SwitchStaffDialog::SwitchStaffDialog(const QString &staffName, QWidget *anchor)
    : StationDialog(anchor)
{
    setObjectName(QStringLiteral("switchStaffDialog"));
    // The dialog deletes itself once closed, so a caller must not keep a plain pointer to it past
    // the answer.
    setAttribute(Qt::WA_DeleteOnClose);
    card()->setObjectName(QStringLiteral("switchStaffCard"));
    setTitle(QStringLiteral("切换员工"));
    QLabel *message =
        plainLabel(QStringLiteral("退出「") + staffName + QStringLiteral("」，回到员工登录？"),
                   QStringLiteral("switchStaffMessage"), card());
    body()->insertWidget(1, message);
    QPushButton *cancel =
        addButton(QStringLiteral("取消"), QStringLiteral("switchStaffCancelButton"), Kind::text);
    QPushButton *confirm = addButton(QStringLiteral("退出登录"),
                                     QStringLiteral("switchStaffConfirmButton"), Kind::primary);
    // Focus starts on cancel, so a stray key press does not log anyone out.
    setInitialFocus(cancel);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace station
