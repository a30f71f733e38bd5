#include "station/widgets/SettingsList.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace station {

QVBoxLayout *makeSettingsList(QScrollArea *scroll)
{
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("settingsPageList"));
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    scroll->setWidget(list);
    return column;
}

} // namespace station
