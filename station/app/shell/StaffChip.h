#pragma once

// The logged-in staff member in the top bar; a tap asks whether to switch staff.

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QLabel;

namespace station {

enum class NodeRole;

class StaffChip : public QAbstractButton
{
    Q_OBJECT

public:
    StaffChip(const QString &name, std::optional<NodeRole> role, std::function<void()> onConfirm,
              QWidget *parent = nullptr);

    void setStaff(const QString &name, std::optional<NodeRole> role);
    // The open switch-staff dialog, if any.
    QDialog *dialog() const { return m_dialog; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void openDialog();

    std::function<void()> m_onConfirm;
    QLabel *m_badge;
    QLabel *m_icon;
    QLabel *m_name;
    QPointer<QDialog> m_dialog;
};

} // namespace station
