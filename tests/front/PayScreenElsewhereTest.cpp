// A pay screen open on a table whose order another station settles or voids goes back to the
// floor and says what became of the table; one whose order another station adds to stays, with
// the new amount.

#include "LinkedStationSupport.h"

#include "station/front/OrderSubmission.h"
#include "station/front/SettleRoad.h"
#include "station/front/VoidRoad.h"
#include "station/front/ui/PayScreen.h"
#include "tests/support/MessageChecks.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

using namespace station;
using namespace station::test;

namespace {

// What the other station does to the order while the pay screen stands open here.
enum class Elsewhere { settled, voided, added };

struct Case
{
    const char *what;
    Elsewhere done;
    // What the pay screen says as it goes back; none: it stays.
    const char *told;
};

// Two linked stations share one loopback host, so the news reaches the pay screen the way it would
// between real tills. The host and both stations are made anew for each case, so no ticket or
// message carries over.
TEST(PayScreenElsewhere, GoesBackSayingWhatBecameOfTheTableOrStaysForANewDish)
{
    const Case cases[] = {
        {"settled at another station", Elsewhere::settled, "该桌已在其他收银台结账"},
        {"voided at another station", Elsewhere::voided, "该桌已撤单"},
        {"a dish added at another station", Elsewhere::added, nullptr},
    };
    for (const Case &elsewhere : cases) {
        SCOPED_TRACE(elsewhere.what);
        LoopbackHost host;
        LinkedStation here(host);
        LinkedStation other(host);
        ProviderContainer &c = here.container();
        ASSERT_EQ(runToEnd(submitCartOrder(other.container(), other.fixture.tickets(),
                                           {cartLine("11", "宫保鸡丁", 450, 2)}, kT1)),
                  "ok");
        // The order was placed at the other station. The pay screen must not be built before it
        // has arrived here, or it would open on a table without one.
        ASSERT_TRUE(waitUntil([&] { return here.ticket().has_value(); }));
        ShellWindow shell(c);
        auto *pay = new PayScreen(c, here.navigation, kT1, &shell.window);
        shell.add("pay", pay);
        shell.showPage("pay");
        // A visible confirm button shows that the screen has the order. A change made earlier
        // would not test an open pay screen.
        ASSERT_TRUE(waitUntil([&] {
            auto *confirm = pay->findChild<QPushButton *>(QStringLiteral("confirmPayButton"));
            return confirm && confirm->isVisible();
        }));

        ProviderContainer &o = other.container();
        switch (elsewhere.done) {
        case Elsewhere::settled:
            // Two portions at 450 cents make the 900 that is both due and received.
            EXPECT_EQ(runToEnd(settleTable(o, QStringLiteral("card"), 900, 900, std::nullopt, kT1)),
                      "ok");
            break;
        case Elsewhere::voided:
            EXPECT_EQ(runToEnd(voidTableOrder(o, kT1)), "ok");
            break;
        case Elsewhere::added:
            EXPECT_EQ(runToEnd(submitCartOrder(o, other.fixture.tickets(),
                                               {cartLine("21", "米饭", 200, 1)}, kT1)),
                      "ok");
            break;
        }
        if (!elsewhere.told) {
            // The new dish adds 200 to the 900 already there, so the total must become 11,00 €.
            EXPECT_TRUE(waitUntil([&] {
                auto *total = pay->findChild<QLabel *>(QStringLiteral("totalRowAmount"));
                return total && total->text() == QStringLiteral("11,00 €");
            }));
            // Lets late events run first, so that a delayed return to the floor would still be
            // caught.
            runPendingEvents();
            EXPECT_TRUE(here.visited.empty());
            EXPECT_EQ(shownMessage(&shell.window), QString());
            continue;
        }
        EXPECT_TRUE(waitUntil([&] { return !here.visited.empty(); }));
        // Compares the whole list: the screen leaves once, and not again for a second notice of
        // the same change.
        EXPECT_EQ(here.visited, std::vector<QString>{QStringLiteral("go /tables")});
        EXPECT_EQ(shownMessage(&shell.window), QString::fromUtf8(elsewhere.told));
    }
}

} // namespace
