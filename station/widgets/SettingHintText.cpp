#include "station/widgets/SettingHintText.h"

namespace station {

SettingHintText::SettingHintText(const QString &text, QWidget *parent)
    : QLabel(parent), m_hint(text)
{
    setObjectName(QStringLiteral("settingHintText"));
    // Rich text only for the line height; the text itself is escaped, never read as markup.
    setTextFormat(Qt::RichText);
    setText(QStringLiteral("<p style=\"line-height:140%\">") + text.toHtmlEscaped() +
            QStringLiteral("</p>"));
    setWordWrap(true);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setContentsMargins(16, 8, 16, 8);
    setStyleSheet(QStringLiteral("font-size: 13px; color: #6B7280;"));
}

} // namespace station
