/*
 * Lets the user choose whether this station runs as the host or as a client of another host, and
 * shows the current role. The switch and the connect button both start a coroutine that awaits the
 * role change and then reports back to the screen. While it runs, a shared busy flag locks the
 * inputs; each path that sets the flag also has to clear it. The role and status rows are filled
 * from the session, at construction and again through the session listener, not from the outcome
 * of the coroutine.
 */
#include "station/hostlink/ui/StationRoleScreen.h"

#include "station/widgets/Looks.h"
#include "station/widgets/SettingsList.h"
#include "station/widgets/SettingHintText.h"
#include "station/widgets/SettingSwitch.h"
#include "station/widgets/SettingSwitchRow.h"
#include "station/widgets/SettingTrailingRow.h"
#include "station/widgets/SettingsGroupCard.h"
#include "station/account/SessionNotifier.h"
#include "station/account/StationRole.h"
#include "station/core/Errors.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

namespace station {

// The role changes, each awaited by name in a statement of its own (g++ 12 releases the
// temporaries of an awaited expression twice).
struct StationRoleSteps
{
    enum class Step { switchToClient, startHost };

    // The parameters are taken by value because the coroutine outlives the slot that starts it:
    // the texts are kept in its frame across the await. The container is a plain pointer, so it
    // must live until the role change has finished.
    static QCoro::Task<> run(QPointer<StationRoleScreen> screen, ProviderContainer *container,
                             Step step, QString address, QString successInfo)
    {
        std::string failure;
        try {
            if (step == Step::switchToClient) {
                QCoro::Task<void> task = switchToClientRole(*container, address);
                co_await task;
            } else {
                QCoro::Task<void> task = startHostForSession(*container);
                co_await task;
            }
        } catch (const std::exception &e) {
            // The exception ends here as text, so both outcomes go on to the code below that
            // releases the screen. An empty failure text stands for success.
            failure = station::screenText(e);
        }
        // The section may have been left while the station waited.
        if (!screen)
            co_return;
        if (failure.empty())
            screen->showMessages({}, successInfo);
        else
            screen->showMessages(QString::fromStdString(failure), {});
        // Releases the busy state set by the slot that started the run, after success and failure
        // alike. Without it the inputs would stay disabled.
        screen->setBusy(false);
    }
};

StationRoleScreen::StationRoleScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("stationRoleScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    outer->addWidget(scroll);
    QVBoxLayout *column = makeSettingsList(scroll);

    m_clientRole = new SettingSwitchRow(QStringLiteral("作为分机"), std::nullopt, false,
                                        [this](bool on) { onClientRoleToggled(on); });
    m_clientRole->settingSwitch()->setObjectName(QStringLiteral("clientRoleSwitch"));

    m_hostIp = new QLineEdit;
    m_hostIp->setObjectName(QStringLiteral("hostIpField"));
    m_hostIp->setAccessibleName(QStringLiteral("主机 IP"));
    m_hostIp->setFixedWidth(220);
    m_hostIp->setAlignment(Qt::AlignRight);
    m_hostIp->setPlaceholderText(QStringLiteral("192.168.1.10"));
    auto *hostIpRow =
        new SettingTrailingRow(QStringLiteral("主机 IP"),
                               QStringLiteral("开启分机前请先填写，例如 192.168.1.10"), m_hostIp);

    m_connect = new QPushButton(QStringLiteral("连接并保存"));
    m_connect->setObjectName(QStringLiteral("connectAndSaveButton"));
    m_connectRow = new SettingTrailingRow(QStringLiteral("连接主机"), std::nullopt, m_connect);

    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("roleStatusLabel"));
    m_status->setTextFormat(Qt::PlainText);
    setTextLook(m_status, TextLook::hint);
    m_statusRow = new SettingTrailingRow(QStringLiteral("当前状态"), std::nullopt, m_status);

    column->addWidget(new SettingsGroupCard(QStringLiteral("本机角色"),
                                            {m_clientRole, hostIpRow, m_connectRow, m_statusRow}));
    column->addWidget(new SettingHintText(QStringLiteral(
        "默认本机就是店内主机。只有需要多台收银机时，才把本台设为分机并填写主机 IP。")));

