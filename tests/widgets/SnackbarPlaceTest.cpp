// Where a window's message finds its place on the top bar, whatever lies on it.

#include "station/widgets/Snackbar.h"
#include "station/widgets/SnackbarLine.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

using namespace station;

namespace {

QLabel *figure(QWidget *bar, const QRect &at)
{
    auto *label = new QLabel(QString(40, QChar(0x56FE)), bar);
    label->setGeometry(at);
    return label;
}

} // namespace

// Two figures that overlap, the second reaching past the room before a control: the message
// cannot hide each of them whole and still keep clear of the control, so it lies over them.
TEST(SnackbarPlace, OverFiguresThatOverlapTheMessageFindsAPlace)
{
    QWidget window;
    window.resize(800, 480);
    auto *bar = new QWidget(&window);
    bar->setObjectName(QStringLiteral("stationTopBar"));
    bar->setGeometry(0, 0, 800, 64);
    figure(bar, QRect(250, 20, 201, 24));
    figure(bar, QRect(440, 20, 261, 24));
    auto *control = new QPushButton(QStringLiteral("退出"), bar);
    control->setGeometry(600, 16, 100, 32);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QString text = QString(24, QChar(0x6D88));
    showSnackbar(&window, text, 4000);
    SnackbarLine *line = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (line = window.findChild<SnackbarLine *>()); }));
    EXPECT_EQ(line->shownText(), text);
    const QRect at = line->geometry();
    EXPECT_FALSE(at.intersects(control->geometry())) << at.left() << ".." << at.right();
    EXPECT_TRUE(QRect(0, 0, 800, 64).contains(at));
}
