#pragma once

// Checks on what a person sees of a screen at a given size: amounts written one way and shown
// whole, controls not clipped, and a picture of it beside the tests' output.

#include "station/widgets/StationTheme.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QRegion>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace station::test {

// The window sizes a screen is laid out for, as the shell's content area inside them (the
// navigation rail and the top bar take the rest).
struct ShellSize
{
    const char *name;
    QSize window;
    QSize content;
};
inline const ShellSize kShellSizes[] = {{"1024x640", {1024, 640}, {936, 584}},
                                        {"1366x768", {1366, 768}, {1278, 712}}};

// The look the station runs with.
inline void useStationTheme()
{
    static const bool applied = [] {
        applyStationTheme(*qApp, buildStationTheme());
        return true;
    }();
    (void)applied;
}

// Inside a scrolling list: cut at the list's top or bottom is fine, cut at its sides is not.
inline bool scrolls(const QWidget *w)
{
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea *>(p))
            return true;
    return false;
}

// Shown in full: nothing of the widget is cut by its parents or squeezed below its own size.
inline void expectWhole(const QWidget *w, const QString &what, bool atItsOwnSize = true)
{
    SCOPED_TRACE(what.toStdString() + " " + w->objectName().toStdString());
    const QRect seen = w->visibleRegion().boundingRect();
    if (scrolls(w)) {
        if (seen.isEmpty())
            return;
        EXPECT_EQ(seen.left(), 0);
        EXPECT_EQ(seen.right(), w->width() - 1);
    } else {
        EXPECT_EQ(seen, w->rect()) << w->height();
    }
    if (!atItsOwnSize)
        return;
    const auto *label = qobject_cast<const QLabel *>(w);
    const int needed =
        label && label->wordWrap() ? label->heightForWidth(label->width()) : w->sizeHint().height();
    EXPECT_GE(w->height(), needed);
    if (!(label && label->wordWrap())) {
        EXPECT_GE(w->width(), w->minimumSizeHint().width());
    }
}

// Every amount shown reads "12,34 €" and is whole.
inline int expectAmountsWhole(const QWidget *screen)
{
    static const QRegularExpression money(QStringLiteral("(^|[^0-9.,])-?[0-9]+,[0-9]{2} €"));
    static const QRegularExpression other(QStringLiteral("[0-9]\\.[0-9]{2} ?€"));
    int amounts = 0;
    for (const QLabel *label : screen->findChildren<QLabel *>()) {
        if (!label->isVisible() || !label->text().contains(QStringLiteral("€")))
            continue;
        ++amounts;
        EXPECT_TRUE(money.match(label->text()).hasMatch()) << label->text().toStdString();
        EXPECT_FALSE(other.match(label->text()).hasMatch()) << label->text().toStdString();
        expectWhole(label, label->text());
    }
    return amounts;
}

// Run on an X server (tests/support/on-private-x) the tests read back what the screen shows:
// the windows as the server composed them, pop-ups and their cut corners included.
inline bool onRealScreen()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The screen's pixels of a rectangle of the screen, once every window on it has drawn itself.
inline QImage screenPixels(const QRect &area)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed())
            w->repaint();
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// The rectangle of the screen a widget covers.
inline QRect onScreen(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// A picture of the widget for a person to look at. On an X server a window's picture is the
// screen's, with every pop-up open over it; its name says so.
inline void savePicture(QWidget *w, const QString &file)
{
    QString name = file;
    QImage picture;
    if (onRealScreen() && w->isWindow()) {
        QRect area = onScreen(w);
        for (QWidget *popup : QApplication::topLevelWidgets())
            if (popup != w && popup->isVisible() && (popup->windowFlags() & Qt::Popup) == Qt::Popup)
                area |= popup->frameGeometry();
        picture = screenPixels(area);
        name.replace(QRegularExpression(QStringLiteral("\\.png$")), QStringLiteral("-x11.png"));
    } else {
        picture = w->grab().toImage();
    }
    const QString path = testOutputDir() + QLatin1Char('/') + name;
    EXPECT_TRUE(picture.save(path)) << path.toStdString();
}

// A pop-up's outer band, 3 px deep, as the screen shows it: each pixel of its shape is what the
// pop-up paints there, opaque. Any other is the black of a see-through window that no compositor
// fills, or a pixel the pop-up left unpainted. Outside its shape (its cut corners) the screen
// shows what lies under it.
inline QStringList unpaintedEdge(const QImage &shown, const QImage &painted, const QRegion &shape)
{
    constexpr int kDepth = 3;
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
               std::abs(a.blue() - b.blue()) <= 8;
    };
    QStringList found;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const bool edge = x < kDepth || y < kDepth || x >= shown.width() - kDepth ||
                              y >= shown.height() - kDepth;
            if (!edge || (!shape.isEmpty() && !shape.contains(QPoint(x, y))))
                continue;
            const QColor pixel = shown.pixelColor(x, y);
            const QColor own = painted.pixelColor(x, y);
            if (own.alpha() == 255 && near(pixel, own))
                continue;
            found << QStringLiteral("%1,%2 %3 (paints %4)")
                         .arg(x)
                         .arg(y)
                         .arg(pixel.name(), own.name(QColor::HexArgb));
        }
    return found;
}

// On a real screen: opens a pop-up, takes a picture of the window with it, the screen's pixels
// at its place and what it paints, and closes it; its edges and corners show no pixel it left
// unpainted. Returns 1 when the pop-up was seen.
inline int expectPopUpPaintedToItsEdges(QWidget *window, const QString &picture,
                                        const std::function<QWidget *()> &open,
                                        const std::function<void()> &close)
{
    SCOPED_TRACE(picture.toStdString());
    // A tooltip deletes itself once hidden.
    QPointer<QWidget> popup = open();
    EXPECT_NE(popup, nullptr);
    if (!popup)
        return 0;
    const bool exposed = waitUntil([&] {
        return popup && popup->isVisible() && popup->windowHandle() &&
               popup->windowHandle()->isExposed();
    });
    EXPECT_TRUE(exposed);
    if (!exposed)
        return 0;
    const QRect area = popup->frameGeometry();
    savePicture(window, picture);
    const QImage shown = screenPixels(area);
    EXPECT_NE(popup, nullptr);
    if (!popup)
        return 0;
    const QImage painted = popup->grab().toImage();
    const QRegion shape = popup->mask();
    close();
    EXPECT_TRUE(waitUntil([&] { return !popup || !popup->isVisible(); }));
    EXPECT_EQ(shown.size(), painted.size());
    if (shown.size() != painted.size())
        return 1;
    const QStringList unpainted = unpaintedEdge(shown, painted, shape);
    EXPECT_TRUE(unpainted.isEmpty())
        << unpainted.size() << " pixels of " << area.width() << "x" << area.height() << ": "
        << unpainted.mid(0, 12).join(QStringLiteral("; ")).toStdString();
    return 1;
}

} // namespace station::test
