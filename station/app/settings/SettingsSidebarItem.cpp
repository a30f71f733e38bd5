/*
 * Draws one clickable section row whose look depends on a single selected flag. The constructor
 * builds the icon and label, and refresh gives them the colours and text for the current state.
 * setSelected changes the flag and calls refresh again, while paintEvent adds the background and
 * marker bar behind the labels. Being a button, the row leaves it to whoever connects to clicked
 * to act on a tap.
 */
#include "station/app/settings/SettingsSidebarItem.h"

#include "station/widgets/Looks.h"
#include "station/widgets/Palette.h"
#include "station/widgets/StationIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace station {

namespace {

// Cuts off the prefix that settingsSectionText puts in front, so "SettingsSection.host" becomes
// "host" and the row's object name "hostSectionItem". The prefix here must match the one written
// there.
QString sectionName(SettingsSection section)
{
    return settingsSectionText(section).mid(QStringLiteral("SettingsSection.").size());
}

// Our own drawings in place of the icon font's glyphs, one per section.
StationIcon sectionIcon(SettingsSection section)
{
    switch (section) {
    case SettingsSection::general:
        return StationIcon::tune;
    case SettingsSection::receipt:
        return StationIcon::receipt;
    case SettingsSection::kitchen:
        return StationIcon::kitchen;
    case SettingsSection::host:
        return StationIcon::hostLan;
    case SettingsSection::fiscal:
        return StationIcon::fiscal;
    case SettingsSection::shortcuts:
        return StationIcon::shortcuts;
    case SettingsSection::account:
        return StationIcon::account;
    }
    return StationIcon::genericOutline;
}

} // namespace

SettingsSidebarItem::SettingsSidebarItem(SettingsSection section, bool selected, QWidget *parent)
    : QAbstractButton(parent), m_section(section), m_selected(selected)
{
    setObjectName(sectionName(section) + QStringLiteral("SectionItem"));
    const SettingsSectionInfo info = settingsSectionInfo(section);
    setAccessibleName(info.label);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(44);
    auto *row = new QHBoxLayout(this);
    // The 3 pixel marker bar is painted inside the left margin, which leaves 16 pixels between it
    // and the icon.
    row->setContentsMargins(19, 0, 12, 0);
    row->setSpacing(10);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("sectionIcon"));
    // Mouse events pass through the icon and the label to the button, so a press on either counts
    // as a press on the row.
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_icon->setFixedSize(20, 20);
    row->addWidget(m_icon);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("sectionLabel"));
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setMaximumHeight(40); // two lines
    row->addWidget(m_label, 1);
    // Must come after both labels are made, as refresh writes to them.
    refresh();
}

void SettingsSidebarItem::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    refresh();
}

void SettingsSidebarItem::refresh()
{
    const QColor color = m_selected ? kPrimary : kText;
    // The colour is part of the pixmap, so a change of selection needs a newly drawn icon.
    m_icon->setPixmap(stationIcon(sectionIcon(m_section), color, 20, devicePixelRatioF()));
    const QString label = settingsSectionInfo(m_section).label;
    // Allows for two wrapped lines of about 160 pixels. In the 220 pixel sidebar a row is 219
    // wide, and margins, icon and spacing take 19 + 20 + 10 + 12 = 61, leaving 158 for the label.
    m_label->setText(fontMetrics().elidedText(label, Qt::ElideRight, 2 * 160));
    setTextLook(m_label, m_selected ? TextLook::navItemSelected : TextLook::navItem);
    update();
}

void SettingsSidebarItem::paintEvent(QPaintEvent *)
{
    // An unselected row paints no background, so the sidebar's surface shows through.
    if (!m_selected)
        return;
    QPainter painter(this);
    QColor tint = kPrimary;
    tint.setAlphaF(0.08);
    painter.fillRect(rect(), tint);
    // Drawn after the tint so that the bar keeps its full colour.
    painter.fillRect(QRect(0, 0, 3, height()), kPrimary);
}

} // namespace station
