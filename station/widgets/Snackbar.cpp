#include "station/widgets/Snackbar.h"

#include "station/widgets/PlainLabel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace station {

namespace {

constexpr int kMargin = 24;

// A control the person reads or works at the bottom of the page: a message never covers one.
bool isBottomControl(const QWidget *w)
{
    if (qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w) ||
        qobject_cast<const QComboBox *>(w))
        return true;
    const auto *label = qobject_cast<const QLabel *>(w);
    return label && !label->text().isEmpty();
}

// Where the bar's top goes: near the window's bottom, or above the controls it would cover.
int barTop(QWidget *window, QLabel *bar)
{
    const int low = window->height() - bar->height() - kMargin;
    const QRect wanted((window->width() - bar->width()) / 2, low, bar->width(), bar->height() + kMargin);
    int top = low;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (w == bar || !w->isVisible() || !isBottomControl(w) || bar->isAncestorOf(w))
            continue;
        const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        if (r.intersects(wanted))
            top = std::min(top, r.top() - bar->height() - 12);
    }
    return std::max(0, top);
}

} // namespace

void showSnackbar(QWidget *anchor, const QString &text, int milliseconds)
{
    if (!anchor)
        return;
    QWidget *window = anchor->window();
    // The window outlives the page that asked, so the message stays when the page goes.
    if (auto *old = window->findChild<QLabel *>(QStringLiteral("snackbar"), Qt::FindDirectChildrenOnly))
    {
        old->setObjectName(QString());
        old->hide();
        old->deleteLater();
    }
    QLabel *bar = plainLabel(text, QStringLiteral("snackbar"), window);
    bar->setStyleSheet(QStringLiteral("QLabel#snackbar{background:#323232;color:white;border-radius:6px;"
                                      "padding:12px 20px;font-size:14px;}"));
    bar->setMaximumWidth(std::max(200, window->width() - 2 * kMargin));
    bar->setWordWrap(bar->sizeHint().width() > bar->maximumWidth());
    bar->adjustSize();
    bar->move((window->width() - bar->width()) / 2, barTop(window, bar));
    bar->raise();
    bar->show();
    QPointer<QLabel> guard(bar);
    QTimer::singleShot(milliseconds, bar, [guard] {
        if (guard)
            guard->deleteLater();
    });
}

} // namespace station
