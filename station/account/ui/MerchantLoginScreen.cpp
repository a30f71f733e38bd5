#include "station/account/ui/MerchantLoginScreen.h"

#include "station/account/SessionNotifier.h"
#include "station/account/ui/AuthCard.h"
#include "station/core/Errors.h"
#include "station/widgets/FieldFocus.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QLoggingCategory>

namespace station {

namespace {

Q_LOGGING_CATEGORY(lcSession, "VavAreSession")

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("labelMedium"));
    return label;
}

} // namespace

MerchantLoginScreen::MerchantLoginScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("merchantLoginScreen"));
    m_card = new AuthCard(QStringLiteral("商户登录"), QStringLiteral("官网下载后用商户账号登录即可开店"), this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_card);

    QVBoxLayout *content = m_card->content();
    QWidget *host = content->parentWidget();
    content->addWidget(fieldLabel(QStringLiteral("手机号 / 账号"), host));
    m_account = new QLineEdit(host);
    m_account->setObjectName(QStringLiteral("merchantAccountField"));
    m_account->setAccessibleName(QStringLiteral("手机号 / 账号"));
    content->addWidget(m_account);
    content->addWidget(fieldLabel(QStringLiteral("密码"), host));
    m_password = new QLineEdit(host);
    m_password->setObjectName(QStringLiteral("merchantPasswordField"));
    m_password->setAccessibleName(QStringLiteral("密码"));
    m_password->setEchoMode(QLineEdit::Password);
    content->addWidget(m_password);
    m_error = new QLabel(host);
    m_error->setObjectName(QStringLiteral("merchantLoginError"));
    m_error->setProperty("textStyle", QStringLiteral("error"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->hide();
    content->addWidget(m_error);
    m_login = new QPushButton(QStringLiteral("登录"), host);
    m_login->setObjectName(QStringLiteral("merchantLoginButton"));
    content->addWidget(m_login);

    try {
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

    focusFirstFieldOnShow(this, m_account);
    connect(m_account, &QLineEdit::returnPressed, m_password, [this] { m_password->setFocus(); });
    connect(m_password, &QLineEdit::returnPressed, this, &MerchantLoginScreen::onMerchantLoginPressed);
    connect(m_login, &QPushButton::clicked, this, &MerchantLoginScreen::onMerchantLoginPressed);
}

void MerchantLoginScreen::onMerchantLoginPressed()
{
    if (m_busy)
        return;
    submit(m_account->text(), m_password->text());
}

QCoro::Task<> MerchantLoginScreen::submit(QString account, QString password)
{
    QPointer<MerchantLoginScreen> self(this);
    setBusy(true);
    showError({});
    std::string failure;
    try {
        // Made first and awaited by name: g++ 12 releases the temporaries of an awaited expression twice.
        QCoro::Task<> login = m_container.notifier(sessionProvider).merchantLoginFlow(account, password);
        co_await login;
    } catch (const std::exception &e) {
        failure = screenText(e);
    }
    // The session change may already have taken this screen away.
    if (!self)
        co_return;
    setBusy(false);
    if (!failure.empty()) {
        showError(QString::fromStdString(failure));
        takeBackRefusedEntry(m_password);
    }
}

void MerchantLoginScreen::setBusy(bool busy)
{
    m_busy = busy;
    m_login->setText(busy ? QStringLiteral("登录中…") : QStringLiteral("登录"));
    m_login->setEnabled(!busy);
    m_account->setEnabled(!busy);
    m_password->setEnabled(!busy);
}

void MerchantLoginScreen::showError(const QString &error)
{
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
}

} // namespace station
