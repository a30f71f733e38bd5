#include "station/front/ui/FrontStyle.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QTimer>
#include <QWidget>

namespace station::front {

QString rgba(const QColor &color, double opacity)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(opacity);
}

QString hex(const QColor &color)
{
    return color.name(QColor::HexRgb);
}

PageHeader makePageHeader(QWidget *parent, const QString &objectName, const QString &titleName,
                          const QString &subtitleName, const QString &backToolTip)
{
    PageHeader h;
    h.widget = new QWidget(parent);
    h.widget->setObjectName(objectName);
    h.widget->setAttribute(Qt::WA_StyledBackground);
    h.widget->setStyleSheet(QStringLiteral("#%1{background:white;border-bottom:1px solid #E5E7EB;}").arg(objectName));
    h.widget->setFixedHeight(56);
    auto *row = new QHBoxLayout(h.widget);
    row->setContentsMargins(8, 0, 16, 0);
    h.back = new QToolButton(h.widget);
    h.back->setObjectName(QStringLiteral("backButton"));
    h.back->setText(QStringLiteral("←"));
    h.back->setAutoRaise(true);
    h.back->setToolTip(backToolTip);
    row->addWidget(h.back);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    h.title = plainLabel(QString(), titleName, h.widget);
    h.title->setStyleSheet(QStringLiteral("color:#1F2933;font-size:16px;font-weight:600;"));
    h.subtitle = plainLabel(QString(), subtitleName, h.widget);
    h.subtitle->setStyleSheet(QStringLiteral("color:#6B7280;font-size:12px;"));
    titles->addWidget(h.title);
    titles->addWidget(h.subtitle);
    row->addLayout(titles, 1);
    return h;
}

QLabel *plainLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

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

} // namespace station::front
