/*
 * Builds the tax settings form and carries what is entered to fiscalSettingsProvider. A tapped
 * switch or dropdown starts a coroutine that calls the settings notifier, and the listener on the
 * provider then repaints the widgets through refresh(). The text fields stand outside that loop:
 * they are filled once at construction, gathered by currentTexts() and written only by
 * onSavePressed(), after the tax ids pass their checks. The widgets must exist before the
 * listeners are set, because refresh() and refreshBacklog() use them without a null check.
 */
#include "station/fiscal/ui/FiscalSettingsScreen.h"

#include "station/core/Errors.h"
#include "station/fiscal/FiscalBacklog.h"
#include "station/fiscal/FiscalLogging.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/fiscal/SpanishTaxId.h"
#include "station/widgets/Looks.h"
#include "station/widgets/SettingHintText.h"
#include "station/widgets/SettingSwitchRow.h"
#include "station/widgets/SettingTrailingRow.h"
#include "station/widgets/SettingsGroupCard.h"
#include "station/widgets/SettingsList.h"
#include "station/widgets/StationTheme.h"
#include "station/widgets/Snackbar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include <tuple>

namespace station {

namespace {

// A single-line field of the form, 280 wide.
QLineEdit *formField(const QString &text, const char *objectName, const QString &placeholder = {})
{
    auto *field = new QLineEdit(text);
    field->setObjectName(QLatin1String(objectName));
    field->setFixedWidth(280);
    field->setPlaceholderText(placeholder);
    return field;
}

// The visible label doubles as the field's accessible name, since the field itself carries no
// caption that a screen reader could announce.
SettingTrailingRow *fieldRow(const QString &label, QLineEdit *field)
{
    field->setAccessibleName(label);
    return new SettingTrailingRow(label, std::nullopt, field);
}

// Selects the entry whose data equals value. The enum is cast to int because the entries store
// ints; a value with no entry gives index -1 and leaves the selection as it was.
template <class T> void selectData(QComboBox *box, T value)
{
    const int index = box->findData(static_cast<int>(value));
    if (index >= 0 && box->currentIndex() != index)
        box->setCurrentIndex(index);
}

// Two wordings for the same lack: this one refuses the switch, where the ids must already be
// saved; the next one refuses a save that would blank them while VERI*FACTU is on. Both are UTF-8
// bytes, so they are turned into QString with fromUtf8.
const char *const kVerifactuNeedsIdsSaved =
    "开启 VERI*FACTU 前，请先填写并保存开票方和软件方的名称与税号";
const char *const kVerifactuNeedsIds = "VERI*FACTU 已开启：开票方和软件方的名称与税号不能为空";

// The issuer's and the producer's names and tax ids, without which no record can be sent.
bool hasRegistrationIds(const FiscalSettings &settings)
{
    return settings.hasIssuerIds() && settings.hasProducerIds();
}

// What is wrong with a typed tax id, naming its field; empty when it is blank or right.
QString taxIdProblem(const QString &field, const QString &taxId)
{
    switch (checkSpanishTaxId(taxId)) {
    case TaxIdCheck::valid:
    case TaxIdCheck::empty:
        return QString();
    case TaxIdCheck::wrongForm:
        return field +
               QStringLiteral("格式不正确：应为 9 位 NIF、NIE 或 CIF（字母大写，如 B12345674）");
    case TaxIdCheck::wrongControl:
        return field + QStringLiteral("校验位不正确：请核对每一位");
    }
    // Reached only if the check yields a value outside the four cases; it is then treated as no
    // problem.
    return QString();
}

} // namespace

// The setters are awaited by name in statements of their own (g++ 12 releases the temporaries
// of an awaited expression twice); a failure is logged and, for the save, shown.
struct FiscalSettingsSave
{
    // The parameters are taken by value, so they live in the coroutine's frame across the await.
    // The screen may be closed meanwhile: QPointer then turns null, while the write itself goes
    // on.
    static QCoro::Task<> save(QPointer<FiscalSettingsScreen> screen, ProviderContainer *container,
                              FiscalSettingsTexts texts)
    {
        // Declared outside the try because it is read after the await; empty means the save
        // succeeded.
        QString failure;
        try {
            QCoro::Task<void> task = container->notifier(fiscalSettingsProvider).saveFiscalSettings(texts);
            co_await task;
        } catch (const std::exception &e) {
            qCWarning(lcFiscal)
                << "saving the fiscal settings failed:" << QString::fromStdString(errorText(e));
            failure = QString::fromStdString(screenText(e));
        }
        // Nobody is left to tell once the screen is gone; a failure has already been logged above.
        if (!screen)
            co_return;
        // Reset after success and failure alike, otherwise onSavePressed() would ignore every
        // later press.
        screen->m_saving = false;
        screen->showSaveError(failure);
        if (failure.isEmpty()) {
            // Saved: what a switch was refused for may be put right now.
            screen->showSwitchRefusal(QString());
            showSnackbar(screen, QStringLiteral("税务资料已保存"));
        }
    }

