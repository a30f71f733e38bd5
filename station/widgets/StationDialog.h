#pragma once

// Every dialog of the station, drawn inside its window: the window is frameless and no window
// manager frames, shadows or dims for it, so the dialog covers the whole window with a dimming
// layer and shows its own rounded card with a border and a shadow. All dialogs behave alike: a
// press on the dimming or Escape closes the dialog without an answer, Enter presses its default
// button when it has one (never a destructive one), and for the double-click interval after it
// appears it takes no press, so the tap that opened it cannot answer it. It is never run in a
// nested event loop: whoever opens it awaits finished(). It goes with the widget it was opened
// for, answering nothing.

#include "station/widgets/StationTheme.h"

#include <QDialog>
#include <QPointer>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace station {

class StationDialog : public QDialog
{
    Q_OBJECT

public:
    // Over the window of `anchor`, and closed with it.
    explicit StationDialog(QWidget *anchor);

    QFrame *card() const { return m_card; }
    // The card's column: the title, then what the dialog adds, then the buttons.
    QVBoxLayout *body() const { return m_body; }
    QLabel *titleLabel() const { return m_title; }
    void setTitle(const QString &title);

    // A button of the row at the card's foot, left to right in the order added. Only a
    // non-destructive button may be the default that Enter presses.
    enum class Kind { text, primary, destructive };
    QPushButton *addButton(const QString &text, const QString &objectName, Kind kind);
    void setDefaultButton(QPushButton *button);
    // Where the focus goes when the dialog appears; the first field, else the first button
    // that is not destructive, when none is set.
    void setInitialFocus(QWidget *widget) { m_initialFocus = widget; }

    // Shows the dialog over the window.
    void openOverWindow();
    void done(int result) override;

protected:
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void focusFirst();

    QPointer<QWidget> m_anchor;
    QFrame *m_card;
    QVBoxLayout *m_body;
    QLabel *m_title;
    QHBoxLayout *m_buttons;
    QPointer<QWidget> m_initialFocus;
    QPointer<QWidget> m_focusBefore;
};

} // namespace station
