/*
 * Names window events and brings a window into its starting state through WindowController's
 * virtual calls. configureMainWindow applies the start options first, which clear full screen,
 * maximised and minimised states before sizing. Only then does it maximise, show and focus the
 * window.
 */
#include "station/platform/WindowController.h"

namespace station {

QString windowEventName(WindowEvent event)
{
    switch (event) {
    case WindowEvent::maximize:
        return QStringLiteral("maximize");
    case WindowEvent::unmaximize:
        return QStringLiteral("unmaximize");
    case WindowEvent::minimize:
        return QStringLiteral("minimize");
    case WindowEvent::restore:
        return QStringLiteral("restore");
    }
    // Reached only by a value outside the four enumerators; the result is a null QString.
    return {};
}

void applyStartupWindowOptions(WindowController &window)
{
    window.hideTitleBar();
    if (window.isFullScreen())
        window.leaveFullScreen();
    if (window.isMaximized())
        window.unmaximize();
    if (window.isMinimized())
        window.restore();
    window.setSize(kStartWindowSize);
    window.center();
    window.setMinimumSize(kMinimumWindowSize);
    window.setTitle(QString::fromUtf8(kWindowTitle));
}

void configureMainWindow(WindowController &window)
{
    applyStartupWindowOptions(window);
    window.maximize();
    if (window.isMinimized())
        window.restore();
    window.show();
    window.focus();
}

} // namespace station
