#pragma once

// The switch-staff question, drawn inside the station's window: the window is frameless and no
// window manager frames, shadows or dims for it, so the dialog covers the window with a dimming
// layer and shows its own card with a border and a shadow. Accepted means "log out".

#include <QDialog>

class QFrame;

namespace station {

class SwitchStaffDialog : public QDialog
{
    Q_OBJECT

public:
    SwitchStaffDialog(const QString &staffName, QWidget *window);

    QFrame *card() const { return m_card; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QFrame *m_card;
};

} // namespace station
