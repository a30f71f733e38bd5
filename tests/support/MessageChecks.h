#pragma once

// How a message shown in the top bar sits there: on one line or two, within the bar, and over no
// figure of the bar by half. Each label's text on the bar is either clear of the message or
// hidden under it whole. And the time of the window's messages, driven by the test.

#include "station/core/Clock.h"
#include "station/widgets/SnackbarLine.h"
#include "station/widgets/SnackbarOwner.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>
#include <QStringList>
#include <QStyle>
#include <QWidget>

#include <chrono>
#include <memory>

namespace station::test {

// The message the window shows now, if any.
inline SnackbarLine *shownSnackbar(QWidget *window)
{
    for (SnackbarLine *line : window->findChildren<SnackbarLine *>(QStringLiteral("snackbar")))
        if (line->isVisible())
            return line;
    return nullptr;
}

// The message on screen now as far as it is drawn: its whole text where none of it is cut
// short; empty when none is shown.
inline QString shownMessage(QWidget *window)
{
    SnackbarLine *line = shownSnackbar(window);
    if (!line)
        return QString();
    return line->isCut() ? line->shownText() : line->text();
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

inline QStringList messageFaults(QWidget *window, QWidget *topBar, SnackbarLine *bar)
{
    QStringList faults;
    if (bar->shownLines().size() > 2)
        faults << QStringLiteral("the message takes %1 lines").arg(bar->shownLines().size());
    const QFontMetrics metrics(bar->font());
    for (const QString &line : bar->shownLines())
        if (metrics.horizontalAdvance(line) > bar->width())
            faults << QStringLiteral("a line is wider than its message: %1").arg(line);
    const QRect at = bar->geometry();
    const QRect onBar(topBar->mapTo(window, QPoint(0, 0)), topBar->size());
    if (!onBar.contains(at))
        faults << QStringLiteral("the message reaches out of the top bar");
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

// Every message the windows draw, in the order drawn, as its whole text.
class DrawnMessages : public QObject
{
public:
    DrawnMessages() { QCoreApplication::instance()->installEventFilter(this); }
    ~DrawnMessages() override { QCoreApplication::instance()->removeEventFilter(this); }
    const QStringList &all() const { return m_drawn; }
    // Those of the given words, leaving out every other message.
    QStringList of(const QStringList &words) const
    {
        QStringList out;
        for (const QString &text : m_drawn)
            if (words.contains(text))
                out << text;
        return out;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("snackbar"))
            if (auto *bar = qobject_cast<QLabel *>(watched))
                m_drawn << bar->text();
        return false;
    }

private:
    QStringList m_drawn;
};

// The time of every window's messages, driven by the test while this lives: a message stays on
// screen until the test lets its time pass (and a moment after, for the owner to look).
class MessageTime
{
public:
    MessageTime() { SnackbarOwner::useClock(m_clock, std::chrono::milliseconds(5)); }
    ~MessageTime() { SnackbarOwner::useClock(nullptr); }
    MessageTime(const MessageTime &) = delete;
    MessageTime &operator=(const MessageTime &) = delete;

    void pass(std::chrono::milliseconds time) { m_clock->advanceMicroseconds(time.count() * 1000); }

private:
    std::shared_ptr<ManualClock> m_clock =
        std::make_shared<ManualClock>(DateTime::local(2025, 3, 1, 12, 0));
};

} // namespace station::test
