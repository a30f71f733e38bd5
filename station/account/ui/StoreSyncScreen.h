/*
 * Declares a screen that downloads once on its first show and again on each retry, keeping the
 * progress value apart from what the bar displays.
 */
#pragma once

// "/auth/sync": the first download of the store's data, started once the screen is drawn.

#include "station/core/Providers.h"

#include <QWidget>

#include <QCoro/QCoroTask>

class QLabel;
class QProgressBar;
class QPushButton;

namespace station {

class AuthCard;

class StoreSyncScreen : public QWidget
{
    Q_OBJECT

public:
    explicit StoreSyncScreen(ProviderContainer &container, QWidget *parent = nullptr);

    // Between 0 and 1; after a failure it keeps the last value reached, although the bar drops to
    // zero.
    double progress() const { return m_progress; }
    void startStoreSync();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void scheduleStoreSync();
    QCoro::Task<> runStoreSync();
    void setProgress(double progress, const QString &status);
    void showError(const QString &error);

    ProviderContainer &m_container;
    AuthCard *m_card;
    QProgressBar *m_bar;
    QLabel *m_status;
    QLabel *m_error;
    QPushButton *m_retry;
    double m_progress = 0;
    bool m_scheduled = false;
};

} // namespace station
