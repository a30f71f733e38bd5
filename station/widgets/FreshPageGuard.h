#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace station {

// Keeps the presses of a fast hand on the screen they were meant for: for the system's
// double-click interval after a page or an overlay appears, nothing on it takes a mouse press
// (a double tap whose first tap replaced the screen never lands its second tap on the new one),
// and the release of a press it refused is refused too. It covers every widget on the page,
// also those made after it was armed (a panel rebuilt once the page is shown), and refuses the
// press where the window system hands it to the window, before the application gives the focus
// to the widget under the pointer: a refused press moves no focus. It lives on the page and
// ends itself.
class FreshPageGuard : public QObject
{
    Q_OBJECT

public:
    // Arms a guard on the page that has just been shown; one guard per page at a time.
    static void arm(QWidget *page);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FreshPageGuard(QWidget *page);
    ~FreshPageGuard() override;
    bool onPage(const QWidget *widget) const;
    // The widget a press given to the watched object is for: the widget itself, or for a
    // window of the window system the widget under the pointer in it.
    static QWidget *pressedWidget(QObject *watched, const QEvent *event);
    void finishWhenReleased();

    QPointer<QWidget> m_page;
    QElapsedTimer m_shown;
    int m_interval;
    Qt::MouseButtons m_refused;
    bool m_expired = false;
};

} // namespace station
