#pragma once

#include "station/core/Providers.h"
#include "station/platform/WindowController.h"

namespace station {

// The main window's controller; start-up overrides it with the one over the real window.
extern const Provider<WindowController *> windowControllerProvider;

} // namespace station
