#include "station/widgets/SettingsList.h"

#include "station/widgets/Looks.h"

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
    setPanelLook(list, PanelLook::surface);
    auto *column = new QVBoxLayout(list);
    // Each group card keeps its gap above itself, so that cards replaced or shown later keep
    // it as well: the first one's gap is part of the page's top margin.
    column->setContentsMargins(kSettingsPageMargin, kSettingsPageMargin - kSettingsGroupGap, kSettingsPageMargin,
                               kSettingsPageMargin);
    column->setSpacing(0);
    scroll->setWidget(list);
    return column;
}

} // namespace station
