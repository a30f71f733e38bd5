/*
 * Runs the store download and shows its progress, or its error with a retry button. The first show
 * event queues one run through a zero timer; later runs come from the button. The run is a
 * coroutine that can outlive the screen, so it reaches the widgets through a guarded pointer once
 * it has suspended. setProgress and showError share m_progress and the error label to decide what
 * the bar displays.
 */
#include "station/account/ui/StoreSyncScreen.h"

#include "station/account/SessionNotifier.h"
#include "station/account/StoreSync.h"
#include "station/account/ui/AuthCard.h"
#include "station/core/Errors.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace station {

StoreSyncScreen::StoreSyncScreen(ProviderContainer &container, QWidget *parent) : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("storeSyncScreen"));
    m_card = new AuthCard(QStringLiteral("同步门店数据"), QStringLiteral("第一次进店需要下载菜品、桌台和员工"), this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_card);

    QVBoxLayout *content = m_card->content();
    QWidget *host = content->parentWidget();
    m_bar = new QProgressBar(host);
    m_bar->setObjectName(QStringLiteral("storeSyncProgress"));
    // Thousandths of the download: a progress of 0.4567 is shown as 457.
    m_bar->setRange(0, 1000);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    content->addWidget(m_bar);
    m_status = new QLabel(QStringLiteral("准备同步…"), host);
    m_status->setObjectName(QStringLiteral("storeSyncStatus"));
    m_status->setProperty("textStyle", QStringLiteral("labelMedium"));
    m_status->setTextFormat(Qt::PlainText);
    content->addWidget(m_status);
    m_error = new QLabel(host);
    m_error->setObjectName(QStringLiteral("storeSyncError"));
    m_error->setProperty("textStyle", QStringLiteral("error"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->hide();
    content->addWidget(m_error);
    m_retry = new QPushButton(QStringLiteral("重试"), host);
    m_retry->setObjectName(QStringLiteral("storeSyncRetryButton"));
    m_retry->hide();
    content->addWidget(m_retry, 0, Qt::AlignLeft);
    connect(m_retry, &QPushButton::clicked, this, &StoreSyncScreen::startStoreSync);
}

void StoreSyncScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    scheduleStoreSync();
}

void StoreSyncScreen::scheduleStoreSync()
{
    // Once, after the first frame has been drawn.
    if (m_scheduled)
        return;
    // Never reset, so hiding and showing the screen again does not start another download. Retry
    // goes straight to startStoreSync and is not held back by this flag.
    m_scheduled = true;
    // With this as the context object, the call is dropped if the screen is destroyed before the
    // timer fires.
    QTimer::singleShot(0, this, &StoreSyncScreen::startStoreSync);
}

void StoreSyncScreen::startStoreSync()
{
    // The returned task is discarded on purpose: a QCoro task starts at once and runs on to its
    // end without its handle.
    runStoreSync();
}

QCoro::Task<> StoreSyncScreen::runStoreSync()
{
    // Becomes null when the screen is destroyed, which can happen while the sync is suspended.
    // After that, progress reports and the final error are dropped.
    QPointer<StoreSyncScreen> self(this);
    // Also hides the retry button, so it cannot be clicked a second time during a run.
    showError({});
    setProgress(0, QStringLiteral("准备同步…"));
    ProviderContainer &container = m_container;
    std::string failure;
    try {
        StoreSyncHooks hooks = container.notifier(sessionProvider).storeSyncHooks();
        SyncProgress progress = [self](double value, const QString &text) {
            if (self)
                self->setProgress(value, text);
        };
        // Made first and awaited by name: g++ 12 releases the temporaries of an awaited expression twice.
        QCoro::Task<void> sync = syncStoreData(container, std::move(hooks), std::move(progress));
        co_await sync;
    } catch (const std::exception &e) {
        failure = screenText(e);
    }
    if (self && !failure.empty())
        self->showError(QString::fromStdString(failure));
}

void StoreSyncScreen::setProgress(double progress, const QString &status)
{
    // A value outside 0 to 1 is pulled to the nearer end, so 1.2 fills the bar at 1000.
    m_progress = std::clamp(progress, 0.0, 1.0);
    // While an error is on display the bar stays at zero, though m_progress still records the
    // value.
    m_bar->setValue(m_error->isVisible() ? 0 : static_cast<int>(std::lround(m_progress * 1000)));
    m_status->setText(status);
}

void StoreSyncScreen::showError(const QString &error)
{
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
    m_retry->setVisible(!error.isEmpty());
    m_bar->setValue(error.isEmpty() ? static_cast<int>(std::lround(m_progress * 1000)) : 0);
}

} // namespace station
