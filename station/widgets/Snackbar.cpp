#include "station/widgets/Snackbar.h"

#include "station/widgets/PlainLabel.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace station {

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
    bar->adjustSize();
    bar->move((window->width() - bar->width()) / 2, window->height() - bar->height() - 24);
    bar->raise();
    bar->show();
    QPointer<QLabel> guard(bar);
    QTimer::singleShot(milliseconds, bar, [guard] {
        if (guard)
            guard->deleteLater();
    });
}

} // namespace station