    // Runs one immediate change. A failure is only logged, and no screen is needed, since the
    // widgets follow the provider through refresh(). The pointer what is kept across the await, so
    // pass a string literal.
    template <class Action> static QCoro::Task<> change(ProviderContainer *container, const char *what, Action action)
    {
        try {
            QCoro::Task<void> task = action(container->notifier(fiscalSettingsProvider));
            co_await task;
        } catch (const std::exception &e) {
            qCWarning(lcFiscal) << "changing the fiscal setting" << what
                                      << "failed:" << QString::fromStdString(errorText(e));
        }
    }
};

// The container is held by reference and must outlive the screen. The order matters: the parts
// create the widgets, then the signals and listeners are attached, and the closing refresh() gives
// the widgets their first state.
FiscalSettingsScreen::FiscalSettingsScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("fiscalSettingsScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    outer->addWidget(scroll);
    QVBoxLayout *column = makeSettingsList(scroll);

    // The texts are read once: later changes of the settings never overwrite what is typed.
    const FiscalSettings initial = container.read(fiscalSettingsProvider);

    buildCountryPart(column);
    // The column's spacing is passed on so that the cards nested in the Spanish part stand as far
    // apart as those directly in the list.
    column->addWidget(buildSpainPart(initial, column->spacing()));
    column->addStretch();

    // Connected only now because m_save is created inside buildSpainPart(), by addSaveButton().
    connect(m_save, &QPushButton::clicked, this, &FiscalSettingsScreen::onSavePressed);
    m_settings = container.listen(fiscalSettingsProvider, [this] { refresh(); });
    m_backlogWatch = container.listen(fiscalBacklogProvider, [this] { refreshBacklog(); });
    refresh();
}

void FiscalSettingsScreen::buildCountryPart(QVBoxLayout *column)
{
    ProviderContainer *c = &m_container;
    m_country = new QComboBox;
    m_country->setObjectName(QStringLiteral("countryDropdown"));
    m_country->addItem(QStringLiteral("请选择国家"), static_cast<int>(FiscalCountry::none));
    m_country->addItem(QStringLiteral("España · 西班牙"), static_cast<int>(FiscalCountry::spain));
    // The activated signal comes only from a choice by the user, not from setCurrentIndex(), so
    // the selection made by refresh() is not written back as a new change.
    connect(m_country, &QComboBox::activated, this, [c, this](int index) {
        const QVariant data = m_country->itemData(index);
        // An index without data gives an invalid QVariant, whose toInt() would be 0 and pass for a
        // country.
        if (!data.isValid())
            return;
        const auto country = static_cast<FiscalCountry>(data.toInt());
        FiscalSettingsSave::change(c, "country",
                                   [country](FiscalSettingsNotifier &n) { return n.setFiscalCountry(country); });
    });
    column->addWidget(new SettingsGroupCard(
        QStringLiteral("税区"),
        {new SettingTrailingRow(QStringLiteral("国家"), QStringLiteral("各国开票规则和税局通道不同，须先选择再配置"),
                                m_country)}));

    m_chooseCountryHint = new SettingHintText(
        QStringLiteral("请先选择国家。当前已接入西班牙（含税拆分、本机税务流水、VERI*FACTU）。其他国家不会套用西班牙配置，"
                       "待对应税局通道完成后再单独开放。"));
    m_chooseCountryHint->setObjectName(QStringLiteral("chooseCountryHint"));
    column->addWidget(m_chooseCountryHint);
}

// Builds the Spanish part top to bottom. refresh() hides or shows it as a whole instead of
// rebuilding it, so text typed but not saved survives a change of country and back.
QWidget *FiscalSettingsScreen::buildSpainPart(const FiscalSettings &initial, int spacing)
{
    m_spainPart = new QWidget;
    m_spainPart->setObjectName(QStringLiteral("spainSettings"));
    auto *spain = new QVBoxLayout(m_spainPart);
    spain->setContentsMargins(0, 0, 0, 0);
    spain->setSpacing(spacing);

    // The sales not registered with the agency, and why, before anything is changed.
    m_backlog = new QLabel;
    m_backlog->setObjectName(QStringLiteral("fiscalBacklogText"));
    // Plain text keeps Qt from guessing rich text when the message happens to contain markup
    // characters.
    m_backlog->setTextFormat(Qt::PlainText);
    m_backlog->setWordWrap(true);
    m_backlog->setContentsMargins(16, 4, 16, 4);
    setTextLook(m_backlog, TextLook::alertStrong);
    // Starts hidden, as an empty label would still take up its margins; refreshBacklog() shows it
    // once there is text.
    m_backlog->hide();
    spain->addWidget(m_backlog);

    spain->addWidget(buildSwitchesCard());
    // A switch refused is told under the switches, where the tap was.
    m_switchRefusalLabel = new QLabel;
    m_switchRefusalLabel->setObjectName(QStringLiteral("switchRefusalLabel"));
    m_switchRefusalLabel->setTextFormat(Qt::PlainText);
    m_switchRefusalLabel->setWordWrap(true);
    m_switchRefusalLabel->setContentsMargins(16, 0, 16, 4);
    setTextLook(m_switchRefusalLabel, TextLook::error);
    m_switchRefusalLabel->hide();
    spain->addWidget(m_switchRefusalLabel);
    spain->addWidget(buildIssuerCard(initial));
    spain->addWidget(buildVerifactuCard(initial));
    addSaveButton(spain);
    spain->addWidget(new SettingHintText(
        QStringLiteral("未选国家或关闭插件时，开台、点菜、结账与现在一致。"
                       "VERI*FACTU 仅西班牙使用；默认连 AEAT 测试环境。"
                       "只有税局回包 EstadoRegistro=Correcto 且带 CSV 才显示「税局已受理」。"
                       "生产环境需要电子证书，并经顾问确认后再切换。")));
    return m_spainPart;
}

// Both rows start as off and get their real state from refresh(). The plug-in switch writes
// straight to the settings, while VERI*FACTU goes through onVerifactuSwitched(), which may refuse.
QWidget *FiscalSettingsScreen::buildSwitchesCard()
{
    ProviderContainer *c = &m_container;
    m_plugin = new SettingSwitchRow(QStringLiteral("启用税务插件"), QString(), false, [c](bool on) {
        FiscalSettingsSave::change(c, "plug-in", [on](FiscalSettingsNotifier &n) { return n.setFiscalPluginEnabled(on); });
    });
    m_plugin->setObjectName(QStringLiteral("pluginRow"));
    m_verifactu = new SettingSwitchRow(QStringLiteral("启用 VERI*FACTU"), QString(), false,
                                       [this](bool on) { onVerifactuSwitched(on); });
    m_verifactu->setObjectName(QStringLiteral("verifactuRow"));
    return new SettingsGroupCard(QStringLiteral("插件开关"), {m_plugin, m_verifactu});
}

// Judges the saved settings, not the fields, so ids typed but not yet saved do not count.
// Switching off is not checked and goes straight to the change.
void FiscalSettingsScreen::onVerifactuSwitched(bool on)
{
    // Records made without the ids, or with a wrong one, can never be registered: they are
    // refused before they exist.
    const FiscalSettings saved = m_container.read(fiscalSettingsProvider);
    if (on && !hasRegistrationIds(saved)) {
        showSwitchRefusal(QString::fromUtf8(kVerifactuNeedsIdsSaved));
        return;
    }
    // Comes after the check for missing ids because savedTaxIdProblem() lets blanks pass; here it
    // catches ids that are present but malformed or have a wrong control character.
    if (on) {
        if (const QString problem = savedTaxIdProblem(saved); !problem.isEmpty()) {
            showSwitchRefusal(QStringLiteral("开启 VERI*FACTU 前，请先改正并保存：") + problem);
            return;
        }
    }
    // Clears an earlier refusal before the change starts, so that it does not stay beside a switch
    // that was accepted.
    showSwitchRefusal(QString());
    FiscalSettingsSave::change(&m_container, "VERI*FACTU", [on](FiscalSettingsNotifier &n) {
        return n.setVerifactuEnabled(on);
    });
}

// The fields take their text from initial and are not refilled later. An empty series shows the
// placeholder only; currentTexts() still returns it as empty.
QWidget *FiscalSettingsScreen::buildIssuerCard(const FiscalSettings &initial)
{
    m_legalName = formField(initial.legalName, "legalNameField");
    m_taxId = formField(initial.taxId, "taxIdField");
    m_address = formField(initial.address, "addressField");
    m_series = formField(initial.series, "seriesField", QStringLiteral("默认 T"));
    return new SettingsGroupCard(QStringLiteral("开票方资料"),
                                 {fieldRow(QStringLiteral("商户法定名称"), m_legalName),
                                  fieldRow(QStringLiteral("税号 / NIF"), m_taxId),
                                  fieldRow(QStringLiteral("地址"), m_address),
                                  fieldRow(QStringLiteral("单据系列"), m_series)});
}

// Mixes two ways of storing: the environment is written as soon as it is chosen, while the five
// text fields wait for the save button.
QWidget *FiscalSettingsScreen::buildVerifactuCard(const FiscalSettings &initial)
{
    ProviderContainer *c = &m_container;
    m_environment = new QComboBox;
    m_environment->setObjectName(QStringLiteral("environmentDropdown"));
    m_environment->addItem(QStringLiteral("AEAT 测试环境"), static_cast<int>(VerifactuEnvironment::pruebas));
    m_environment->addItem(QStringLiteral("AEAT 生产环境"), static_cast<int>(VerifactuEnvironment::produccion));
    connect(m_environment, &QComboBox::activated, this, [c, this](int index) {
        const QVariant data = m_environment->itemData(index);
        // Without this check a missing entry would be cast to an environment from the value 0.
        if (!data.isValid())
            return;
        const auto environment = static_cast<VerifactuEnvironment>(data.toInt());
        FiscalSettingsSave::change(c, "environment", [environment](FiscalSettingsNotifier &n) {
            return n.setVerifactuEnvironment(environment);
        });
    });
    m_producerName = formField(initial.producerName, "producerNameField");
    m_producerTaxId = formField(initial.producerTaxId, "producerTaxIdField");
    // Only the paths are shown and kept; the files are read when a record is sent.
    m_certPemPath = formField(initial.certPemPath, "certPemPathField");
    m_keyPemPath = formField(initial.keyPemPath, "keyPemPathField");
    return new SettingsGroupCard(
        QStringLiteral("VERI*FACTU"),
        {new SettingTrailingRow(QStringLiteral("申报环境"), std::nullopt, m_environment),
         fieldRow(QStringLiteral("软件方名称"), m_producerName),
         fieldRow(QStringLiteral("软件方税号"), m_producerTaxId),
         fieldRow(QStringLiteral("证书 PEM 路径"), m_certPemPath),
         fieldRow(QStringLiteral("私钥 PEM 路径"), m_keyPemPath)});
}

// Creates the button and its error line but leaves the click unconnected; the constructor does
// that.
void FiscalSettingsScreen::addSaveButton(QVBoxLayout *spain)
{
    m_save = new QPushButton(QStringLiteral("保存资料"));
    m_save->setObjectName(QStringLiteral("saveFiscalButton"));
    setButtonRole(m_save, ButtonRole::primary);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(16, 8, 16, 0);
    buttonRow->addWidget(m_save);
    buttonRow->addStretch();
    spain->addLayout(buttonRow);
    m_saveErrorLabel = new QLabel;
    m_saveErrorLabel->setObjectName(QStringLiteral("saveErrorLabel"));
    m_saveErrorLabel->setTextFormat(Qt::PlainText);
    m_saveErrorLabel->setWordWrap(true);
    m_saveErrorLabel->setContentsMargins(16, 4, 16, 4);
    setTextLook(m_saveErrorLabel, TextLook::error);
    m_saveErrorLabel->hide();
    spain->addWidget(m_saveErrorLabel);
}

// Reports one problem at a time, the issuer's first; the producer's id is looked at only when the
// issuer's is right or blank.
QString FiscalSettingsScreen::savedTaxIdProblem(const FiscalSettings &settings)
{
    if (QString problem = taxIdProblem(QStringLiteral("开票方税号"), settings.taxId);
        !problem.isEmpty())
        return problem;
    return taxIdProblem(QStringLiteral("软件方税号"), settings.producerTaxId);
}

// The text depends on the backlog and on the settings, so this runs from both listeners: directly
// for the backlog, and at the end of refresh() for the settings.
void FiscalSettingsScreen::refreshBacklog()
{
    const QString text = fiscalBacklogText(m_container.read(fiscalBacklogProvider),
                                           m_container.read(fiscalSettingsProvider));
    m_backlog->setText(text);
    m_backlog->setVisible(!text.isEmpty());
}

// Copies the provider's state into the widgets. It reads everything afresh and may run any number
// of times; it enables or disables the text fields but leaves their contents alone.
void FiscalSettingsScreen::refresh()
{
    const FiscalSettings s = m_container.read(fiscalSettingsProvider);
    const bool spain = s.country == FiscalCountry::spain;
    // The plug-in counts as on only for Spain: with enabled true and no country chosen, pluginOn
    // is false and the fields stay locked.
    const bool pluginOn = s.enabled && spain;
    const bool verifactuOn = s.verifactuEnabled;
    selectData(m_country, s.country);
    m_chooseCountryHint->setVisible(s.country == FiscalCountry::none);
    m_spainPart->setVisible(spain);

    m_plugin->setValue(pluginOn);
    m_plugin->subtitleLabel()->setText(pluginOn ? QStringLiteral("已开启：结账按商品税率拆分，并生成本地税务流水")
                                                : QStringLiteral("已关闭：结账与销售走现有流程，不写税务流水"));
    // The stored value is shown even while the plug-in is off. With enabled false and
    // verifactuEnabled true, the row reads as on but cannot be tapped, and the environment and
    // certificate fields are locked too.
    m_verifactu->setValue(verifactuOn);
    m_verifactu->setSwitchEnabled(pluginOn);
    m_verifactu->subtitleLabel()->setText(verifactuOn
                                              ? QStringLiteral("结账后按 AEAT 规范生成 huella / XML / QR，并尝试发送税局")
                                              : QStringLiteral("关闭时不向税局发送"));

    for (QLineEdit *field : {m_legalName, m_taxId, m_address, m_series})
        field->setEnabled(pluginOn);
    selectData(m_environment, s.environment);
    m_environment->setEnabled(pluginOn && verifactuOn);
    // The producer's data can be entered before VERI*FACTU is switched on, which needs it.
    for (QLineEdit *field : {m_producerName, m_producerTaxId})
        field->setEnabled(pluginOn);
    for (QLineEdit *field : {m_certPemPath, m_keyPemPath})
        field->setEnabled(pluginOn && verifactuOn);
    // This also decides whether onSavePressed() does anything, since it checks the button's state.
    m_save->setEnabled(pluginOn);
    refreshBacklog();
}

// Takes the texts as typed, without trimming. Disabled fields are included, so saving while
// VERI*FACTU is off keeps the certificate paths instead of blanking them.
FiscalSettingsTexts FiscalSettingsScreen::currentTexts() const
{
    FiscalSettingsTexts t;
    t.address = m_address->text();
    t.certPemPath = m_certPemPath->text();
    t.keyPemPath = m_keyPemPath->text();
    t.legalName = m_legalName->text();
    t.producerName = m_producerName->text();
    t.producerTaxId = m_producerTaxId->text();
    t.series = m_series->text();
    t.taxId = m_taxId->text();
    return t;
}

// Checks in order: the form of each tax id, then missing ids if VERI*FACTU is on, then the save.
// Each refusal returns before m_saving is set, so the user can correct and press again.
void FiscalSettingsScreen::onSavePressed()
{
    // The method is public and can be called without a click, so the button's state is tested here
    // as well. m_saving keeps a second save from starting while one is under way.
    if (m_saving || !m_save->isEnabled())
        return;
    const FiscalSettingsTexts texts = currentTexts();
    // A tax id is checked where it is typed: a record made with a wrong one can never be sent.
    for (const auto &[field, label, text] :
         {std::tuple{m_taxId, QStringLiteral("开票方税号（税号 / NIF）"), texts.taxId},
          std::tuple{m_producerTaxId, QStringLiteral("软件方税号"), texts.producerTaxId}}) {
        if (const QString problem = taxIdProblem(label, text); !problem.isEmpty()) {
            showSaveError(problem);
            // Only the first wrong id is reported, and the cursor goes to its field.
            field->setFocus();
            return;
        }
    }
    // The typed texts are put into a throwaway FiscalSettings so that hasRegistrationIds() applies
    // the same rule as for the switch. With VERI*FACTU off, blanks may be saved.
    if (m_container.read(fiscalSettingsProvider).verifactuEnabled &&
        !hasRegistrationIds(FiscalSettings().copyWith({.legalName = texts.legalName,
                                                       .taxId = texts.taxId,
                                                       .producerName = texts.producerName,
                                                       .producerTaxId = texts.producerTaxId}))) {
        showSaveError(QString::fromUtf8(kVerifactuNeedsIds));
        return;
    }
    // Must be set before the call: a save that finishes without suspending resets the flag inside
    // save(), and setting it afterwards would block later saves.
    m_saving = true;
    FiscalSettingsSave::save(QPointer<FiscalSettingsScreen>(this), &m_container, texts);
}

// Keeps the string returned by switchRefusal() and the label in step; an empty text hides the
// line.
void FiscalSettingsScreen::showSwitchRefusal(const QString &text)
{
    m_switchRefusal = text;
    m_switchRefusalLabel->setText(text);
    m_switchRefusalLabel->setVisible(!text.isEmpty());
}

void FiscalSettingsScreen::showSaveError(const QString &text)
{
    m_saveError = text;
    m_saveErrorLabel->setText(text);
    m_saveErrorLabel->setVisible(!text.isEmpty());
}

} // namespace station
