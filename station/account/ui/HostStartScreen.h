#pragma once

// "/auth/host": starting the host service failed at login or at start; this screen says why and
// offers to try again, first asking for the cause to be dealt with where a retry alone cannot
// work. A station told to join a host shows here why it has not joined it yet.

#include "station/core/Providers.h"

#include <optional>

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace station {

class AuthCard;
struct HostStartSteps;

class HostStartScreen : public QWidget
{
    Q_OBJECT

public:
    explicit HostStartScreen(ProviderContainer &container, QWidget *parent = nullptr);

    bool busy() const { return m_busy; }
    const QString &errorText() const { return m_error; }
    void onRetryHostStart();

private:
    friend struct HostStartSteps;

    void refreshStoreName();
    void refreshNote();
    void setBusy(bool busy);
    void showError(const QString &error);

    ProviderContainer &m_container;
    AuthCard *m_card;
    QPushButton *m_retry;
    QLabel *m_note;
    QLabel *m_errorLabel;
    bool m_busy = false;
    QString m_error;
    Subscription m_session;
    Subscription m_startFailed;
    Subscription m_join;
    std::optional<QString> m_joinHost;
};

} // namespace station
