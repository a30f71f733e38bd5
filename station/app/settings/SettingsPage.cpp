/*
 * Lays out the settings as a sidebar beside a content area that holds one section's page at a
 * time. The sidebar reports a choice through a callback to selectSection(), which marks it,
 * discards the shown page and puts a newly built one in its place. Pages are not cached, so coming
 * back to a section builds it afresh.
 */
#include "station/app/settings/SettingsPage.h"

#include "station/app/settings/GeneralSettingsPage.h"
#include "station/app/settings/SettingsPlaceholderPage.h"
#include "station/app/settings/SettingsSidebar.h"
#include "station/fiscal/ui/FiscalSettingsScreen.h"
#include "station/hostlink/ui/StationRoleScreen.h"
#include "station/printing/ui/KitchenPrintSettingsScreen.h"
#include "station/widgets/Looks.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace station {

SettingsPage::SettingsPage(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("settingsPage"));
    setAttribute(Qt::WA_StyledBackground);
    setPanelLook(this, PanelLook::page);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new SettingsSidebar(
        m_selected, [this](SettingsSection s) { selectSection(s); }, this);
    row->addWidget(m_sidebar);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("settingsContent"));
    m_content->setAttribute(Qt::WA_StyledBackground);
    setPanelLook(m_content, PanelLook::surface);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_content, 1);
    m_page = buildSectionPage(m_selected);
    m_contentLayout->addWidget(m_page);
}

void SettingsPage::selectSection(SettingsSection section)
{
    // Choosing the section already shown keeps its page and whatever state it holds.
    if (section == m_selected && m_page)
        return;
    m_selected = section;
    m_sidebar->setSelected(section);
    // The previous section's page goes, and its state with it.
    if (m_page) {
        m_contentLayout->removeWidget(m_page);
        // Hidden at once, because deleteLater() destroys the page only when control is back in the
        // event loop, and until then it remains a child of the content area.
        m_page->hide();
        m_page->deleteLater();
    }
    m_page = buildSectionPage(section);
    m_contentLayout->addWidget(m_page);
}

QWidget *SettingsPage::buildSectionPage(SettingsSection section)
{
    switch (section) {
    case SettingsSection::general:
        return new GeneralSettingsPage(m_content);
    case SettingsSection::host:
        return new StationRoleScreen(m_container, m_content);
    case SettingsSection::fiscal:
        return new FiscalSettingsScreen(m_container, m_content);
    case SettingsSection::kitchen:
        return new KitchenPrintSettingsScreen(m_container, m_content);
    case SettingsSection::receipt:
    case SettingsSection::shortcuts:
    case SettingsSection::account:
        // These sections share the placeholder below. With no default label, a compiler can warn
        // about a section added without a case.
        break;
    }
    return new SettingsPlaceholderPage(section, m_content);
}

} // namespace station
