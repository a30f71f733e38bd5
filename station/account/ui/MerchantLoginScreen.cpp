/*
 * Signs a merchant in with account and password on the frame of SignInScreen. A press passes
 * beginAttempt, submit awaits the session's login flow, and endAttempt unlocks the controls and
 * shows a failure. The error label is shared with the note about an unfinished sign-out.
 */
#include "station/account/ui/MerchantLoginScreen.h"

#include "station/account/SessionNotifier.h"
#include "station/account/SignOutUnfinishedNotifier.h"
#include "station/core/Errors.h"
#include "station/session/SessionLogging.h"

#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>

namespace station {

MerchantLoginScreen::MerchantLoginScreen(ProviderContainer &container, QWidget *parent)
    : SignInScreen(container,
                   {QStringLiteral("merchantLoginScreen"), QStringLiteral("商户登录"),
                    QStringLiteral("官网下载后用商户账号登录即可开店"),
                    QStringLiteral("merchantLoginError"), QStringLiteral("登录"),
                    QStringLiteral("merchantLoginButton")},
                   parent)
{
    QWidget *host = cardContent();
    m_account = new QLineEdit(host);
    m_account->setObjectName(QStringLiteral("merchantAccountField"));
    m_account->setAccessibleName(QStringLiteral("手机号 / 账号"));
    addField(QStringLiteral("手机号 / 账号"), m_account);
    m_password = new QLineEdit(host);
    m_password->setObjectName(QStringLiteral("merchantPasswordField"));
    m_password->setAccessibleName(QStringLiteral("密码"));
    m_password->setEchoMode(QLineEdit::Password);
    addField(QStringLiteral("密码"), m_password);

    try {
        // With no remembered account the field stays empty as well.
        if (auto remembered = loadLastMerchantLogin(*container.read(stationPrefsProvider)))
            m_account->setText(*remembered);
    } catch (const std::exception &e) {
        // No preferences: the field starts empty.
        qCWarning(lcSession).noquote()
            << "[session] remembered account not read:" << QString::fromStdString(errorText(e));
    }

    // A sign-out that could not clear the stored sign-in says so here, where it lands.
    m_signOutNote = container.listen(
        signOutUnfinishedProvider,
        [this] { showError(m_container.read(signOutUnfinishedProvider).value_or(QString())); },
        true);

    // Return in the password field and the button both end up in onMerchantLoginPressed.
    connectFields(m_account, m_password, [this] { onMerchantLoginPressed(); });
}

void MerchantLoginScreen::onMerchantLoginPressed()
{
    if (!beginAttempt())
        return;
    submit(m_account->text(), m_password->text());
}

// The texts are taken by value because the coroutine can outlive the press that started it; a
// reference could dangle after the first suspension.
QCoro::Task<> MerchantLoginScreen::submit(QString account, QString password)
{
    // Set before the first await, so that it turns null if the screen is destroyed while the login
    // runs.
    QPointer<MerchantLoginScreen> self(this);
    std::optional<QString> failure;
    try {
        // Made first and awaited by name: g++ 12 releases the temporaries of an awaited expression twice.
        QCoro::Task<> login = m_container.notifier(sessionProvider).merchantLoginFlow(account, password);
        co_await login;
    } catch (const std::exception &e) {
        // The failure is kept as text and shown after the check of self, since the label may be
        // gone by now.
        failure = QString::fromStdString(screenText(e));
    }
    // The session change may already have taken this screen away.
    if (!self)
        co_return;
    // Without a failure this only unlocks the controls.
    endAttempt(failure, m_password);
}

} // namespace station
