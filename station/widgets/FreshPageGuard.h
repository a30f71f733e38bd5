#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace station {

// Keeps the presses of a fast hand on the screen they were meant for: for the system's
// double-click interval after a page appears, the page takes no mouse press (a double tap
// whose first tap replaced the screen never lands its second tap on the new one), and the
// release of a press it refused is refused too. It filters the events of the page and of the
// widgets on it when it is armed; it lives on the page and ends itself.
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
    bool onPage(QObject *watched) const;
    void finishWhenReleased();

    QPointer<QWidget> m_page;
    QElapsedTimer m_shown;
    int m_interval;
    Qt::MouseButtons m_refused;
    bool m_expired = false;
};

} // namespace station
