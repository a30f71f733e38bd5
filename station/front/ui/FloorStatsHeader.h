#pragma once

// The floor totals in the station's top bar: the whole store and the current area.

#include "station/core/Providers.h"
#include "station/core/StoreData.h"

#include <QWidget>

#include <vector>

class QLabel;

namespace station {

class FloorStatsHeader : public QWidget
{
public:
    explicit FloorStatsHeader(ProviderContainer &container, QWidget *parent = nullptr);

    QString storeText() const;
    QString areaText() const;

private:
    struct Group
    {
        QLabel *label = nullptr;
        QLabel *amount = nullptr;
        QLabel *person = nullptr;
        QLabel *guests = nullptr;
    };
    Group makeGroup(const QString &prefix);
    void refresh();

    ProviderContainer &m_container;
    Group m_store;
    Group m_area;
    std::vector<Subscription> m_subscriptions;
};

} // namespace station
