#pragma once

// "/auth/merchant": the merchant signs in with account and password.

#include "station/account/ui/SignInScreen.h"

#include <QCoro/QCoroTask>

class QLineEdit;

namespace station {

class MerchantLoginScreen : public SignInScreen
{
    Q_OBJECT

public:
    explicit MerchantLoginScreen(ProviderContainer &container, QWidget *parent = nullptr);

    // Starts the login with the texts as typed; a second press while one runs does nothing.
    void onMerchantLoginPressed();

private:
    QCoro::Task<> submit(QString account, QString password);

    QLineEdit *m_account;
    QLineEdit *m_password;
    Subscription m_signOutNote;
};

} // namespace station
