#pragma once

// How a message shown in the top bar sits there: on one line, and over no figure of the bar by
// half. Each label's text on the bar is either clear of the message or hidden under it whole.

#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>
#include <QStringList>
#include <QStyle>
#include <QWidget>

namespace station::test {

// The message the window shows now, if any.
inline QLabel *shownSnackbar(QWidget *window)
{
    for (QLabel *label : window->findChildren<QLabel *>(QStringLiteral("snackbar")))
        if (label->isVisible())
            return label;
    return nullptr;
}

// Where a label's text (or picture) is drawn, in the window's coordinates.
inline QRect drawnRect(QLabel *label, QWidget *window)
{
    const QRect box = label->contentsRect();
    QRect drawn;
    if (!label->pixmap().isNull())
        drawn = QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                                    label->pixmap().deviceIndependentSize().toSize(), box);
    else if (!label->text().isEmpty())
        drawn = QFontMetrics(label->font())
                    .boundingRect(box,
                                  int(label->alignment()) |
                                      (label->wordWrap() ? Qt::TextWordWrap : Qt::TextSingleLine),
                                  label->text())
                    .intersected(box);
    return drawn.isEmpty() ? QRect() : drawn.translated(label->mapTo(window, QPoint(0, 0)));
}

inline QStringList messageFaults(QWidget *window, QWidget *topBar, QLabel *bar)
{
    QStringList faults;
    const QFontMetrics metrics(bar->font());
    // Room for the line within its margins, not for a second line.
    if (bar->wordWrap() || bar->contentsRect().height() >= 2 * metrics.lineSpacing())
        faults << QStringLiteral("the message takes more than one line: %1 px high")
                      .arg(bar->height());
    const QRect at = bar->geometry();
    for (QLabel *label : topBar->findChildren<QLabel *>()) {
        if (label == bar || !label->isVisible())
            continue;
        const QRect drawn = drawnRect(label, window);
        if (!drawn.isEmpty() && at.intersects(drawn) && !at.contains(drawn))
            faults << QStringLiteral("the message is drawn over part of %1 \"%2\"")
                          .arg(label->objectName(), label->text());
    }
    return faults;
}

} // namespace station::test