    m_errorLabel = new QLabel;
    m_errorLabel->setObjectName(QStringLiteral("roleErrorLabel"));
    // Error texts can come from exceptions, so any markup in them is shown literally instead of
    // being rendered.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setContentsMargins(16, 4, 16, 4);
    setTextLook(m_errorLabel, TextLook::error);
    m_errorLabel->hide();
    column->addWidget(m_errorLabel);
    m_infoLabel = new QLabel;
    m_infoLabel->setObjectName(QStringLiteral("roleInfoLabel"));
    m_infoLabel->setTextFormat(Qt::PlainText);
    m_infoLabel->setWordWrap(true);
    m_infoLabel->setContentsMargins(16, 4, 16, 4);
    setTextLook(m_infoLabel, TextLook::info);
    m_infoLabel->hide();
    column->addWidget(m_infoLabel);
    column->addStretch();

    connect(m_connect, &QPushButton::clicked, this, &StationRoleScreen::onConnectAndSavePressed);
    m_session = container.listen(sessionProvider, [this] { refreshSession(); });
    // The field is prefilled only here. Later session changes go through refreshSession, which
    // leaves the field alone, so they don't overwrite what the user is typing.
    m_hostIp->setText(prefillHostIp(container.notifier(sessionProvider).currentSession()));
    // Has to come after the rows are built, because it writes to them directly.
    refreshSession();
}

void StationRoleScreen::refreshSession()
{
    const DeviceSession session = m_container.notifier(sessionProvider).currentSession();
    const bool client = session.role == NodeRole::client;
    m_clientRole->setValue(client);
    // Reconnecting to a host only makes sense for a client, so a host doesn't see this row. The
    // status row depends on the stored address instead and can show in either role.
    m_connectRow->setVisible(client);
    m_statusRow->setVisible(session.hostBaseUrl.has_value());
    if (session.hostBaseUrl)
        m_status->setText((client ? QStringLiteral("分机") : QStringLiteral("主机")) +
                          QStringLiteral(" · ") + *session.hostBaseUrl);
}

void StationRoleScreen::onConnectAndSavePressed()
{
    // Only one role change runs at a time from this screen; a press during a run is dropped, not
    // queued.
    if (m_busy)
        return;
    // The busy state and the cleared messages must come before the run: a QCoro task starts at
    // once and could finish before the call returns, and its result would then be wiped.
    setBusy(true);
    showMessages({}, {});
    // The text as typed: an empty field is tried (and fails on the connection).
    StationRoleSteps::run(QPointer<StationRoleScreen>(this), &m_container,
                          StationRoleSteps::Step::switchToClient, m_hostIp->text(),
                          QStringLiteral("主机地址已更新"));
}

void StationRoleScreen::onClientRoleToggled(bool on)
{
    if (m_busy)
        return;
    setBusy(true);
    showMessages({}, {});
    if (!on) {
        // Going back to host needs no address, so the empty one passed here is never read.
        StationRoleSteps::run(QPointer<StationRoleScreen>(this), &m_container,
                              StationRoleSteps::Step::startHost, {},
                              QStringLiteral("已恢复为本机主机"));
        return;
    }
    // Unlike the connect button, the switch trims the text first: a field holding only spaces
    // counts as empty and stops at the message below.
    const QString address = m_hostIp->text().trimmed();
    if (address.isEmpty()) {
        showMessages(QString::fromStdString(screenText(StateError("请先填写主机 IP"))), {});
        // No coroutine was started on this path, so the busy state has to be released here.
        setBusy(false);
        return;
    }
    StationRoleSteps::run(QPointer<StationRoleScreen>(this), &m_container,
                          StationRoleSteps::Step::switchToClient, address,
                          QStringLiteral("已切换为分机"));
}

void StationRoleScreen::setBusy(bool busy)
{
    m_busy = busy;
    m_clientRole->setSwitchEnabled(!busy);
    m_hostIp->setEnabled(!busy);
    m_connect->setEnabled(!busy);
    m_connect->setText(busy ? QStringLiteral("连接中…") : QStringLiteral("连接并保存"));
}

// An empty text hides its label, so passing two empty texts clears both, and a new result replaces
// the previous one whichever kind it was.
void StationRoleScreen::showMessages(const QString &error, const QString &info)
{
    m_error = error;
    m_info = info;
    m_errorLabel->setText(error);
    m_errorLabel->setVisible(!error.isEmpty());
    m_infoLabel->setText(info);
    m_infoLabel->setVisible(!info.isEmpty());
}

} // namespace station
