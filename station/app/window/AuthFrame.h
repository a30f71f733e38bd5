#pragma once

// The frame of the sign-in pages: a 40-pixel caption strip (drag area and window buttons)
// over the page.

#include "station/core/Providers.h"

#include <QWidget>

namespace station {

class WindowController;

class AuthFrame : public QWidget
{
    Q_OBJECT

public:
    AuthFrame(ProviderContainer &container, WindowController *window, QWidget *child, QWidget *parent = nullptr);
    QWidget *child() const { return m_child; }

private:
    QWidget *m_child;
};

} // namespace station
