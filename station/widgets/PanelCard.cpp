/*
 * Marks widgets as cards through the dynamic property "card", which a style sheet can select by;
 * WA_StyledBackground lets the widget paint the ground such a sheet gives it.
 */
#include "station/widgets/PanelCard.h"

#include <QWidget>

namespace station {

QWidget *makePanelCard(const QString &objectName, QWidget *parent)
{
    auto *card = new QWidget(parent);
    card->setObjectName(objectName);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setProperty("card", QStringLiteral("true"));
    return card;
}

void makeWarningCard(QWidget *card)
{
    card->setAttribute(Qt::WA_StyledBackground);
    card->setProperty("card", QStringLiteral("warning"));
}

} // namespace station
