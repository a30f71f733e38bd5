/*
 * Builds a fixed column of section rows and reports clicks on them through one callback. A click
 * does not move the highlight by itself: the owner answers the callback and calls setSelected,
 * which passes the choice on to the rows. The rows are made once, in the constructor, from the
 * enabled sections.
 */
#include "station/app/settings/SettingsSidebar.h"

#include "station/app/settings/SettingsSidebarItem.h"
#include "station/widgets/Looks.h"
#include "station/widgets/Palette.h"

#include <QFrame>
#include <QPainter>
#include <QVBoxLayout>

#include <memory>

namespace station {

SettingsSidebar::SettingsSidebar(SettingsSection selected,
                                 std::function<void(SettingsSection)> onSelect, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsSidebar"));
    setFixedWidth(220);
    auto *column = new QVBoxLayout(this);
    // The 1 pixel on the right keeps the rows off the separator line that paintEvent draws there.
    column->setContentsMargins(0, 8, 1, 8);
    column->setSpacing(0);
    // The click handlers share this one copy of the callback, which lives as long as a handler
    // still holds it.
    auto select = std::make_shared<std::function<void(SettingsSection)>>(std::move(onSelect));
    for (SettingsSection section : enabledSettingsSections()) {
        auto *item = new SettingsSidebarItem(section, section == selected, this);
        connect(item, &QAbstractButton::clicked, this, [select, section] {
            if (*select)
                (*select)(section);
        });
        column->addWidget(item);
        m_items.push_back(item);
        // With general, kitchen, host and fiscal enabled, this leaves three groups: general and
        // kitchen, host, fiscal. A divider belongs to its section's row, so disabling that section
        // removes it too.
        if (section == SettingsSection::kitchen || section == SettingsSection::host) {
            auto *divider = new QFrame(this);
            divider->setObjectName(QStringLiteral("settingsSidebarDivider"));
            divider->setFixedHeight(1);
            setPanelLook(divider, PanelLook::divider);
            column->addWidget(divider);
        }
    }
    column->addStretch();
}

void SettingsSidebar::setSelected(SettingsSection section)
{
    // Rows whose state does not change return early, so a move from one section to another
    // refreshes just two of them.
    for (SettingsSidebarItem *item : m_items)
        item->setSelected(item->section() == section);
}

void SettingsSidebar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kSurface);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), kSeparator);
}

} // namespace station
