#pragma once

// Our own layer over the desktop's window management: the calls the station makes on its one
// main window, and the window events it listens to. The widget-backed implementation lives
// with the application (station/WidgetWindowController.h); this layer stays free of widgets.

#include <QObject>
#include <QSize>
#include <QString>

namespace station {

enum class WindowEvent { maximize, unmaximize, minimize, restore };

// "maximize", "unmaximize", "minimize", "restore".
QString windowEventName(WindowEvent event);

class WindowController : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~WindowController() override = default;

    // The native title bar goes; the station draws its own caption.
    virtual void hideTitleBar() = 0;
    virtual bool isFullScreen() const = 0;
    virtual void leaveFullScreen() = 0;
    virtual bool isMaximized() const = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual bool isMinimized() const = 0;
    virtual void minimize() = 0;
    virtual void restore() = 0;
    virtual void setSize(QSize size) = 0;
    virtual void center() = 0;
    virtual void setMinimumSize(QSize size) = 0;
    virtual void setTitle(const QString &title) = 0;
    // Shows the window as an active, focusable window.
    virtual void show() = 0;
    virtual void focus() = 0;
    // Lets the window manager move the window with the pointer from now on.
    virtual void startDragging() = 0;
    virtual void close() = 0;

signals:
    void windowEventOccurred(station::WindowEvent event);
};

inline constexpr QSize kStartWindowSize{1366, 768};
inline constexpr QSize kMinimumWindowSize{1024, 640};
inline constexpr const char *kWindowTitle = "卡沃 Pos 0.1.8";

// The start options, once the native window exists: no title bar, out of full screen, not
// maximised, not minimised, 1366 × 768 centred, at least 1024 × 640, the station's title.
void applyStartupWindowOptions(WindowController &window);

// The whole preparation of the main window: start options, then maximised, shown and focused.
void configureMainWindow(WindowController &window);

} // namespace station
