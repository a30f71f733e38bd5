#pragma once

// The root component: keeps the station's background services alive from the first frame and
// shows the router's pages.

#include "station/core/Providers.h"

#include <QWidget>

#include <vector>

namespace station {

class RouterView;
class WindowController;

class StationApp : public QWidget
{
    Q_OBJECT

public:
    StationApp(ProviderContainer &container, WindowController *window, QWidget *parent = nullptr);
    RouterView *routerView() const { return m_view; }

private:
    ProviderContainer &m_container;
    std::vector<Subscription> m_services;
    RouterView *m_view;
    bool m_toldUnprinted = false;
};

} // namespace station
