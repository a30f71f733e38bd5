/*
 * Fills a scrolling column with one card and one hint, both worded from the section's label, so
 * the same class serves whichever section it is given.
 */
#include "station/app/settings/SettingsPlaceholderPage.h"

#include "station/widgets/Looks.h"
#include "station/widgets/SettingsList.h"
#include "station/widgets/SettingHintText.h"
#include "station/widgets/SettingTrailingRow.h"
#include "station/widgets/SettingsGroupCard.h"

#include <QLabel>
#include <QVBoxLayout>

namespace station {

SettingsPlaceholderPage::SettingsPlaceholderPage(SettingsSection section, QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("settingsPlaceholderPage"));
    QVBoxLayout *column = makeSettingsList(this);

    const QString label = settingsSectionInfo(section).label;
    auto *soon = new QLabel(QStringLiteral("即将开放"));
    soon->setObjectName(QStringLiteral("comingSoonLabel"));
    setTextLook(soon, TextLook::hint);
    column->addWidget(new SettingsGroupCard(
        label, {new SettingTrailingRow(QStringLiteral("功能准备中"), std::nullopt, soon)}));
    // The host section is named here by literal text, so a change to its label in
    // settingsSectionInfo has to be repeated in this sentence.
    column->addWidget(new SettingHintText(
        QStringLiteral("「") + label +
        QStringLiteral("」会按 Marvix 能力逐步补齐，当前可先使用「主机与分机」。")));
    // Takes up the spare height, so the card and hint stay at the top.
    column->addStretch();
}

} // namespace station
