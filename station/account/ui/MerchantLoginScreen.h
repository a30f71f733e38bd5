#pragma once

// "/auth/merchant": the merchant signs in with account and password.

#include "station/core/Providers.h"

#include <QWidget>

#include <QCoro/QCoroTask>

class QLabel;
class QLineEdit;
class QPushButton;

namespace station {

class AuthCard;

class MerchantLoginScreen : public QWidget
{
    Q_OBJECT

public:
    explicit MerchantLoginScreen(ProviderContainer &container, QWidget *parent = nullptr);

    bool busy() const { return m_busy; }
    // Starts the login with the texts as typed; a second press while one runs does nothing.
    void onMerchantLoginPressed();

private:
    QCoro::Task<> submit(QString account, QString password);
    void setBusy(bool busy);
    void showError(const QString &error);

    ProviderContainer &m_container;
    AuthCard *m_card;
    QLineEdit *m_account;
    QLineEdit *m_password;
    QLabel *m_error;
    QPushButton *m_login;
    bool m_busy = false;
    Subscription m_signOutNote;
};

} // namespace station
