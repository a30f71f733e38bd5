#pragma once

// The settings section "税务": the country, the tax plug-in and VERI*FACTU switches, the agency's
// environment, and the issuer's and software producer's data with the certificate paths. The
// switches and dropdowns act at once; the texts are kept as typed until "保存资料".

#include "station/core/Providers.h"

#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace station {

class SettingHintText;
class SettingSwitchRow;
class SettingsGroupCard;
struct FiscalSettings;
struct FiscalSettingsTexts;

class FiscalSettingsScreen : public QWidget
{
    Q_OBJECT

public:
    explicit FiscalSettingsScreen(ProviderContainer &container, QWidget *parent = nullptr);

    void onSavePressed();
    // The last save's failure as shown under the button; empty when none.
    const QString &saveError() const { return m_saveError; }
    // Why a switch was refused, as shown under the switches; empty when none.
    const QString &switchRefusal() const { return m_switchRefusal; }

private:
    friend struct FiscalSettingsSave;

    // The steps of the constructor, in the order the section is built.
    void buildCountryPart(QVBoxLayout *column);
    // What only Spain shows: the backlog note, the switches with their refusal line, the
    // issuer's and the agency's cards, the save button with its error line and the closing hint.
    QWidget *buildSpainPart(const FiscalSettings &initial, int spacing);
    QWidget *buildSwitchesCard();
    QWidget *buildIssuerCard(const FiscalSettings &initial);
    QWidget *buildVerifactuCard(const FiscalSettings &initial);
    void addSaveButton(QVBoxLayout *spain);
    // VERI*FACTU is switched on only over saved ids that can be registered.
    void onVerifactuSwitched(bool on);

    void refresh();
    void refreshBacklog();
    // What is wrong with the saved tax ids (one that passed no check), or empty.
    static QString savedTaxIdProblem(const FiscalSettings &settings);
    FiscalSettingsTexts currentTexts() const;
    void showSaveError(const QString &text);
    void showSwitchRefusal(const QString &text);

    ProviderContainer &m_container;
    QComboBox *m_country;
    SettingHintText *m_chooseCountryHint;
    QWidget *m_spainPart;
    SettingSwitchRow *m_plugin;
    SettingSwitchRow *m_verifactu;
    QComboBox *m_environment;
    QLineEdit *m_legalName;
    QLineEdit *m_taxId;
    QLineEdit *m_address;
    QLineEdit *m_series;
    QLineEdit *m_producerName;
    QLineEdit *m_producerTaxId;
    QLineEdit *m_certPemPath;
    QLineEdit *m_keyPemPath;
    QPushButton *m_save;
    QLabel *m_saveErrorLabel;
    QLabel *m_switchRefusalLabel;
    QLabel *m_backlog;
    QString m_saveError;
    QString m_switchRefusal;
    bool m_saving = false;
    Subscription m_settings;
    Subscription m_backlogWatch;
};

} // namespace station
