#pragma once

// Checks on what a person sees of a screen at a given size: amounts written one way and shown
// whole, controls not clipped, and a picture of it beside the tests' output.

#include "station/widgets/StationTheme.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QWidget>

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

inline void savePicture(QWidget *w, const QString &file)
{
    const QString path = testOutputDir() + QLatin1Char('/') + file;
    EXPECT_TRUE(w->grab().save(path)) << path.toStdString();
}

} // namespace station::test
