/*
 * Checks the pay screen in two layers. The first tests work on the plain state behind it: how keys
 * build up the tendered text, how that text becomes cents, and what a press of confirm leads to.
 * The others show the real widget on a station with a ticket for t1, click its buttons and read
 * its labels by object name. A recording gateway stands in for the host, so a test can see which
 * settle was sent, or that none was. Several tests also guard the layout at the shell's window
 * sizes and see that widgets are kept when only their text changes.
 */
#include "FrontTestSupport.h"
#include "ScreenLookSupport.h"

#include "station/core/FloorOverlay.h"
#include "station/core/Sqlite.h"
#include "station/front/PayScreenModel.h"
#include "station/front/TicketBook.h"
#include "station/front/ui/PayScreen.h"
#include "station/widgets/Snackbar.h"
#include "tests/support/MessageChecks.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QTest>

#include <qcoro/qcorotimer.h>

using namespace station;
using namespace station::test;

namespace {

TEST(PayScreenModel, KeypadInput)
{
    struct Case
    {
        const char *start;
        std::vector<const char *> keys;
        const char *after;
    };
    // C empties the text, so "18.50" followed by C, 2 and 0 gives "20". A lone 0 gives way to the
    // next digit, a point on empty text becomes "0.", and a second point is ignored. Eight digits
    // before the point and two after it are the limit, and a key beyond that leaves the text
    // alone.
    const std::vector<Case> cases = {
        {"18.50", {"C", "2", "0"}, "20"},
        {"18.50", {"C", "2", "0", "5"}, "205"},
        {"0", {"7"}, "7"},
        {"18.5", {"7"}, "18.57"},
        {"18.5", {"7", "3"}, "18.57"},  // two decimals at most
        {"18.50", {"9"}, "18.50"},      // a prefilled amount keeps its decimals
        {"", {"⌫"}, ""},
        {"18.50", {"⌫"}, "18.5"},
        {"", {"."}, "0."},
        {"12", {".", "."}, "12."},
        {"12345678", {"9"}, "12345678"}, // the amount stays within 64-bit cents
        {"99999999.9", {"9"}, "99999999.99"},
        {"1", {"x"}, "1"},
    };
    for (const Case &c : cases) {
        PayScreenState state;
        // The backspace sign is not ASCII, so the case texts and keys must be decoded as UTF-8.
        state.tendered = QString::fromUtf8(c.start);
        for (const char *key : c.keys)
            state.keypadInput(QString::fromUtf8(key));
        EXPECT_EQ(state.tendered, QString::fromUtf8(c.after)) << c.start;
    }
}

TEST(PayScreenModel, TenderedCentsMethodsAndConfirmSteps)
{
    PayScreenState state;
    EXPECT_EQ(state.tenderedCents(), 0);
    // Half a cent rounds up, so "0.005" is 1. A comma works as the decimal sign, and text that is
    // not a number counts as 0. The largest amount the keypad can build is 9,999,999,999 cents,
    // more than 32 bits hold.
    for (const auto &[text, cents] : std::vector<std::pair<const char *, std::int64_t>>{
             {"20", 2000}, {"18.5", 1850}, {"0.005", 1}, {"3,25", 325}, {"abc", 0}, {"99999999.99", 9999999999}}) {
        state.tendered = QString::fromLatin1(text);
        EXPECT_EQ(state.tenderedCents(), cents) << text;
    }

    state.tendered.clear();
    // Card always takes the amount due, here 1850 cents as "18.50". Cash fills it in only when the
    // text is empty, so an amount the cashier has typed survives the switch.
    state.selectPayMethod(PayMethod::card, 1850);
    EXPECT_EQ(state.tendered, QStringLiteral("18.50"));
    state.tendered = QStringLiteral("30");
    state.selectPayMethod(PayMethod::cash, 1850);
    EXPECT_EQ(state.tendered, QStringLiteral("30")) << "cash keeps a typed amount";
    state.tendered.clear();
    state.selectPayMethod(PayMethod::cash, 1850);
    EXPECT_EQ(state.tendered, QStringLiteral("18.50"));
    // Without a known amount due, card falls back to zero and does not keep the old text.
    state.selectPayMethod(PayMethod::card, std::nullopt);
    EXPECT_EQ(state.tendered, QStringLiteral("0.00"));

    // A new state starts with cash and not busy. The arguments after it are the amount due and the
    // amount tendered, both in cents.
    PayScreenState cash;
    EXPECT_EQ(confirmStep(cash, 1850, 0), ConfirmStep::insufficient);
    EXPECT_EQ(confirmStep(cash, 1850, 1850), ConfirmStep::settle);
    // Busy is looked at before the money, so even a sufficient amount leads to nothing while a
    // settle is running.
    cash.busy = true;
    EXPECT_EQ(confirmStep(cash, 1850, 1850), ConfirmStep::ignore);
    PayScreenState mixed;
    mixed.payMethod = PayMethod::mixed;
    // 5000 would cover the 1850 due; it is the method that is turned away here, not the amount.
    EXPECT_EQ(confirmStep(mixed, 1850, 5000), ConfirmStep::mixedUnavailable);

    const CurrencyFormat euro;
    // The change is 2000 minus 1850, or 1,50 €. With nothing to give back the part about change is
    // left out, and a warning, when there is one, follows the success text.
    EXPECT_EQ(settleSuccessText(euro, PayMethod::cash, 1850, 2000, std::nullopt), QStringLiteral("收款成功 · 找零 1,50 €"));
    EXPECT_EQ(settleSuccessText(euro, PayMethod::cash, 1850, 1850, std::nullopt), QStringLiteral("收款成功"));
    EXPECT_EQ(settleSuccessText(euro, PayMethod::card, 1850, 1850, fiscalSendPendingWarning()),
              QStringLiteral("收款成功 · ") + fiscalSendPendingWarning());

    // A whole rate is shown without decimals whether it was stored as an integer or as a real
    // number; 10.5 keeps its fraction.
    EXPECT_EQ(vatRowLabel({Num::integer(10), 0, 0, 0}), QStringLiteral("含税 IVA 10%"));
    EXPECT_EQ(vatRowLabel({Num::real(10.0), 0, 0, 0}), QStringLiteral("含税 IVA 10%"));
    EXPECT_EQ(vatRowLabel({Num::real(10.5), 0, 0, 0}), QStringLiteral("含税 IVA 10.5%"));
    EXPECT_EQ(dishAvatarText(QString()), QStringLiteral("?"));
    // The avatar shows at most the first two characters of the name, and a question mark when
    // there is no name.
    EXPECT_EQ(dishAvatarText(QStringLiteral("宫保鸡丁")), QStringLiteral("宫保"));
    EXPECT_EQ(dishAvatarText(QStringLiteral("汤")), QStringLiteral("汤"));
}

// A host that records the settles it is sent.
class SettleRecordingGateway : public FakeGateway
{
public:
    std::vector<SettleOrderRequest> settles;
    // Ends without throwing, which the station takes as the host's consent. It does not call the
    // base class, so the fake's own tickets are left as they are.
    QCoro::Task<void> settleOrder(SettleOrderRequest request) override
    {
        settles.push_back(request);
        co_return;
    }
};

// One station with t1 open and the pay screen showing it. The order comes to 2 × 450 + 950, or
// 1850 cents, the 18,50 € the tests below start from.
struct PayFixture
{
    PayFixture() : s(std::make_shared<SettleRecordingGateway>())
    {
        // The products must exist with their tax rates, as the VAT rows are worked out from them.
        // Both have 10, which gives a single VAT row.
        s.db().exec("INSERT INTO product (uId, userId, name, tax) VALUES (11, 7, '宫保鸡丁', 10), (12, 7, '鱼香肉丝', 10)");
        s.container->notifier(floorOverlayProvider).setFloorSnapshot(twoAreaFloor());
        s.tickets().setTicket(ticketOf(QStringLiteral("t1"),
                                       {cartLine("11", "宫保鸡丁", 450, 2), cartLine("12", "鱼香肉丝", 950, 1)},
                                       DateTime::local(2025, 3, 1, 12, 0)));
        // Captures the fixture's own address, so a PayFixture must not be copied or moved once it
        // is built.
        nav.go = [this](const QString &l) { visited.push_back(l); };
        screen = std::make_unique<PayScreen>(*s.container, nav, QStringLiteral("t1"));
        screen->resize(1200, 760);
        screen->show();
        // The screen fills in the amount due by itself. Clicking before that would type into an
        // empty text that is then still to be filled.
        waitUntil([&] { return !screen->state().tendered.isEmpty(); });
    }
    // The cast holds because the constructor gives the station this very gateway type.
    SettleRecordingGateway &gateway() { return static_cast<SettleRecordingGateway &>(*s.gateway); }
    QString text(const char *name)
    {
        auto *label = screen->findChild<QLabel *>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<none>");
    }
    // A failed ASSERT here leaves only this method; the test goes on with the click not made.
    void click(const char *name)
    {
        QPushButton *button = screen->findChild<QPushButton *>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Searches from the top-level window, because the message belongs to the window and not to the
    // pay screen. An empty string stands for no message.
    QString snackbar()
    {
        auto *bar = screen->window()->findChild<QLabel *>(QStringLiteral("snackbar"));
        return bar ? bar->text() : QString();
    }
    void grab(const char *name) { screen->grab().save(testOutputDir() + QLatin1Char('/') + QString::fromLatin1(name)); }

    StationFixture s;
    FrontNavigation nav;
    std::vector<QString> visited;
    // Declared last so that it is destroyed first: the screen works with the container in s and
    // with nav.
    std::unique_ptr<PayScreen> screen;
};

// Follows one cash payment from the prefilled amount to the row in the database. Along the way it
// checks the three places where the change of 1,50 € must agree: the box on the screen, the
// message and the stored ticket.
TEST(PayScreen, CashWithChangeThenTheFloor)
{
    PayFixture f;
    EXPECT_EQ(f.text("payTitle"), QStringLiteral("A1 · 收款"));
    // Three portions are two of the first dish and one of the second.
    EXPECT_EQ(f.text("paySubtitle"), QStringLiteral("3 份 · 2 人"));
    EXPECT_EQ(f.screen->state().tendered, QStringLiteral("18.50"));
    EXPECT_EQ(f.text("subtotalRowAmount"), QStringLiteral("18,50 €"));
    EXPECT_EQ(f.text("totalRowAmount"), QStringLiteral("18,50 €"));
    EXPECT_EQ(f.text("vatRow0Label"), QStringLiteral("含税 IVA 10%"));
    EXPECT_EQ(f.text("vatRow1Label"), QStringLiteral("<none>"));
    // The prefilled amount equals the total, so there is no change yet.
    EXPECT_EQ(f.text("changeBoxAmount"), QStringLiteral("0,00 €"));
    EXPECT_EQ(f.text("fiscalNote"), QStringLiteral("<none>"));
    f.grab("pay-screen-cash.png");
    // The shell's content area at the window's minimum size.
    f.screen->resize(936, 584);
    f.grab("pay-screen-cash-minimum.png");
    f.screen->resize(1200, 760);

    for (const char *key : {"keyC", "key2", "key0"})
        f.click(key);
    EXPECT_EQ(f.text("tenderedBoxAmount"), QStringLiteral("20,00 €"));
    EXPECT_EQ(f.text("changeBoxAmount"), QStringLiteral("1,50 €"));

    f.click("confirmPayButton");
    ASSERT_TRUE(waitUntil([&] { return !f.visited.empty(); })) << f.snackbar().toStdString();
    EXPECT_EQ(f.visited.back(), QStringLiteral("/tables"));
    EXPECT_EQ(f.snackbar(), QStringLiteral("收款成功 · 找零 1,50 €"));
    ASSERT_EQ(f.gateway().settles.size(), 1u);
    const SettleOrderRequest &sent = f.gateway().settles[0];
    EXPECT_EQ(sent.payableCents, 1850);
    EXPECT_EQ(sent.receivedCents, 2000);
    EXPECT_EQ(sent.payMethod, SalePayMethod::cash);
    // The id ends with the table and the opening time in seconds. The next guests at the same
    // table have another opening time, so their settle cannot carry the same ending.
    EXPECT_TRUE(sent.requestId.startsWith(QStringLiteral("settle|")));
    EXPECT_TRUE(sent.requestId.endsWith(QStringLiteral("|t1@") +
                                        QString::number(DateTime::local(2025, 3, 1, 12, 0).secondsSinceEpoch())));
    Statement q = f.s.db().prepare("SELECT changeMoney FROM ticket");
    ASSERT_TRUE(q.step());
    // The column holds euros as a real number, not cents: 150 cents are stored as 1.5.
    EXPECT_EQ(*q.real("changeMoney"), 1.5);
}

// A press of the keypad, a pay method or a new quantity from the host changes the texts that
// show them; the rows, the keys, the tiles and the confirm button stay the widgets they were.
TEST(PayScreen, APressChangesTheTextsNotTheWidgets)
{
    PayFixture f;
    // The order matters. Later lines pick widgets by position: 6 is the card tile, 8 is key1 and
    // 13 is the tendered amount.
    const std::vector<QString> names = {QStringLiteral("orderSummaryLine0"),
                                        QStringLiteral("orderSummaryLine1"),
                                        QStringLiteral("subtotalRow"),
                                        QStringLiteral("vatRow0"),
                                        QStringLiteral("totalRow"),
                                        QStringLiteral("cashTile"),
                                        QStringLiteral("cardTile"),
                                        QStringLiteral("keypad"),
                                        QStringLiteral("key1"),
                                        QStringLiteral("key0"),
                                        QStringLiteral("keyC"),
                                        QStringLiteral("keyBackspace"),
                                        QStringLiteral("confirmPayButton"),
                                        QStringLiteral("tenderedBoxAmount"),
                                        QStringLiteral("changeBoxAmount")};
    // Looks all names up again and returns guarded pointers, which become null when a widget is
    // deleted.
    const auto widgets = [&] {
        std::vector<QPointer<QWidget>> found;
        for (const QString &name : names)
            found.emplace_back(f.screen->findChild<QWidget *>(name));
        return found;
    };
    const auto expectSameWidgets = [&](const std::vector<QPointer<QWidget>> &before,
                                       const char *after) {
        SCOPED_TRACE(after);
        // What a press gave up is gone once the deferred deletes have run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const std::vector<QPointer<QWidget>> now = widgets();
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Checked before the addresses are compared, since a new widget could have been given
            // the address of a deleted one.
            EXPECT_FALSE(before[i].isNull()) << names[i].toStdString();
            EXPECT_EQ(now[i].data(), before[i].data()) << names[i].toStdString();
        }
    };
    // The reference for every later comparison. The asserts after it rule out a name that was
    // never found, which would otherwise be null before and after.
    const std::vector<QPointer<QWidget>> first = widgets();
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_NE(first[i], nullptr) << names[i].toStdString();

