#include "station/account/ui/HostStartScreen.h"

#include "station/account/HostJoinNotifier.h"
#include "station/account/HostStartFailedNotifier.h"
#include "station/account/SessionNotifier.h"
#include "station/account/StationRole.h"
#include "station/account/ui/AuthCard.h"
#include "station/core/Errors.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

namespace station {

struct HostStartSteps
{
    static QCoro::Task<> retry(QPointer<HostStartScreen> screen, ProviderContainer *container)
    {
        std::string failure;
        try {
            // Awaited by name: g++ 12 releases the temporaries of an awaited expression twice.
            QCoro::Task<void> task = startHostForSession(*container);
            co_await task;
        } catch (const std::exception &e) {
            failure = screenText(e);
        }
        // On success the router may already have replaced this screen.
        if (!screen)
            co_return;
        screen->showError(QString::fromStdString(failure));
        screen->setBusy(false);
    }
};

HostStartScreen::HostStartScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("hostStartScreen"));
    m_joinHost = container.read(joinHostAddressProvider);
    m_card = new AuthCard(m_joinHost ? QStringLiteral("连接店内主机") : QStringLiteral("启动本机主机"),
                          QStringLiteral("门店"), this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_card);

    QVBoxLayout *content = m_card->content();
    QWidget *host = content->parentWidget();
    m_note = new QLabel(host);
    m_note->setObjectName(QStringLiteral("hostStartNote"));
    m_note->setProperty("textStyle", QStringLiteral("labelMedium"));
    m_note->setTextFormat(Qt::PlainText);
    m_note->setWordWrap(true);
    content->addWidget(m_note);
    m_retry = new QPushButton(QStringLiteral("重试启动"), host);
    m_retry->setObjectName(QStringLiteral("retryHostStartButton"));
    content->addWidget(m_retry);
    m_errorLabel = new QLabel(host);
    m_errorLabel->setObjectName(QStringLiteral("hostStartError"));
    m_errorLabel->setProperty("textStyle", QStringLiteral("error"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();
    content->addWidget(m_errorLabel);

    connect(m_retry, &QPushButton::clicked, this, &HostStartScreen::onRetryHostStart);
    m_session = container.listen(sessionProvider, [this] { refreshStoreName(); });
    m_startFailed = container.listen(hostStartFailedProvider, [this] { refreshNote(); });
    m_join = container.listen(hostJoinProvider, [this] { refreshNote(); });
    refreshStoreName();
    refreshNote();
}

void HostStartScreen::refreshNote()
{
    if (m_joinHost) {
        // A station told to join a host starts none of its own: it says why it has not joined
        // yet and tries again by itself.
        const HostJoinState &join = m_container.read(hostJoinProvider);
        m_note->setText(QStringLiteral("本机是店内主机 ") + *m_joinHost +
                        QStringLiteral(" 的分机，不在本机启动主机。") +
                        (join.failure ? QStringLiteral("连不上时每隔几秒自动重试。") : QString()));
        setBusy(join.joining);
        showError(join.failure.value_or(QString()));
        return;
    }
    // The merchant login passes through this screen while its host start is still under way:
    // only a start that has failed is reported as one.
    const std::optional<HostStartFailure> &failure = m_container.read(hostStartFailedProvider);
    // A retry is the advice only where one can work; a refused database file fails the same
    // way until somebody deals with it, as the reason below says.
    QString advice;
    if (failure)
        advice = failure->retryHelps
                     ? QStringLiteral("刚才启动服务失败，请重试。")
                     : QStringLiteral("刚才启动服务失败，重试解决不了：请先按下面的提示处理数据库"
                                      "文件，处理好后再点「重试启动」。");
    m_note->setText(QStringLiteral("本机默认作为店内主机。") + advice +
                    QStringLiteral("若要把本台设为分机，请完成登录后到「设置」里配置。"));
    // Why the start failed, whichever road started it; a retry under way says its own.
    if (!m_busy)
        showError(failure ? failure->reason : QString());
}

void HostStartScreen::refreshStoreName()
{
    const DeviceSession session = m_container.notifier(sessionProvider).currentSession();
    m_card->setSubtitle(session.store ? session.store->name : QStringLiteral("门店"));
}

void HostStartScreen::onRetryHostStart()
{
    if (m_busy)
        return;
    if (m_joinHost) {
        m_container.notifier(hostJoinProvider).keepJoining();
        return;
    }
    setBusy(true);
    showError({});
    HostStartSteps::retry(QPointer<HostStartScreen>(this), &m_container);
}

void HostStartScreen::setBusy(bool busy)
{
    m_busy = busy;
    if (m_joinHost)
        m_retry->setText(busy ? QStringLiteral("连接中…") : QStringLiteral("重试连接"));
    else
        m_retry->setText(busy ? QStringLiteral("启动中…") : QStringLiteral("重试启动"));
    m_retry->setEnabled(!busy);
}

void HostStartScreen::showError(const QString &error)
{
    m_error = error;
    m_errorLabel->setText(error);
    m_errorLabel->setVisible(!error.isEmpty());
}

} // namespace station
