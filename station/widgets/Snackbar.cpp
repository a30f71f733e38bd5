#include "station/widgets/Snackbar.h"

#include "station/widgets/ElidedLabel.h"
#include "station/widgets/RetireWidget.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace station {

namespace {

constexpr int kMargin = 8;
constexpr int kStripHeight = 64;

bool isControl(const QWidget *w)
{
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w) ||
           qobject_cast<const QComboBox *>(w);
}

// The band across the window's top that holds the messages.
QRect messageStrip(QWidget *window)
{
    for (const char *name : {"stationTopBar", "authCaptionStrip"}) {
        for (QWidget *strip : window->findChildren<QWidget *>(QLatin1String(name))) {
            if (strip->isVisible())
                return QRect(strip->mapTo(window, QPoint(0, 0)), strip->size());
        }
    }
    return QRect(0, 0, window->width(), std::min(kStripHeight, window->height()));
}

// The part of a widget that can be seen in the window: what lies within each of its parents.
// A page's button scrolled up out of its view lies under the top bar, hidden, not on it.
QRect seenPart(const QWidget *w, QWidget *window)
{
    QRect seen(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget *p = w->parentWidget(); p && p != window && !seen.isEmpty();
         p = p->parentWidget())
        seen &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
    return seen;
}

// Where a label's text or picture is drawn, in the window: a page title stretched across its
// header is its words, and a message may stand beside them.
QRect drawnPart(const QLabel *label, QWidget *window)
{
    const QRect box = label->contentsRect();
    QRect drawn;
    if (!label->pixmap().isNull())
        drawn = QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                                    label->pixmap().deviceIndependentSize().toSize(), box);
    else if (!label->text().isEmpty())
        drawn = label->fontMetrics()
                    .boundingRect(box,
                                  int(label->alignment()) |
                                      (label->wordWrap() ? Qt::TextWordWrap : Qt::TextSingleLine),
                                  label->text())
                    .intersected(box);
    return drawn.isEmpty() ? QRect() : drawn.translated(label->mapTo(window, QPoint(0, 0)));
}

// What the strip shows: its controls and the brand, which a message never covers, and with
// `figures` the labels on it as well (the floor's figures, the clock).
std::vector<QRect> shownOn(QWidget *window, QLabel *bar, const QRect &strip, bool figures)
{
    std::vector<QRect> shown;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        const bool brand = w->objectName() == QLatin1String("brandHeader");
        const auto *label = figures ? qobject_cast<const QLabel *>(w) : nullptr;
        if (w == bar || !w->isVisible() || !(isControl(w) || brand || label))
            continue;
        QRect r = seenPart(w, window);
        if (label && !brand && !isControl(w))
            r &= drawnPart(label, window);
        if (r.intersects(strip))
            shown.push_back(r);
    }
    return shown;
}

// The widest stretch of the strip between what it shows.
std::pair<int, int> widestGap(std::vector<QRect> taken, const QRect &strip)
{
    std::sort(taken.begin(), taken.end(),
              [](const QRect &a, const QRect &b) { return a.left() < b.left(); });
    std::pair<int, int> best{strip.left() + kMargin, strip.left() + kMargin};
    int from = strip.left() + kMargin;
    const auto consider = [&](int to) {
        if (to - from > best.second - best.first)
            best = {from, to};
    };
    for (const QRect &r : taken) {
        consider(r.left() - kMargin);
        from = std::max(from, r.right() + 1 + kMargin);
    }
    consider(strip.right() - kMargin);
    return best;
}

// The one-line size of the message at a font size.
QSize styledAt(QLabel *bar, int size)
{
    bar->setStyleSheet(
        QStringLiteral("QLabel#snackbar{background:#323232;color:white;border-radius:6px;"
                       "padding:8px 16px;font-size:%1px;}")
            .arg(size));
    // Measured afresh, free of the size the larger one took.
    bar->setMinimumSize(0, 0);
    bar->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return bar->sizeHint();
}

// Widens [from, to] over every figure it covers in part, so that each is hidden whole or not at
// all; one that reaches past the stretch [left, right] is left clear instead.
std::pair<int, int> overFiguresWhole(std::pair<int, int> span, int left, int right,
                                     const std::vector<QRect> &figures)
{
    for (bool changed = true; changed;) {
        changed = false;
        for (const QRect &r : figures) {
            const bool partly = r.left() <= span.second && r.right() >= span.first &&
                                (r.left() < span.first || r.right() > span.second);
            if (!partly)
                continue;
            if (r.left() >= left && r.right() <= right)
                span = {std::min(span.first, r.left()), std::max(span.second, r.right())};
            else if (r.left() < span.first)
                span.first = r.right() + 1;
            else
                span.second = r.left() - 1;
            changed = true;
        }
    }
    return span;
}

