#include "station/widgets/SnackbarLine.h"

#include "station/widgets/RetireWidget.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

namespace station {

namespace {

constexpr int kMargin = 8;
constexpr int kStripHeight = 64;
constexpr int kPadX = 16;
// Above and below the text: one line sits in the bar's middle, two reach closer to its edges.
constexpr int kPadOneLine = 8;
constexpr int kPadTwoLines = 5;
constexpr int kSizes[] = {14, 13, 12};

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
        // Another message's whole text lies under the bar, not on it.
        if (w->objectName() == QLatin1String("snackbarWhole"))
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

// Widens [from, to] over every figure it covers in part, so that each is hidden whole or not at
// all; one that reaches past the stretch [left, right] is left clear instead. Figures lying over
// one another may leave no such span: then none, and the caller lays the message over them.
std::pair<int, int> overFiguresWhole(std::pair<int, int> span, int left, int right,
                                     const std::vector<QRect> &figures)
{
    // A pass or two settle it, unless two figures pull it back and forth for ever.
    for (std::size_t pass = 0;; ++pass) {
        if (pass > 2 * figures.size())
            return {span.first, span.first - 1};
        bool changed = false;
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
        if (!changed)
            return span;
    }
}

QFont fontAt(QFont font, int pixelSize)
{
    font.setPixelSize(pixelSize);
    return font;
}

// The text broken into lines no wider than `width`, at most `most` of them; where the text goes
// on past them, the last ends with "…".
QStringList breakInto(const QString &text, const QFont &font, int width, int most, bool *cut)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<std::pair<int, int>> spans;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        spans.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    *cut = spans.size() > std::size_t(most);
    QStringList lines;
    for (std::size_t i = 0; i < spans.size() && i < std::size_t(most); ++i)
        lines << text.mid(spans[i].first, spans[i].second).trimmed();
    if (*cut)
        lines.back() = QFontMetrics(font).elidedText(
            text.mid(spans[std::size_t(most) - 1].first).trimmed(), Qt::ElideRight, width);
    return lines;
}

// The narrowest width at which the text takes no more than `lines` lines.
int widthFor(const QString &text, const QFont &font, int lines)
{
    const int oneLine = int(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 1;
    if (lines == 1)
        return oneLine;
    int low = oneLine / lines;
    int high = oneLine;
    bool cut = false;
    while (low < high) {
        const int mid = (low + high) / 2;
        if (breakInto(text, font, mid, lines, &cut).size() <= lines && !cut)
            high = mid;
        else
            low = mid + 1;
    }
    return high;
}

int heightFor(const QFont &font, int lines)
{
    return lines * QFontMetrics(font).lineSpacing() + 2 * (lines == 1 ? kPadOneLine : kPadTwoLines);
}

// The innermost page of a stack that lies under the point: what the window shows there as its
// screen. None where no stack holds what is there.
QWidget *screenAt(QWidget *window, QPoint at)
{
    for (QWidget *w = window->childAt(at); w && w != window; w = w->parentWidget()) {
        QWidget *parent = w->parentWidget();
        const auto *stack = parent ? qobject_cast<QStackedLayout *>(parent->layout()) : nullptr;
        if (stack && stack->indexOf(w) >= 0)
            return w;
    }
    return nullptr;
}

constexpr int kWholeWidth = 440;

// The whole of a message that its lines cut short, under the top bar, wrapped, over the screen
// shown when it was tapped: a tap on it puts it away, and so does that screen going.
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

    void closeWith(QWidget *screen)
    {
        if (!screen)
            return;
        m_screen = screen;
        screen->installEventFilter(this);
        connect(screen, &QObject::destroyed, this, [this] { retireWidget(this); });
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        retireWidget(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_screen && event->type() == QEvent::Hide)
            retireWidget(this);
        return QLabel::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_screen;
};

} // namespace

SnackbarLine::SnackbarLine(const QString &text, QWidget *window) : QLabel(window)
{
    setObjectName(QStringLiteral("snackbar"));
    setTextFormat(Qt::PlainText);
    setText(text);
    setToolTip(text);
    setLook(kSizes[0]);
}

void SnackbarLine::setLook(int pixelSize)
{
    setStyleSheet(QStringLiteral("QLabel#snackbar{background:#323232;color:white;"
                                 "border-radius:6px;font-size:%1px;}")
                      .arg(pixelSize));
    ensurePolished();
}

void SnackbarLine::place()
{
    QWidget *window = parentWidget();
    // Where the window's parts are now, not where a layout still to run puts them.
    if (QLayout *layout = window->layout())
        layout->activate();
    const QRect strip = messageStrip(window);
    // Where nothing is shown; else over the figures, between the brand and the controls.
    const auto [clearLeft, clearRight] = widestGap(shownOn(window, this, strip, true), strip);
    const auto [left, right] = widestGap(shownOn(window, this, strip, false), strip);
    const int clear = clearRight - clearLeft;
    const int room = std::max(160, right - left);
    const QFont base = font();
    const int tallest = strip.height() - 4;

    // One line where nothing is shown, then over the figures; two lines rather than a line cut
    // short; at a smaller size before either is given up.
    struct Fit
    {
        int lines;
        bool overFigures;
    };
    int pixelSize = kSizes[std::size(kSizes) - 1];
    int lines = 2;
    bool overFigures = true;
    int width = room;
    bool found = false;
    for (const Fit fit : {Fit{1, false}, Fit{1, true}, Fit{2, false}, Fit{2, true}}) {
        for (const int px : kSizes) {
            const QFont f = fontAt(base, px);
            const int w = widthFor(text(), f, fit.lines) + 2 * kPadX;
            if (w <= (fit.overFigures ? room : clear) && heightFor(f, fit.lines) <= tallest) {
                std::tie(pixelSize, lines, overFigures, width, found) =
                    std::tuple(px, fit.lines, fit.overFigures, w, true);
                break;
            }
        }
        if (found)
            break;
    }
    if (!found && heightFor(fontAt(base, pixelSize), 2) > tallest)
        lines = 1;

    std::pair<int, int> span;
    if (!overFigures) {
        const int x = (clearLeft + clearRight - width) / 2;
        span = {x, x + width - 1};
    } else {
        const int x = std::max(left, (left + right - width) / 2);
        span = overFiguresWhole({x, x + width - 1}, left, std::max(right, left + room),
                                shownOn(window, this, strip, true));
        // Figures reaching past the stretch on both sides leave no room clear of them: the
        // message lies over them instead of shrinking to nothing.
        if (span.second - span.first + 1 < std::min(width, 160))
            span = {x, x + width - 1};
    }
    const int boxWidth = span.second - span.first + 1;
    setLook(pixelSize);
    m_lines = breakInto(text(), font(), boxWidth - 2 * kPadX, lines, &m_cut);
    const int height = heightFor(font(), int(m_lines.size()));
    setFixedSize(boxWidth, height);
    // Cut short: a tap opens it whole; else every press goes through to what lies under it.
    setAttribute(Qt::WA_TransparentForMouseEvents, !m_cut);
    setCursor(m_cut ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const int x = std::clamp(span.first, 0, std::max(0, window->width() - boxWidth));
    const int y = std::max(strip.top() + 2, strip.top() + (strip.height() - height) / 2);
    move(x, y);
    raise();
    update();
}

void SnackbarLine::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QFontMetrics metrics(font());
    const int pad = m_lines.size() > 1 ? kPadTwoLines : kPadOneLine;
    int widest = 0;
    for (const QString &line : m_lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // The lines as a block in the middle of the box, each from its start.
    const int x = std::max(kPadX, (width() - widest) / 2);
    for (int i = 0; i < m_lines.size(); ++i)
        painter.drawText(
            QRect(x, pad + i * metrics.lineSpacing(), width() - x, metrics.lineSpacing()),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_lines[i]);
}

void SnackbarLine::mousePressEvent(QMouseEvent *event)
{
    if (!m_cut)
        return QLabel::mousePressEvent(event);
    event->accept();
    openWhole();
}

void SnackbarLine::openWhole()
{
    QWidget *window = parentWidget();
    for (QWidget *old : window->findChildren<QWidget *>(QStringLiteral("snackbarWhole"),
                                                        Qt::FindDirectChildrenOnly))
        retireWidget(old);
    auto *whole = new WholeMessage(text(), window);
    const int width = std::min(std::max(this->width(), kWholeWidth), window->width() - 2 * kMargin);
    // Measured with its style sheet's font and padding.
    whole->ensurePolished();
    whole->setFixedSize(width, whole->heightForWidth(width));
    const int x = std::clamp(geometry().center().x() - width / 2, kMargin,
                             std::max(kMargin, window->width() - width - kMargin));
    // Just under the band of the messages, over the page.
    const QPoint at(x, messageStrip(window).bottom() + 1 + kMargin / 2);
    whole->closeWith(screenAt(window, at + QPoint(width / 2, whole->height() / 2)));
    whole->move(at);
    whole->raise();
    whole->show();
}

} // namespace station
