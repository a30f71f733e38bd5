/*
 * A row of caption buttons that commands a window controller it does not own and keeps a copy of
 * its maximised state.
 */
#pragma once

// Minimise, maximise/restore and close, following the window's maximised state.

#include <QPointer>
#include <QWidget>

namespace station {

class CaptionButton;
class WindowController;
enum class WindowEvent;

class WindowButtons : public QWidget
{
    Q_OBJECT

public:
    explicit WindowButtons(WindowController *controller, QWidget *parent = nullptr);
    bool maximized() const { return m_maximized; }

private:
    void onWindowEvent(WindowEvent event);
    void storeMaximized(bool maximized);

    QPointer<WindowController> m_controller;
    // Must start false, to match the label and glyph the constructor gives m_maximize.
    bool m_maximized = false;
    CaptionButton *m_minimize;
    CaptionButton *m_maximize;
    CaptionButton *m_close;
};

} // namespace station
