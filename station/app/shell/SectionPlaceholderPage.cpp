/*
 * Stacks a tools icon over a line made from the given title and centres both in the page, with no
 * state kept after construction.
 */
#include "station/app/shell/SectionPlaceholderPage.h"

#include "station/widgets/Palette.h"
#include "station/widgets/StationIcons.h"

#include <QLabel>
#include <QVBoxLayout>

namespace station {

SectionPlaceholderPage::SectionPlaceholderPage(const QString &title, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sectionPlaceholderPage"));
    auto *column = new QVBoxLayout(this);
    // This stretch and the one at the end share the spare height equally, which centres the block
    // vertically.
    column->addStretch();
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("placeholderIcon"));
    icon->setPixmap(stationIcon(StationIcon::construction, kSecondary, 48, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addSpacing(12);
    auto *text = new QLabel(title + QStringLiteral(" 建设中"), this);
    text->setObjectName(QStringLiteral("placeholderTitle"));
    text->setProperty("textStyle", QStringLiteral("titleMedium"));
    // Keeps a title that contains markup characters from being read as rich text.
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch();
}

} // namespace station
