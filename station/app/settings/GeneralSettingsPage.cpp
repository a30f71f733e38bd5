/*
 * Builds the general settings as a scrolling list of two cards and a hint, with m_options as the
 * one place where the values live. A switch or the combo box writes its new value there and calls
 * redraw(), which sets the widgets from it again. Nothing is read from or written to storage, so a
 * new page starts from the defaults of GeneralSettingsOptions.
 */
#include "station/app/settings/GeneralSettingsPage.h"

#include "station/widgets/SettingsList.h"
#include "station/widgets/SettingHintText.h"
#include "station/widgets/SettingSwitch.h"
#include "station/widgets/SettingSwitchRow.h"
#include "station/widgets/SettingTrailingRow.h"
#include "station/widgets/SettingsGroupCard.h"

#include <QComboBox>
#include <QVBoxLayout>

namespace station {

namespace {

// Must include the default of tablesPerRow, 4: for a value not listed here, redraw() leaves the
// combo box where it is.
constexpr int kTableCounts[] = {4, 5, 6, 8};

} // namespace

GeneralSettingsPage::GeneralSettingsPage(QWidget *parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("generalSettingsPage"));
    QVBoxLayout *column = makeSettingsList(this);

    // One helper serves the four switches: the member pointer names the option a row starts from
    // and writes back to.
    const auto switchRow = [this](const char *name, const QString &title,
                                  bool GeneralSettingsOptions::*option) {
        auto *row = new SettingSwitchRow(title, std::nullopt, m_options.*option,
                                         [this, option](bool value) {
                                             m_options.*option = value;
                                             redraw();
                                         });
        row->settingSwitch()->setObjectName(QLatin1String(name));
        return row;
    };
    m_systemPopup = switchRow("systemPopupSwitch", QStringLiteral("系统弹窗提示"),
                              &GeneralSettingsOptions::systemPopup);
    m_repeatReminder = switchRow("pendingOrderReminderSwitch", QStringLiteral("未处理订单重复提醒"),
                                 &GeneralSettingsOptions::repeatPendingReminder);
    m_voice = switchRow("voiceBroadcastSwitch", QStringLiteral("所有语音播报"),
                        &GeneralSettingsOptions::voiceBroadcast);
    m_merge = switchRow("mergeAtCheckoutSwitch", QStringLiteral("收款时合并商品"),
                        &GeneralSettingsOptions::mergeItemsAtCheckout);

    m_tablesPerRow = new QComboBox;
    m_tablesPerRow->setObjectName(QStringLiteral("tablesPerRowCombo"));
    m_tablesPerRow->setFrame(false);
    for (int count : kTableCounts)
        m_tablesPerRow->addItem(QString::number(count), count);
    // The activated signal comes from a choice by the user, not from setCurrentIndex(), so
    // redraw() does not trigger this slot.
    connect(m_tablesPerRow, &QComboBox::activated, this, [this](int index) {
        const QVariant value = m_tablesPerRow->itemData(index);
        if (!value.isValid())
            return;
        m_options.tablesPerRow = value.toInt();
        redraw();
    });

    column->addWidget(new SettingsGroupCard(QStringLiteral("提示设置"),
                                            {m_systemPopup, m_repeatReminder, m_voice}));
    column->addWidget(
        new SettingsGroupCard(QStringLiteral("界面设置"),
                              {m_merge, new SettingTrailingRow(QStringLiteral("一行显示桌台数量"),
                                                               std::nullopt, m_tablesPerRow)}));
    column->addWidget(new SettingHintText(
        QStringLiteral("以上选项目前仅保存在本页会话，持久化与业务联动后续接入。")));
    column->addStretch();
    // Comes last, because redraw() uses all four switch rows and the combo box, which must exist
    // by then.
    redraw();
}

void GeneralSettingsPage::redraw()
{
    m_systemPopup->setValue(m_options.systemPopup);
    m_repeatReminder->setValue(m_options.repeatPendingReminder);
    m_voice->setValue(m_options.voiceBroadcast);
    m_merge->setValue(m_options.mergeItemsAtCheckout);
    // The options hold the count, not its position in the list: 6 is found at index 2.
    const int index = m_tablesPerRow->findData(m_options.tablesPerRow);
    if (index >= 0 && index != m_tablesPerRow->currentIndex())
        m_tablesPerRow->setCurrentIndex(index);
}

} // namespace station
