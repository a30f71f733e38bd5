/*
 * Stacks a title band directly on a bordered block. Rows given to the constructor and rows added
 * later both go through addRow, which appends to the block's layout, so that layout has to exist
 * before the loop runs. Adding a row makes the block its parent, and so its owner.
 */
#include "station/widgets/SettingsGroupCard.h"

#include "station/widgets/SettingsList.h"

#include <QLabel>
#include <QVBoxLayout>

namespace station {

SettingsGroupCard::SettingsGroupCard(const QString &title, const std::vector<QWidget *> &rows,
                                     QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsGroupCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, kSettingsGroupGap, 0, 0);
    column->setSpacing(0);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("settingsGroupTitle"));
    m_title->setTextFormat(Qt::PlainText);
    // The band and the block below it make one card with round corners, like every card.
    m_title->setStyleSheet(
        QStringLiteral("background: #F0F2F5; color: #6B7280; font-size: 13px; font-weight: 500;"
                       " padding: 8px 16px; border: 1px solid #E5E7EB; border-bottom: none;"
                       " border-top-left-radius: 12px; border-top-right-radius: 12px;"));
    column->addWidget(m_title);

    auto *block = new QWidget(this);
    block->setObjectName(QStringLiteral("settingsGroupBlock"));
    block->setAttribute(Qt::WA_StyledBackground);
    // Selecting by object name keeps the border and corners off the rows, which as children would
    // otherwise take on the same rule.
    block->setStyleSheet(
        QStringLiteral("#settingsGroupBlock { background: white; border: 1px solid #E5E7EB;"
                       " border-bottom-left-radius: 12px; border-bottom-right-radius: 12px; }"));
    m_rows = new QVBoxLayout(block);
    // One pixel on each side keeps the rows from painting over the block's border.
    m_rows->setContentsMargins(1, 1, 1, 1);
    m_rows->setSpacing(0);
    column->addWidget(block);
    for (QWidget *row : rows)
        addRow(row);
}

void SettingsGroupCard::addRow(QWidget *row)
{
    m_rows->addWidget(row);
}

} // namespace station
