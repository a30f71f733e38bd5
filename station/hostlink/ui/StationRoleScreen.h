#pragma once

// The settings section "主机与分机": make this station a client of the store's host, change
// the host address, or go back to being the host.

#include "station/core/Providers.h"

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace station {

class SettingSwitchRow;
class SettingTrailingRow;
struct StationRoleSteps;

class StationRoleScreen : public QWidget
{
    Q_OBJECT

public:
    explicit StationRoleScreen(ProviderContainer &container, QWidget *parent = nullptr);

    bool busy() const { return m_busy; }
    const QString &errorText() const { return m_error; }
    const QString &infoText() const { return m_info; }

    void onConnectAndSavePressed();
    void onClientRoleToggled(bool on);

private:
    friend struct StationRoleSteps;

    void refreshSession();
    void setBusy(bool busy);
    void showMessages(const QString &error, const QString &info);

    ProviderContainer &m_container;
    SettingSwitchRow *m_clientRole;
    QLineEdit *m_hostIp;
    SettingTrailingRow *m_connectRow;
    QPushButton *m_connect;
    SettingTrailingRow *m_statusRow;
    QLabel *m_status;
    QLabel *m_errorLabel;
    QLabel *m_infoLabel;
    bool m_busy = false;
    QString m_error;
    QString m_info;
    Subscription m_session;
};

} // namespace station