constexpr int kWholeWidth = 440;

// The whole of a message that its line cut short, under the top bar, wrapped: a tap on it puts
// it away.
class WholeMessage : public QLabel
{
public:
    WholeMessage(const QString &text, QWidget *window) : QLabel(window)
    {
        setObjectName(QStringLiteral("snackbarWhole"));
        setTextFormat(Qt::PlainText);
        setText(text);
        setWordWrap(true);
        setStyleSheet(QStringLiteral("QLabel#snackbarWhole{background:#323232;color:white;"
                                     "border-radius:6px;padding:10px 16px;font-size:14px;}"));
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        hide();
        deleteLater();
    }
};

void removeWholeMessage(QWidget *window)
{
    for (QWidget *old : window->findChildren<QWidget *>(QStringLiteral("snackbarWhole"),
                                                        Qt::FindDirectChildrenOnly))
        retireWidget(old);
}

// A message whose line is cut short with "…" takes taps, which show it whole; a message
// shown whole lets every press through.
class SnackbarLine : public ElidedLabel
{
public:
    using ElidedLabel::ElidedLabel;

    void setCut(bool cut)
    {
        m_cut = cut;
        setAttribute(Qt::WA_TransparentForMouseEvents, !cut);
        setCursor(cut ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (!m_cut)
            return ElidedLabel::mousePressEvent(event);
        event->accept();
        showWhole();
    }

private:
    void showWhole()
    {
        QWidget *window = parentWidget();
        removeWholeMessage(window);
        auto *whole = new WholeMessage(text(), window);
        const int width =
            std::min(std::max(this->width(), kWholeWidth), window->width() - 2 * kMargin);
        // Measured with its style sheet's font and padding.
        whole->ensurePolished();
        whole->setFixedSize(width, whole->heightForWidth(width));
        const int x = std::clamp(geometry().center().x() - width / 2, kMargin,
                                 std::max(kMargin, window->width() - width - kMargin));
        // Just under the band of the messages, over the page.
        whole->move(x, messageStrip(window).bottom() + 1 + kMargin / 2);
        whole->raise();
        whole->show();
    }

    bool m_cut = false;
};

} // namespace

void showSnackbar(QWidget *anchor, const QString &text, int milliseconds)
{
    if (!anchor)
        return;
    QWidget *window = anchor->window();
    // The window outlives the page that asked, so the message stays when the page goes.
    if (auto *old = window->findChild<QLabel *>(QStringLiteral("snackbar"), Qt::FindDirectChildrenOnly))
        retireWidget(old);
    removeWholeMessage(window);
    // One line always; the whole text stays the label's text and its tooltip.
    auto *bar = new SnackbarLine(text, QStringLiteral("snackbar"), window);
    bar->setAlignment(Qt::AlignCenter);
    bar->setCut(false);
    const QRect strip = messageStrip(window);
    // Where nothing is shown, if it fits there on one line at one of its sizes.
    const auto [clearLeft, clearRight] = widestGap(shownOn(window, bar, strip, true), strip);
    // Else over the figures, between the brand and the controls; a smaller size before the
    // text is cut short with "…".
    const auto [left, right] = widestGap(shownOn(window, bar, strip, false), strip);
    const int room = std::max(160, right - left);
    std::pair<int, int> span;
    QSize size;
    for (const int px : {14, 13, 12}) {
        size = styledAt(bar, px);
        if (size.width() <= clearRight - clearLeft)
            break;
    }
    if (size.width() <= clearRight - clearLeft) {
        const int x = (clearLeft + clearRight - size.width()) / 2;
        span = {x, x + size.width() - 1};
    } else {
        for (const int px : {14, 13, 12}) {
            size = styledAt(bar, px);
            if (size.width() <= room)
                break;
        }
        const int width = std::min(size.width(), room);
        const int x = std::max(left, (left + right - width) / 2);
        span = overFiguresWhole({x, x + width - 1}, left, std::max(right, left + room),
                                shownOn(window, bar, strip, true));
        // Figures reaching past the stretch on both sides leave no room clear of them: the
        // message lies over them instead of shrinking to nothing.
        if (span.second - span.first + 1 < std::min(width, 160))
            span = {x, x + width - 1};
    }
    const int width = span.second - span.first + 1;
    bar->setFixedSize(width, size.height());
    // Cut short: a tap shows it whole.
    bar->setCut(size.width() > width);
    const int x = std::clamp(span.first, 0, std::max(0, window->width() - width));
    const int y = std::max(strip.top() + 4, strip.top() + (strip.height() - size.height()) / 2);
    bar->move(x, y);
    bar->raise();
    bar->show();
    QPointer<QLabel> guard(bar);
    QTimer::singleShot(milliseconds, bar, [guard] {
        if (guard)
            guard->deleteLater();
    });
}

} // namespace station
