/*
 * Lays out one settings row, with a title and optional subtitle on the left and an optional
 * control on the right, and paints its own separator line. The texts take the spare width and
 * wrap, so a long title makes the row taller instead of squeezing the control.
 */
#include "station/widgets/SettingRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace station {

SettingRow::SettingRow(const QString &title, const std::optional<QString> &subtitle,
                       QWidget *trailing, QWidget *parent)
    : QWidget(parent), m_trailing(trailing)
{
    setObjectName(QStringLiteral("settingRow"));
    setMinimumHeight(52);
    auto *row = new QHBoxLayout(this);
    // One pixel more at the bottom, where the separator is painted.
    row->setContentsMargins(16, 8, 16, 9);
    row->setSpacing(12);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("settingRowTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setStyleSheet(QStringLiteral("font-size: 15px; color: #1F2933;"));
    texts->addWidget(m_title);
    // Tests whether a subtitle was given, not whether it has text.
    if (subtitle) {
        m_subtitle = new QLabel(*subtitle, this);
        m_subtitle->setObjectName(QStringLiteral("settingRowSubtitle"));
        m_subtitle->setTextFormat(Qt::PlainText);
        m_subtitle->setWordWrap(true);
        m_subtitle->setStyleSheet(QStringLiteral("font-size: 12px; color: #6B7280;"));
        texts->addWidget(m_subtitle);
    }
    row->addLayout(texts, 1);
    if (m_trailing) {
        // From here the row owns the control and deletes it with itself.
        m_trailing->setParent(this);
        row->addWidget(m_trailing, 0, Qt::AlignVCenter | Qt::AlignRight);
    }
}

void SettingRow::paintEvent(QPaintEvent *)
{
    // The line between rows; the last row of a card ends on the card's own rounded border.
    QWidget *block = parentWidget();
    // Positions are relative to the parent: in a block 200 px high, a row ending at 199 or more
    // draws no line.
    if (block && block->objectName() == QLatin1String("settingsGroupBlock") &&
        y() + height() >= block->height() - 1)
        return;
    QPainter painter(this);
    painter.fillRect(rect().adjusted(0, height() - 1, 0, 0), QColor(0xE5, 0xE7, 0xEB));
}

} // namespace station
