#pragma once

// "/auth/staff": a cashier logs in with job number and password.

#include "station/account/ui/SignInScreen.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace station {

class StaffLoginScreen : public SignInScreen
{
    Q_OBJECT

public:
    explicit StaffLoginScreen(ProviderContainer &container, QWidget *parent = nullptr);

    void onStaffLoginPressed();

private:
    void refreshStaffLine();
    void refreshStoreName();

    QLineEdit *m_jobNumber;
    QLineEdit *m_password;
    QLabel *m_staffLine;
    QPushButton *m_logout;
    Subscription m_staffList;
    Subscription m_session;
};

} // namespace station
