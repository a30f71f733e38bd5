/*
 * Builds a page's header bar: a back button, then a title above a subtitle, and hands back plain
 * pointers to them. The bar belongs to the given parent and the other widgets to the bar, so the
 * pointers hold only while the bar lives. The texts start empty and the button is connected to
 * nothing here; both are left to the caller.
 */
#include "station/widgets/PageHeader.h"

#include "station/widgets/PlainLabel.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

namespace station {

PageHeader makePageHeader(QWidget *parent, const QString &objectName, const QString &titleName,
                          const QString &subtitleName, const QString &backToolTip)
{
    PageHeader h;
    h.widget = new QWidget(parent);
    h.widget->setObjectName(objectName);
    h.widget->setAttribute(Qt::WA_StyledBackground);
    // Tied to the bar's name, so that the border does not appear on the button and labels too.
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
    // The stretch gives the titles all the width the button leaves.
    row->addLayout(titles, 1);
    return h;
}

} // namespace station
