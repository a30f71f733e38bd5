// The theme's pop-ups as a real X server without a compositor shows them: a drop-down's list and
// a menu are painted to their edges and into their cut corners, with nothing black where a
// see-through window would paint nothing. Run on a private X server by test_widgets_x11.

#include "tests/front/ScreenLookSupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace station::test;

TEST(ThemePopUps, AreOpaqueToTheirEdgesAndCornersOnAScreen)
{
    if (!onRealScreen())
        GTEST_SKIP() << "reads the screen's pixels: run on an X server (test_widgets_x11)";
    useStationTheme();
    QWidget window;
    window.resize(640, 480);
    auto *column = new QVBoxLayout(&window);
    auto *combo = new QComboBox(&window);
    combo->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                     QStringLiteral("4"), QStringLiteral("5")});
    auto *face = new QToolButton(&window);
    face->setProperty("variant", QStringLiteral("dropdown"));
    face->setText(QStringLiteral("全部支付方式"));
    column->addWidget(combo);
    column->addWidget(face);
    column->addStretch();
    auto *menu = new QMenu(face);
    for (const char *label : {"全部支付方式", "现金", "银行卡"})
        menu->addAction(QString::fromUtf8(label))->setCheckable(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    for (const int current : {0, 4}) {
        combo->setCurrentIndex(current);
        expectPopUpPaintedToItsEdges(
            &window, QStringLiteral("theme-dropdown-list-%1.png").arg(current),
            [&] {
                combo->showPopup();
                return combo->view()->window();
            },
            [&] { combo->hidePopup(); });
    }
    expectPopUpPaintedToItsEdges(
        &window, QStringLiteral("theme-menu.png"),
        [&] {
            menu->popup(face->mapToGlobal(QPoint(0, face->height())));
            return menu;
        },
        [&] { menu->hide(); });
}