    for (const char *key : {"keyC", "key2", "key0"})
        f.click(key);
    expectSameWidgets(first, "keys");
    EXPECT_EQ(f.text("tenderedBoxAmount"), QStringLiteral("20,00 €"));
    EXPECT_EQ(f.text("changeBoxAmount"), QStringLiteral("1,50 €"));
    QPointer<QPushButton> confirm = f.screen->findChild<QPushButton *>(QStringLiteral("confirmPayButton"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("确认收款 · 18,50 €"));

    // Card keeps the cash boxes' room under other names, and dims the same keys.
    f.click("cardTile");
    // Run the deferred deletes first, so that a replaced label cannot be found under its old name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(f.text("tenderedBoxAmount"), QStringLiteral("<none>"));
    // The amount label is the same widget under another object name while card is chosen. It keeps
    // its place, and the keypad below does not move.
    EXPECT_EQ(f.screen->findChild<QWidget *>(QStringLiteral("tenderedBoxKeptAmount")),
              first[13].data());
    EXPECT_EQ(f.screen->findChild<QWidget *>(QStringLiteral("key1")), first[8].data());
    ASSERT_FALSE(first[8].isNull());
    ASSERT_FALSE(first[6].isNull());
    EXPECT_FALSE(first[8]->isEnabled());
    EXPECT_TRUE(static_cast<QPushButton *>(first[6].data())->isChecked());
    f.click("cashTile");
    expectSameWidgets(first, "card and back");
    ASSERT_FALSE(first[8].isNull());
    EXPECT_TRUE(first[8]->isEnabled());

    // The host doubles the second line: its row shows the order's new amount, the total follows.
    std::vector<OrderLine> lines = {cartLine("11", "宫保鸡丁", 450, 2),
                                    cartLine("12", "鱼香肉丝", 950, 2)};
    // The order is now 2 × 450 + 2 × 950, or 2800 cents. The ticket is set locally with the same
    // opening time, so for the screen it is the same order with a new quantity.
    f.s.tickets().setTicket(
        ticketOf(QStringLiteral("t1"), lines, DateTime::local(2025, 3, 1, 12, 0)));
    expectSameWidgets(first, "a new quantity");
    const auto lineText = [&](int row, const char *name) {
        // The search starts at the row because each row has labels of the same names; from the
        // screen it could find those of another row.
        QWidget *line =
            f.screen->findChild<QWidget *>(QStringLiteral("orderSummaryLine%1").arg(row));
        auto *label = line ? line->findChild<QLabel *>(QString::fromLatin1(name)) : nullptr;
        return label ? label->text() : QStringLiteral("<none>");
    };
    EXPECT_EQ(lineText(1, "dishQuantity"), QStringLiteral("× 2"));
    EXPECT_EQ(lineText(1, "dishAmount"), QStringLiteral("19,00 €"));
    EXPECT_EQ(f.text("totalRowAmount"), QStringLiteral("28,00 €"));
    ASSERT_FALSE(confirm.isNull());
    EXPECT_EQ(confirm->text(), QStringLiteral("确认收款 · 28,00 €"));

    // A third line adds a row; the rows there were stay.
    lines.push_back(cartLine("11", "宫保鸡丁", 99'999'999, 99'999));
    f.s.tickets().setTicket(
        ticketOf(QStringLiteral("t1"), lines, DateTime::local(2025, 3, 1, 12, 0)));
    expectSameWidgets(first, "a new line");
    const CurrencyFormat euro;
    // Each row's amount is the line's own, and they add up to the order's total.
    EXPECT_EQ(lineText(2, "dishAmount"), fromStd(formatMoney(euro, lines[2].amountCents())));
    EXPECT_EQ(lines[2].amountCents(), 9'999'899'900'001);
    std::int64_t sum = 0;
    for (const OrderLine &line : lines)
        sum += line.amountCents();
    EXPECT_EQ(f.text("totalRowAmount"), fromStd(formatMoney(euro, sum)));
}

// Puts the most demanding contents on the screen, with many lines and the longest amounts, and
// goes through the shell's sizes. Keys, tiles and confirm button must fit without scrolling; only
// the list of dishes may scroll.
TEST(PayScreen, EveryKeyIsWholeAndTheSummaryScrollsAtEveryWindowSize)
{
    useStationTheme();
    PayFixture f;
    // More lines than the summary holds, and an amount with cents to be read.
    std::vector<OrderLine> lines;
    // Prices rise by 101 cents a line, as in 4,50 and 5,51, so the amounts have cents to be read.
    // The quantities go 1, 2, 3 in turn.
    for (int i = 0; i < 14; ++i)
        lines.push_back(cartLine("11", "宫保鸡丁", 450 + i * 101, 1 + i % 3));
    lines[0].productId = QStringLiteral("12");
    // The dearest line there is: its amount, the total and the confirm button are shown whole.
    lines[1].unitPriceCents = 99'999'999;
    lines[1].quantity = 99'999;
    f.s.tickets().setTicket(ticketOf(QStringLiteral("t1"), lines, DateTime::local(2025, 3, 1, 12, 0)));
    // The tendered amount is set once and must still read 60,00 € after each resize. It is far
    // below the total, which does no harm, as confirm is not pressed here.
    for (const char *key : {"keyC", "key6", "key0"})
        f.click(key);
    for (const ShellSize &size : kShellSizes) {
        SCOPED_TRACE(size.name);
        f.screen->resize(size.content);
        // The new geometry is in place only after the layout events have run, so measuring has to
        // wait for them.
        runPendingEvents();
        QWidget *panel = f.screen->findChild<QWidget *>(QStringLiteral("paymentPanelCard"));
        ASSERT_NE(panel, nullptr);
        const QRect inside = panel->contentsRect();
        // Starts empty and grows to the rectangle around the whole keypad as each key is united
        // with it.
        QRect keys;
        for (const char *name : {"key1", "key2", "key3", "key4", "key5", "key6", "key7", "key8", "key9", "keyC", "key0",
                                 "keyBackspace"}) {
            auto *key = f.screen->findChild<QPushButton *>(QString::fromLatin1(name));
            ASSERT_NE(key, nullptr) << name;
            EXPECT_GE(key->height(), 44) << name;
            expectWhole(key, QString::fromLatin1(name), false);
            keys |= QRect(key->mapTo(panel, QPoint(0, 0)), key->size());
        }
        auto *confirm = f.screen->findChild<QPushButton *>(QStringLiteral("confirmPayButton"));
        expectWhole(confirm, QStringLiteral("confirm"));
        // Keys and button sit in different parents. Both are mapped into the panel's coordinates
        // so that they can be compared.
        const QRect confirmRect(confirm->mapTo(panel, QPoint(0, 0)), confirm->size());
        EXPECT_TRUE(inside.contains(keys)) << "keys " << keys.top() << ".." << keys.bottom();
        EXPECT_TRUE(inside.contains(confirmRect));
        EXPECT_LT(keys.bottom(), confirmRect.top());
        for (const char *name : {"cashTile", "cardTile"})
            expectWhole(f.screen->findChild<QPushButton *>(QString::fromLatin1(name)), QString::fromLatin1(name));
        EXPECT_EQ(f.text("tenderedBoxAmount"), QStringLiteral("60,00 €"));
        EXPECT_GE(expectAmountsWhole(f.screen.get()), 5);
        // The summary scrolls, the pay side has no scroll bar.
        auto *summary = f.screen->findChild<QScrollArea *>(QStringLiteral("orderLinesScroll"));
        ASSERT_NE(summary, nullptr);
        // A maximum above 0 means the lines are longer than the visible part. Without that, the
        // check of the pay side would prove little.
        EXPECT_GT(summary->verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(panel->findChild<QScrollArea *>(), nullptr);
        savePicture(f.screen.get(), QStringLiteral("pay-screen-%1.png").arg(QLatin1String(size.name)));
    }
}

TEST(PayScreen, CardDimsTheKeypadAndCashNeedsEnough)
{
    PayFixture f;
    // The keypad is laid out the same for card as for cash: no key moves under the finger.
    const auto keyAt = [&](const char *name) {
        auto *key = f.screen->findChild<QPushButton *>(QString::fromLatin1(name));
        return key ? QRect(key->mapTo(f.screen.get(), QPoint(0, 0)), key->size()) : QRect();
    };
    // Let the first layout finish, or the positions noted for cash would be compared with ones
    // from before it settled.
    runPendingEvents();
    const QRect cashKey1 = keyAt("key1");
    const QRect cashBackspace = keyAt("keyBackspace");
    f.click("cardTile");
    runPendingEvents();
    EXPECT_EQ(keyAt("key1"), cashKey1);
    EXPECT_EQ(keyAt("keyBackspace"), cashBackspace);
    EXPECT_EQ(f.screen->state().payMethod, PayMethod::card);
    EXPECT_EQ(f.text("tenderedBoxAmount"), QStringLiteral("<none>"));
    QPushButton *key = f.screen->findChild<QPushButton *>(QStringLiteral("key5"));
    ASSERT_NE(key, nullptr);
    EXPECT_FALSE(key->isEnabled());
    f.grab("pay-screen-card.png");

    f.click("cashTile");
    EXPECT_EQ(f.screen->state().tendered, QStringLiteral("18.50")) << "cash keeps the amount card filled in";
    // Clearing leaves 0 cents against 1850 due, so confirm stops at the insufficient step and
    // nothing reaches the gateway.
    f.click("keyC");
    f.click("confirmPayButton");
    EXPECT_EQ(f.snackbar(), QStringLiteral("实收金额不足"));
    // The message sits above the remark field and the confirm button, at the smallest window too.
    for (const ShellSize &size : kShellSizes) {
        SCOPED_TRACE(size.name);
        f.screen->resize(size.content);
        runPendingEvents();
        // Pressed again at each size, so that the message is raised in the window as it now
        // stands.
        f.click("confirmPayButton");
        auto *bar = f.screen->window()->findChild<QLabel *>(QStringLiteral("snackbar"));
        ASSERT_NE(bar, nullptr);
        for (const char *name : {"remarkField", "confirmPayButton"}) {
            auto *w = f.screen->findChild<QWidget *>(QString::fromLatin1(name));
            // Mapped to the window, since the message is placed in the window's coordinates.
            const QRect r(w->mapTo(f.screen->window(), QPoint(0, 0)), w->size());
            EXPECT_FALSE(bar->geometry().intersects(r)) << name;
        }
        savePicture(f.screen.get(), QStringLiteral("pay-screen-snackbar-%1.png").arg(QLatin1String(size.name)));
    }
    // None of the presses with too little money led to a settle request.
    EXPECT_TRUE(f.gateway().settles.empty());
}

// In a window of its own the pay screen's header is the band of the messages: its back button
// is really on it, and every message, short or long, leaves it and every other control clear,
// sized without a fault.
TEST(PayScreen, AMessageInItsOwnWindowLeavesItsHeaderButtonsClear)
{
    useStationTheme();
    PayFixture f;
    // The first text must fit on one line; the second is far too long for that. The loop tells
    // them apart by address, so the short one has to stay first.
    const QString texts[] = {
        QStringLiteral("实收金额不足"),
        QStringLiteral("打印机「热菜打印机」厨打失败（大厅：A01）：打印服务未响应：无法连接 "
                       "127.0.0.1:631（打印服务未运行或地址不可达）")};
    for (const ShellSize &size : kShellSizes) {
        f.screen->resize(size.content);
        runPendingEvents();
        for (const QString &text : texts) {
            SCOPED_TRACE(std::string(size.name) + " " + text.toStdString());
            LoggedLines logged;
            showSnackbar(f.screen.get(), text);
            SnackbarLine *bar = shownSnackbar(f.screen.get());
            ASSERT_NE(bar, nullptr);
            // A sizing problem would show up as a logged line. The call to front() is evaluated
            // only when the check fails, and then there is a line to print.
            EXPECT_TRUE(logged.lines().empty()) << logged.lines().front().toStdString();
            // The short one whole on its line, the long one on a good stretch of it.
            if (&text == texts)
                EXPECT_EQ(bar->shownLines(), QStringList{text});
            else
                EXPECT_GE(bar->width(), 160);
            // Goes through the visible buttons and text fields instead of a list of names, so a
            // control added later is covered too.
            for (QWidget *w : f.screen->findChildren<QWidget *>()) {
                if (!(qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)) ||
                    !w->isVisible())
                    continue;
                // Uses the visible part of a control and not its full rectangle, so a part that
                // its parents clip away does not count as covered by the message.
                const QRegion seen =
                    w->visibleRegion().translated(w->mapTo(f.screen.get(), QPoint(0, 0)));
                EXPECT_FALSE(seen.intersects(bar->geometry())) << w->objectName().toStdString();
            }
            const QRect back(f.screen->findChild<QWidget *>(QStringLiteral("backButton"))
                                 ->mapTo(f.screen.get(), QPoint(0, 0)),
                             QSize(1, 1));
            // Only the top edge matters here, which is why a rectangle of one pixel was enough.
            EXPECT_LT(back.top(), 64) << "the back button is on the band";
        }
    }
}

TEST(PayScreen, BusyWhileTheHostIsAsked)
{
    // A gateway whose settle waits until the test lets it go.
    class SlowGateway : public FakeGateway
    {
    public:
        // The test sets this from outside to let the waiting settle finish.
        bool go = false;
        int settles = 0;
        QCoro::Task<void> settleOrder(SettleOrderRequest) override
        {
            ++settles;
            // Waits by suspending, not by blocking, so the event loop keeps running and the test
            // can click and draw while the settle is pending.
            while (!go)
                co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
    };
    auto gateway = std::make_shared<SlowGateway>();
    StationFixture s(gateway);
    s.container->notifier(floorOverlayProvider).setFloorSnapshot(twoAreaFloor());
    s.tickets().setTicket(ticketOf(QStringLiteral("t1"), {cartLine("11", "宫保鸡丁", 450, 2)}, DateTime::local(2025, 3, 1, 12)));
    FrontNavigation nav;
    // Declared after the station and nav, which it works with, so that it is destroyed before
    // them.
    PayScreen screen(*s.container, nav, QStringLiteral("t1"));
    screen.resize(1200, 760);
    screen.show();
    ASSERT_TRUE(waitUntil([&] { return !screen.state().tendered.isEmpty(); }));
    QTest::mouseClick(screen.findChild<QPushButton *>(QStringLiteral("confirmPayButton")), Qt::LeftButton);
    // Busy is set within the click itself. No events are run in between, so a quick second press
    // already finds it.
    ASSERT_TRUE(screen.state().busy);
    // The second press comes while the first settle is waiting. The count of 1 at the end shows
    // that it was ignored and the guests are not charged twice.
    QTest::mouseClick(screen.findChild<QPushButton *>(QStringLiteral("confirmPayButton")), Qt::LeftButton);
    screen.grab().save(testOutputDir() + QStringLiteral("/pay-screen-busy.png"));
    gateway->go = true;
    // The settle has to finish before the screen and the station go out of scope, so the test
    // waits for busy to clear.
    ASSERT_TRUE(waitUntil([&] { return !screen.state().busy; }));
    EXPECT_EQ(gateway->settles, 1);
}

TEST(PayScreen, NoOrderShowsOnlyTheHint)
{
    StationFixture s;
    FrontNavigation nav;
    // There is no ticket for t9, so the screen has nothing to show a total or a payment for.
    PayScreen screen(*s.container, nav, QStringLiteral("t9"));
    screen.show();
    auto *hint = screen.findChild<QLabel *>(QStringLiteral("payEmptyText"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(screen.findChild<QLabel *>(QStringLiteral("paySubtitle"))->text(), QStringLiteral("暂无可结账菜品"));
    // The button is not there at all, rather than disabled, so an order that does not exist cannot
    // be settled.
    EXPECT_EQ(screen.findChild<QPushButton *>(QStringLiteral("confirmPayButton")), nullptr);
}

} // namespace
