#pragma once

// The settings section "厨打": the switch for printing kitchen tickets after each order, the
// printers the store data or this station's configuration names with where each prints, their
// target dialog and test page, the back office's push pull, and the newest print attempts. The
// screen keeps nothing of its own beyond one visit: every change goes to the configuration.

#include "station/core/Providers.h"

#include <optional>

#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace station {

class SettingSwitchRow;
class SettingTrailingRow;
class SettingsGroupCard;
struct KitchenSettingsSteps;

class KitchenPrintSettingsScreen : public QWidget
{
    Q_OBJECT

public:
    explicit KitchenPrintSettingsScreen(ProviderContainer &container, QWidget *parent = nullptr);

    const QStringList &printerNames() const { return m_printerNames; }
    const std::optional<QString> &testingPrinter() const { return m_testingPrinter; }
    const std::optional<QString> &message() const { return m_message; }
    bool messageIsError() const { return m_messageIsError; }

    // Lists the store data's printers and the configured ones anew. A failure to read them is
    // shown and logged, the list stays as it was, and false is returned.
    bool reloadPrinterNames();
    void showScreenMessage(const QString &text, bool isError = false);

    // The handlers of the page's buttons; each runs on without the caller waiting.
    void addPrinterByName();
    void editPrinterTarget(const QString &name);
    void testPrinterFromScreen(const QString &name);
    void runPushSyncNow();
    void onPrintingSwitched(bool on);

private:
    friend struct KitchenSettingsSteps;

    void redrawPrinters();
    void redrawPullState();
    void redrawPrintLog();
    void redrawMessage();
    void replaceCard(SettingsGroupCard *&card, SettingsGroupCard *next);

    ProviderContainer &m_container;
    QVBoxLayout *m_column;
    SettingSwitchRow *m_printingRow;
    SettingsGroupCard *m_printersCard = nullptr;
    QLabel *m_messageLabel;
    SettingTrailingRow *m_pullRow;
    QPushButton *m_syncButton;
    SettingsGroupCard *m_logCard = nullptr;
    // Shared by the rows' test buttons, which each redraw replaces.
    QObject *m_testPresses;

    QStringList m_printerNames;
    std::optional<QString> m_testingPrinter;
    std::optional<QString> m_message;
    bool m_messageIsError = false;

    Subscription m_config;
    Subscription m_log;
    Subscription m_pull;
};

} // namespace station
