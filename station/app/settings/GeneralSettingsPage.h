#pragma once

// The general section of the settings page: five options kept only in the page while it is
// shown; leaving the section brings back the defaults.

#include <QScrollArea>

class QComboBox;

namespace station {

class SettingSwitchRow;

struct GeneralSettingsOptions
{
    bool systemPopup = true;
    bool repeatPendingReminder = false;
    bool voiceBroadcast = true;
    bool mergeItemsAtCheckout = true;
    int tablesPerRow = 4;
    bool operator==(const GeneralSettingsOptions &) const = default;
};

class GeneralSettingsPage : public QScrollArea
{
    Q_OBJECT

public:
    explicit GeneralSettingsPage(QWidget *parent = nullptr);

    const GeneralSettingsOptions &options() const { return m_options; }

private:
    void redraw();

    GeneralSettingsOptions m_options;
    SettingSwitchRow *m_systemPopup;
    SettingSwitchRow *m_repeatReminder;
    SettingSwitchRow *m_voice;
    SettingSwitchRow *m_merge;
    QComboBox *m_tablesPerRow;
};

} // namespace station
