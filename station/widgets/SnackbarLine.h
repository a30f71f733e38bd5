#pragma once

// The message a window shows, drawn on its top bar (the sign-in frame's caption strip, else the
// window's top edge): in the widest stretch of it where nothing is shown, on one line or, where
// one line would be cut short, on two. Where that room is too narrow it goes over the bar's
// figures between the brand and the controls, hiding each figure whole, and ends with "…" only
// where even two lines there are too narrow; its text and tooltip keep the whole message. It
// covers no control. A message drawn whole lets every press through to what lies under it; one
// cut short takes a tap, which opens it whole under the bar, wrapped ("snackbarWhole"), until
// that is tapped in turn or the screen under it goes.

#include <QLabel>
#include <QStringList>

namespace station {

class SnackbarLine : public QLabel
{
    Q_OBJECT

public:
    SnackbarLine(const QString &text, QWidget *window);

    // Finds the message its place on the window's top bar as the window is laid out now.
    void place();
    // What is drawn, line by line; the last ends with "…" where the message is cut short.
    const QStringList &shownLines() const { return m_lines; }
    // The lines as one text.
    QString shownText() const { return m_lines.join(QString()); }
    bool isCut() const { return m_cut; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void setLook(int pixelSize);
    void openWhole();

    QStringList m_lines;
    bool m_cut = false;
};

} // namespace station
