#include "station/widgets/Snackbar.h"

#include "station/widgets/PlainLabel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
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

// The widest stretch of the strip between the controls on it.
std::pair<int, int> widestGap(QWidget *window, QLabel *bar, const QRect &strip)
{
    std::vector<std::pair<int, int>> taken;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // The brand stays in sight as well.
        const bool brand = w->objectName() == QLatin1String("brandHeader");
        if (w == bar || !w->isVisible() || !(isControl(w) || brand))
            continue;
        const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        if (r.intersects(strip))
            taken.emplace_back(r.left(), r.right());
    }
    std::sort(taken.begin(), taken.end());
    std::pair<int, int> best{strip.left() + kMargin, strip.left() + kMargin};
    int from = strip.left() + kMargin;
    const auto consider = [&](int to) {
        if (to - from > best.second - best.first)
            best = {from, to};
    };
    for (const auto &[left, right] : taken) {
        consider(left - kMargin);
        from = std::max(from, right + 1 + kMargin);
    }
    consider(strip.right() - kMargin);
    return best;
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
    bar->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QRect strip = messageStrip(window);
    const auto [left, right] = widestGap(window, bar, strip);
    const int room = std::max(160, right - left);
    // Within the strip, 4 px clear of its edges: a long message takes a smaller size before it
    // would reach below it.
    for (const int size : {14, 13, 12}) {
        bar->setStyleSheet(
            QStringLiteral("QLabel#snackbar{background:#323232;color:white;border-radius:6px;"
                           "padding:8px 16px;font-size:%1px;}")
                .arg(size));
        // Measured afresh, free of the size the larger one took.
        bar->setMinimumSize(0, 0);
        bar->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        bar->setWordWrap(false);
        if (bar->sizeHint().width() <= room) {
            bar->adjustSize();
            break;
        }
        // As wide as the stretch allows, so that it takes as few lines as it can.
        bar->setWordWrap(true);
        bar->setFixedSize(room, bar->heightForWidth(room));
        if (bar->height() <= strip.height() - 8)
            break;
    }
    const int x = std::clamp((left + right - bar->width()) / 2, 0,
                             std::max(0, window->width() - bar->width()));
    const int y = std::max(strip.top() + 4, strip.top() + (strip.height() - bar->height()) / 2);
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
