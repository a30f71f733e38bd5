#pragma once

// "/auth/staff": a cashier logs in with job number and password.

#include "station/core/Providers.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace station {

class AuthCard;

class StaffLoginScreen : public QWidget
{
    Q_OBJECT

public:
    explicit StaffLoginScreen(ProviderContainer &container, QWidget *parent = nullptr);

    bool busy() const { return m_busy; }
    void onStaffLoginPressed();

private:
    void refreshStaffLine();
    void refreshStoreName();
    void setBusy(bool busy);
    void showError(const QString &error);

    ProviderContainer &m_container;
    AuthCard *m_card;
    QLineEdit *m_jobNumber;
    QLineEdit *m_password;
    QLabel *m_error;
    QPushButton *m_login;
    QLabel *m_staffLine;
    QPushButton *m_logout;
    bool m_busy = false;
    Subscription m_staffList;
    Subscription m_session;
};

} // namespace station
