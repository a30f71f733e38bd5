/*
 * Tests the sales screen in three layers: the plain functions that filter tickets and add up
 * figures, the ticket book with its selection, and the real widgets driven by clicks and typed
 * text. The plain tests build tickets in memory, while the widget tests mostly write rows into the
 * station's database and compare the screen with totals counted during seeding. A StationFixture
 * supplies the database, the clock and the provider container through which the book, the
 * selection and the fiscal settings reach the screen. Seeding comes before the screen is built or
 * the book is read. Later changes go through the notifiers or the record store, and the open
 * screen has to follow them.
 */
#include "FrontTestSupport.h"
#include "ScreenLookSupport.h"

#include "station/core/Sqlite.h"
#include "station/fiscal/FiscalRecordStore.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/front/SalesList.h"
#include "station/front/TicketBook.h"
#include "station/front/TicketDetail.h"
#include "station/front/ui/SalesListModel.h"
#include "station/front/ui/SaleRowDelegate.h"
#include "station/front/ui/SalesScreen.h"
#include "station/front/ui/TicketDetailPanel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

using namespace station;
using namespace station::test;

namespace {

// Builds a ticket with no lines and a fixed total of 1000 cents, so a test spells out only the
// fields it is about. The defaults are a paid cash sale without serial at local noon on 1 March
// 2025; tests of other totals or dates overwrite the field afterwards. The table label is read as
// UTF-8 because some tests pass Chinese labels.
SaleTicket sale(const char *id, std::int64_t number, const char *table,
                SalePayMethod method = SalePayMethod::cash,
                SaleDocStatus status = SaleDocStatus::paid,
                std::optional<QString> serial = std::nullopt,
                DateTime time = DateTime::local(2025, 3, 1, 12))
{
    SaleTicket t;
    t.id = QString::fromLatin1(id);
    t.number = number;
    t.tableLabel = QString::fromUtf8(table);
    t.payMethod = method;
    t.status = status;
    t.serial = std::move(serial);
    t.time = time;
    t.totalCents = 1000;
    return t;
}

// Keeps the order of the filter's result, so comparing the ids also checks that filtering does not
// reorder the tickets.
std::vector<QString> ids(const std::vector<const SaleTicket *> &tickets)
{
    std::vector<QString> out;
    for (const SaleTicket *t : tickets)
        out.push_back(t->id);
    return out;
}

TEST(SalesList, SearchTabAndPayMethodFilter)
{
    // Each ticket differs in what one of the cases looks for: a serial only on 1, mixed payment
    // only on 2, a refund only on 3. The number search for 100 has to find it at the start of 1001
    // and inside 1100.
    const std::vector<SaleTicket> book = {
        sale("1", 1001, "t12", SalePayMethod::card, SaleDocStatus::paid, QStringLiteral("SN-ABC")),
        sale("2", 1100, "A1", SalePayMethod::mixed),
        sale("3", 7, "大厅 3", SalePayMethod::cash, SaleDocStatus::refunded),
        sale("4", 42, "B7", SalePayMethod::card),
    };
    struct Case
    {
        const char *name;
        SaleTab tab;
        const char *search;
        std::optional<SalePayMethod> method;
        std::vector<QString> expected;
    };
    const std::vector<Case> cases = {
        {"empty query lists all", SaleTab::all, "", std::nullopt, {"1", "2", "3", "4"}},
        {"blanks and case are ignored", SaleTab::all, "  T1 ", std::nullopt, {"1"}},
        {"number as a substring", SaleTab::all, "100", std::nullopt, {"1", "2"}},
        {"the row's # is not part of the number", SaleTab::all, "#1001", std::nullopt, {}},
        {"serial in any case", SaleTab::all, "sn-abc", std::nullopt, {"1"}},
        {"chinese label", SaleTab::all, "大厅", std::nullopt, {"3"}},
        {"paid tab drops refunded", SaleTab::paid, "", std::nullopt, {"1", "2", "4"}},
        {"card leaves mixed out", SaleTab::all, "", SalePayMethod::card, {"1", "4"}},
        {"cash", SaleTab::all, "", SalePayMethod::cash, {"3"}},
        {"all three at once", SaleTab::paid, "b7", SalePayMethod::card, {"4"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SalesScreenState state;
        state.tab = c.tab;
        state.search = QString::fromUtf8(c.search);
        state.payMethodFilter = c.method;
        EXPECT_EQ(ids(filterSaleTickets(state, book)), c.expected);
    }
    // The counts take the book and no search or pay method, so the numbers on the tabs stay put
    // while the list is narrowed. Ticket 3 is refunded, which leaves 3 of 4 on the paid tab.
    EXPECT_EQ(saleTabCount(SaleTab::all, book), 4);
    EXPECT_EQ(saleTabCount(SaleTab::paid, book), 3);
    EXPECT_EQ(saleTabLabel(SaleTab::paid, 3), QStringLiteral("已付款 · 3"));
}

TEST(SalesList, TodaysFiguresFollowTheLocalDate)
{
    // The tickets sit on the edges of the day: one at its first minute, two in its last minute,
    // and one at 23:59 the day before, which must not count.
    const DateTime lateToday = DateTime::local(2025, 3, 1, 23, 59, 30);
    std::vector<SaleTicket> book = {
        sale("1", 1, "A", SalePayMethod::card, SaleDocStatus::paid, std::nullopt, lateToday),
        sale("2", 2, "A", SalePayMethod::cash, SaleDocStatus::paid, std::nullopt,
             DateTime::local(2025, 3, 1, 0, 0)),
        sale("3", 3, "A", SalePayMethod::card, SaleDocStatus::refunded, std::nullopt, lateToday),
        sale("4", 4, "A", SalePayMethod::card, SaleDocStatus::paid, std::nullopt,
             DateTime::local(2025, 2, 28, 23, 59)),
    };
    book[1].totalCents = 250;
    // The three figures are paid cents, number of tickets and paid card cents. Tickets 1 and 2
    // give 1000 + 250 = 1250. The refunded ticket 3 still counts as a ticket, making 3, but adds
    // no money, so the card figure is the 1000 of ticket 1 alone.
    EXPECT_EQ(salesDayFigures(book, DateTime::local(2025, 3, 1, 23, 59, 59)),
              (SalesDayFigures{1250, 3, 1000}));
    // One second later it is another day: only tickets of the new date count.
    EXPECT_EQ(salesDayFigures(book, DateTime::local(2025, 3, 2, 0, 0, 0)), (SalesDayFigures{}));
    EXPECT_EQ(salesDayFigures({}, lateToday), (SalesDayFigures{}));
    EXPECT_EQ(formatDate(DateTime::local(2025, 3, 1, 9, 5)), QStringLiteral("2025-03-01"));
}

TEST(SalesList, DetailAmountAndFiscalRows)
{
    // The four lines add up to the total: 2 x 550 + 1210 + 1000 + 0 = 3310 cents. Their rates are
    // deliberately out of order and mix whole and real numbers.
    SaleTicket ticket = sale("9", 9, "A1");
    ticket.totalCents = 3310;
    ticket.lines = {{"1", "Agua", 550, 2, Num::integer(10), 100},
                    {"2", "Vino", 1210, 1, Num::real(21.0), 210},
                    {"3", "Pan", 1000, 1, Num::real(10.5), 95},
                    {"4", "Sal", 0, 1, Num::integer(0), 0}};
    const CurrencyFormat euro;
    // The pre-tax amount is the total less the tax of the lines: 3310 - (100 + 210 + 95) = 2905.
    // VAT rows go by rising rate, not by line order, so 10.5% comes before 21%. A real 21.0 prints
    // as 21%, and the line at 0% gets no row.
    const std::vector<TicketDetailRowData> expected = {
        {"税前金额", "29,05 €"},    {"含税 IVA 10%", "1,00 €"},    {"含税 IVA 10.5%", "0,95 €"},
        {"含税 IVA 21%", "2,10 €"}, {"实收合计", "33,10 €", true},
    };
    EXPECT_EQ(ticketAmountRows(ticket, euro), expected);
    // Without tax the pre-tax amount is the total and no VAT row shows.
    ticket.lines = {{"4", "Sal", 500, 1, Num::integer(21), 0}};
    // The line has a rate of 21% but a tax of 0 cents, so it is the tax amount and not the rate
    // that decides whether a VAT row appears.
    ticket.totalCents = 500;
    EXPECT_EQ(
        ticketAmountRows(ticket, euro),
        (std::vector<TicketDetailRowData>{{"税前金额", "5,00 €"}, {"实收合计", "5,00 €", true}}));

    // A ticket without a record still gets its two fiscal rows, with fixed texts in place of a
    // number and a status.
    EXPECT_EQ(
        ticketFiscalRows(std::nullopt),
        (std::vector<TicketDetailRowData>{{"税务编号", "无"}, {"税务状态", "结账时插件未开启"}}));
    // With no invoice number set, the number is put together from the series and the sequence
    // padded to seven digits: T and 42 give T-0000042. The null CSV and the fields left unset add
    // no rows.
    FiscalRecord record;
    record.series = QStringLiteral("T");
    record.seq = 42;
    record.status = FiscalRecordStatus::acceptedWithErrors;
    record.aeatCsv = QString();
    EXPECT_EQ(ticketFiscalRows(record),
              (std::vector<TicketDetailRowData>{{"税务编号", "T-0000042"},
                                                {"税务状态", "税局已受理（有告警）"}}));
    // A stored invoice number is shown as it is and wins over series and sequence, which still
    // hold T and 42 here. The optional rows follow number and status in a fixed order: CSV, send
    // note, URL.
    record.numSerieFactura = QStringLiteral("T-7");
    record.aeatCsv = QStringLiteral("CSV1");
    record.submitError = QStringLiteral("aviso");
    record.qrUrl = QStringLiteral("https://example.invalid/qr?x=1");
    record.status = FiscalRecordStatus::localOnly;
    EXPECT_EQ(ticketFiscalRows(record),
              (std::vector<TicketDetailRowData>{{"税务编号", "T-7"},
                                                {"税务状态", "仅本机 · 未申报"},
                                                {"AEAT CSV", "CSV1"},
                                                {"发送说明", "aviso"},
                                                {"验证 URL", "https://example.invalid/qr?x=1"}}));
    const std::vector<std::pair<FiscalRecordStatus, const char *>> labels = {
        {FiscalRecordStatus::localOnly, "仅本机 · 未申报"},
        {FiscalRecordStatus::queued, "待发送税局"},
        {FiscalRecordStatus::sendFailed, "发送失败 · 将重试"},
        {FiscalRecordStatus::rejected, "税局拒绝"},
        {FiscalRecordStatus::acceptedWithErrors, "税局已受理（有告警）"},
        {FiscalRecordStatus::accepted, "税局已受理"}};
    for (const auto &[status, text] : labels)
        EXPECT_EQ(fiscalStatusLabel(status), QString::fromUtf8(text));
}

TEST(SalesList, SelectionFallsBackToTheNewestTicket)
{
    StationFixture station;
    ProviderContainer &c = *station.container;
    // An empty book has nothing to fall back to, so the selection is empty rather than a blank
    // ticket.
    EXPECT_EQ(c.read(selectedTicketProvider), std::nullopt);
    TicketBook &book = c.notifier(ticketBookProvider);
    // Both tickets carry the same time, so the newest one here is the one put in front last, not
    // the one with the latest time.
    book.putFirst(sale("1", 1, "A"));
    book.putFirst(sale("2", 2, "B"));
    EXPECT_EQ(c.read(selectedTicketProvider)->id, QStringLiteral("2"));
    c.notifier(selectedTicketIdProvider).select(QStringLiteral("1"));
    EXPECT_EQ(c.read(selectedTicketProvider)->id, QStringLiteral("1"));
    // An id that is not in the book behaves as if nothing were chosen, and the front ticket is
    // shown.
    c.notifier(selectedTicketIdProvider).select(QStringLiteral("gone"));
    EXPECT_EQ(c.read(selectedTicketProvider)->id, QStringLiteral("2"));
}

// Reduces a list to its ticket numbers in order. Numbers tell an entry from its replacement where
// ids cannot: id 2 first has number 2 and later 20.
std::vector<std::int64_t> numbersOf(const SaleTicketList &list)
{
    std::vector<std::int64_t> out;
    for (const SaleTicket &t : list)
        out.push_back(t.number);
    return out;
}

// A sale goes in front without copying the book: copies taken before keep what they held, also
// when a ticket of an id already there moves to the front.
TEST(TicketBook, ASaleGoesInFrontAndEarlierCopiesKeepTheirTickets)
{
    StationFixture station;
    ProviderContainer &c = *station.container;
    TicketBook &book = c.notifier(ticketBookProvider);
    // Counts the notifications of the book. The listener must be in place before the first sale
    // for the total of five below to hold.
    int changes = 0;
    Subscription watching = c.listen(ticketBookProvider, [&] { ++changes; });
    for (const auto &[id, number] : {std::pair{"1", 1}, {"2", 2}, {"3", 3}})
        book.putFirst(sale(id, number, "A"));
    // Holds 3, 2, 1 from front to back, so index 2 is ticket 1. The reference into this copy is
    // kept to show that later sales leave the entry where it is in memory.
    const SaleTicketList three = c.read(ticketBookProvider);
    const SaleTicket &oldest = three[2];

    book.putFirst(sale("4", 4, "A"));
    book.putFirst(sale("2", 20, "B")); // the same id again: the older entry leaves
    EXPECT_EQ(numbersOf(c.read(ticketBookProvider)), (std::vector<std::int64_t>{20, 4, 3, 1}));
    EXPECT_EQ(numbersOf(three), (std::vector<std::int64_t>{3, 2, 1}));
    // Comparing addresses goes further than comparing numbers: it shows that the copy's entry was
    // not moved while the book grew in front of it.
    EXPECT_EQ(&oldest, &three[2]);
    EXPECT_EQ(oldest.number, 1);
    // Three sales before the copy and two after it make five. Replacing id 2 removes one entry and
    // adds another, yet listeners hear of it once.
    EXPECT_EQ(changes, 5);

    // A copy the book has moved on from takes a sale of its own without touching the book.
    const SaleTicketList branch = three.withFirst(sale("9", 9, "C"));
    EXPECT_EQ(numbersOf(branch), (std::vector<std::int64_t>{9, 3, 2, 1}));
    EXPECT_EQ(numbersOf(three), (std::vector<std::int64_t>{3, 2, 1}));
    // The book grows again after the branch was made, to show that the two do not mix: ticket 9
    // stays out of the book and ticket 5 out of the branch.
    book.putFirst(sale("5", 5, "A"));
    EXPECT_EQ(numbersOf(c.read(ticketBookProvider)), (std::vector<std::int64_t>{5, 20, 4, 3, 1}));
    EXPECT_EQ(numbersOf(branch), (std::vector<std::int64_t>{9, 3, 2, 1}));
    EXPECT_EQ(branch, SaleTicketList({sale("9", 9, "C"), sale("3", 3, "A"), sale("2", 2, "A"),
                                      sale("1", 1, "A")}));
}

// A few hundred tickets of merchant 7 in the client database, written as the ticket writer
// leaves them; what each seed should show is counted alongside.
struct SeededDay
{
    // The first two counts cover the whole seed whatever its date, as the tabs do. The three
    // figures for today cover the clock's present date, and of these only the ticket count
    // includes refunds.
    int tickets = 0;
    int paid = 0;
    std::int64_t todayPaidCents = 0;
    std::int64_t todayCardCents = 0;
    int todayTickets = 0;
};

// Writes the rows with plain SQL and keeps its own tally, so the expected figures do not come from
// the code under test. The values follow from the index i, which lets a test work out what a row
// holds: ticket i has id i, number 1000 + i and table T(i % 12).
SeededDay seedTickets(StationFixture &station, int count)
{
    SeededDay day;
    Database &db = station.db();
    // One transaction covers the whole batch, which spares SQLite a commit for each of the
    // hundreds of rows.
    Transaction tx(db);
    const DateTime now = station.clock->now();
    for (int i = 1; i <= count; ++i) {
        // Each ticket is ten minutes older than the one before, so i = 1 is the newest. 300
        // tickets reach back 50 hours and therefore cover more than one day.
        const DateTime when = now.addSeconds(-static_cast<std::int64_t>(i) * 600);
        // Multiples of 3 are card sales, 100 of 300. The refunds fall on multiples of 7, which do
        // not line up with the pay methods, so each method has both paid and refunded tickets once
        // the seed is large enough.
        const char *method = i % 3 == 0 ? "Card" : i % 3 == 1 ? "Cash" : "Mixed";
        const bool refunded = i % 7 == 0;
        // Unit prices are multiples of 110 cents, so the 10% VAT contained in them comes out in
        // whole cents: a gross of 1210 holds 110. This keeps rounding out of the comparisons.
        const std::int64_t unit = 1100 + (i % 5) * 110;
        const std::int64_t quantity = 1 + i % 2;
        const std::int64_t gross = unit * quantity;
        const VatSplitLine split = splitVat(gross, Num::integer(10));
        Statement ticket = db.prepare(
            "INSERT INTO ticket (uId, ticketNo, userId, sn, datetime, tableUId, peoples, "
            "payMethod, totalAmount, tags, refund) VALUES (?, ?, 7, ?, ?, ?, 2, ?, ?, ?, ?)");
        // The values follow the question marks, as merchant 7 and the 2 guests stand in the SQL
        // itself. Only even tickets get a serial. The character after the ten of the date is
        // replaced by a blank, amounts are stored in whole currency units rather than cents, and
        // the table's name travels inside the JSON of the tags column.
        ticket.bindAll(
            std::int64_t{i}, std::to_string(1000 + i),
            i % 2 == 0 ? std::optional<std::string>("SN" + std::to_string(i)) : std::nullopt,
            formatLocalTimestamp(when).replace(10, 1, " "), std::int64_t{100 + i % 12},
            std::string(method), static_cast<double>(gross) / 100.0,
            "{\"tableName\":\"T" + std::to_string(i % 12) + "\"}", std::int64_t{refunded ? 1 : 0});
        ticket.run();
        Statement item = db.prepare(
            "INSERT INTO ticketItem (uId, ticketUId, productUId, name, sellPrice, quantity, "
            "taxFee) VALUES (?, ?, 11, '宫保鸡丁', ?, ?, ?)");
        // The price is for one unit, while the tax is that of the whole line, taken from unit
        // price times quantity.
        item.bindAll(std::int64_t{i}, std::int64_t{i}, static_cast<double>(unit) / 100.0, quantity,
                     static_cast<double>(split.taxCents) / 100.0);
        item.run();
        ++day.tickets;
        day.paid += refunded ? 0 : 1;
        // Comparing the day of the month is enough while the seed reaches back less than a month.
        // At ten minutes a ticket, 300 of them stay far below that.
        if (when.toLocal().day() == now.toLocal().day()) {
            ++day.todayTickets;
            if (!refunded) {
                day.todayPaidCents += gross;
                // Mixed payments count towards the paid sum but not towards the card sum.
                if (i % 3 == 0)
                    day.todayCardCents += gross;
            }
        }
    }
    tx.commit();
    return day;
}

// A label that is not found gives a text naming it, so the comparison fails with a readable
// message instead of the test crashing on a null pointer.
QString textOf(QWidget &root, const char *name)
{
    auto *label = root.findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
}

QString money(std::int64_t cents)
{
    return fromStd(formatMoney(CurrencyFormat{}, cents));
}

// The pictures are there to be looked at. A picture that cannot be saved does not fail the test.
void grab(QWidget &widget, const char *name)
{
    widget.grab().save(testOutputDir() + QLatin1Char('/') + QString::fromLatin1(name));
}

// Sends a real mouse click, so the path from the list view to the selection is tested too. The
// click goes to the viewport because visualRect gives its coordinates relative to that, not to the
// list widget.
void clickRow(SalesScreen &screen, int row)
{
    QListView *list = screen.salesList();
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

TEST(SalesScreen, SeededDayWithSearchFiltersTabsAndDetail)
{
    StationFixture station;
    // Of the 300 tickets 42 are refunded, the multiples of 7, which leaves 258 on the paid tab.
    const SeededDay day = seedTickets(station, 300);
    ProviderContainer &c = *station.container;
    SalesScreen screen(c);
    screen.resize(1280, 760);
    screen.show();
    SalesListModel &model = *screen.listModel();

    EXPECT_EQ(textOf(screen, "todaySalesValue"), money(day.todayPaidCents));
    EXPECT_EQ(textOf(screen, "ticketCountValue"), QString::number(day.todayTickets));
    EXPECT_EQ(textOf(screen, "cardSalesValue"), money(day.todayCardCents));
    auto *allTab = screen.findChild<QPushButton *>(QStringLiteral("allTab"));
    auto *paidTab = screen.findChild<QPushButton *>(QStringLiteral("paidTab"));
    EXPECT_EQ(allTab->text(), QStringLiteral("全部 · 300"));
    EXPECT_EQ(paidTab->text(), QStringLiteral("已付款 · %1").arg(day.paid));
    ASSERT_EQ(model.rowCount(), 300);
    EXPECT_EQ(model.ticketAt(0).number, 1001); // newest first
    // Nothing chosen yet: the newest ticket is shown and its row is marked.
    EXPECT_TRUE(model.isSelected(0));
    EXPECT_EQ(textOf(screen, "detailNumber"), QStringLiteral("单据 #1001"));
    grab(screen, "sales-list.png");
    // The shell's content area at the window's minimum size.
    screen.resize(936, 584);
    grab(screen, "sales-list-minimum.png");
    screen.resize(1280, 760);

    // Search: typed text narrows the list at once; the counts stay.
    auto *search = screen.findChild<QLineEdit *>(QStringLiteral("searchField"));
    // The blanks and the small letter must not matter. Table T11 belongs to the tickets 11, 23 and
    // so on up to 299, which makes 25 rows.
    QTest::keyClicks(search, QStringLiteral(" t11 "));
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_EQ(model.ticketAt(row).tableLabel, QStringLiteral("T11"));
    EXPECT_EQ(model.rowCount(), 25);
    EXPECT_EQ(allTab->text(), QStringLiteral("全部 · 300"));
    search->setText(QStringLiteral("sn30"));
    EXPECT_EQ(model.rowCount(), 2); // SN30 and SN300
    search->setText(QStringLiteral("no such"));
    EXPECT_EQ(model.rowCount(), 0);
    auto *stack = screen.findChild<QLabel *>(QStringLiteral("salesEmptyText"));
    EXPECT_TRUE(stack->isVisible());
    // The search is emptied before the pay method is tried, as the filters add up and the counts
    // below expect the method alone.
    search->clear();

    // Pay method from the menu; "全部支付方式" brings every ticket back.
    auto *face = screen.findChild<QToolButton *>(QStringLiteral("payMethodFilterFace"));
    QMenu *menu = screen.payMethodMenu();
    // The entries are reached by position: 0 takes the filter off and 2 is card.
    ASSERT_EQ(menu->actions().size(), 3);
    menu->actions()[2]->trigger();
    EXPECT_TRUE(face->text().startsWith(QStringLiteral("银行卡")));
    EXPECT_EQ(model.rowCount(), 100);
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_EQ(model.ticketAt(row).payMethod, SalePayMethod::card);
    QTest::mouseClick(paidTab, Qt::LeftButton);
    EXPECT_EQ(screen.state().tab, SaleTab::paid);
    // The tab and the pay method apply together. Tickets divisible by 21 are refunded card sales,
    // 14 of them, so 86 of the 100 rows stay.
    EXPECT_LT(model.rowCount(), 100);
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_EQ(model.ticketAt(row).status, SaleDocStatus::paid);
    menu->actions()[0]->trigger();
    EXPECT_TRUE(face->text().startsWith(QStringLiteral("全部支付方式")));
    // Taking off the pay method leaves the paid tab chosen, so the list shows the paid tickets and
    // not yet all 300.
    EXPECT_EQ(model.rowCount(), day.paid);
    QTest::mouseClick(allTab, Qt::LeftButton);
    EXPECT_EQ(model.rowCount(), 300);

    // A tap on a row of an earlier day shows its date in the detail card.
    clickRow(screen, 200);
    EXPECT_EQ(c.read(selectedTicketIdProvider), QStringLiteral("201"));
    EXPECT_TRUE(model.isSelected(200));
    EXPECT_FALSE(model.isSelected(0));
    // This reference points into the model, so it is used only until the next sale changes the
    // list further down.
    const SaleTicket &chosen = model.ticketAt(200);
    EXPECT_EQ(textOf(screen, "detailNumber"), QStringLiteral("单据 #1201"));
    EXPECT_EQ(textOf(screen, "detailTotal"), money(chosen.totalCents));
    EXPECT_EQ(textOf(screen, "detailDateTime"), formatDate(chosen.time) + QStringLiteral(" · ") +
                                                    fromStd(formatHourMinute(chosen.time)));
    EXPECT_NE(formatDate(chosen.time), QStringLiteral("2025-03-01"));
    EXPECT_EQ(textOf(screen, "detailTable"), QStringLiteral("T9"));
    EXPECT_FALSE(
        screen.findChild<QLabel *>(QStringLiteral("detailSerial"))->isVisible()); // odd: no serial
    const std::vector<std::pair<QString, QString>> rows = screen.detailPanel()->detailRows();
    ASSERT_EQ(rows.size(), 3u); // plug-in off: no fiscal rows
    EXPECT_EQ(rows[1].first, QStringLiteral("含税 IVA 10%"));
    EXPECT_EQ(rows[2], std::make_pair(QStringLiteral("实收合计"), money(chosen.totalCents)));

    // A ticket settled here meanwhile shows at once, in front.
    SaleTicket fresh = sale("900", 5000, "V1", SalePayMethod::card);
    // The helper's fixed noon is replaced by the clock's time, so that the sale falls on today and
    // its 1000 cents enter the card figure.
    fresh.time = station.clock->now();
    c.notifier(ticketBookProvider).putFirst(fresh);
    EXPECT_EQ(allTab->text(), QStringLiteral("全部 · 301"));
    EXPECT_EQ(model.ticketAt(0).number, 5000);
    EXPECT_EQ(textOf(screen, "cardSalesValue"), money(day.todayCardCents + 1000));
    EXPECT_EQ(textOf(screen, "detailNumber"), QStringLiteral("单据 #1201")); // the selection stays

    // The detail shows no ticket the list hides: the first one listed while the search hides
    // the selected one, none while nothing is listed; the selection comes back with the list.
    search->setText(QStringLiteral("sn30"));
    // The chosen ticket 201 has no serial and drops out of this search, as does the new sale, so
    // the detail has to fall back to the first row listed.
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(textOf(screen, "detailNumber"),
              QStringLiteral("单据 #") + QString::number(model.ticketAt(0).number));
    EXPECT_TRUE(model.isSelected(0));
    search->setText(QStringLiteral("no such"));
    EXPECT_FALSE(screen.detailPanel()->isVisible());
    search->clear();
    EXPECT_EQ(textOf(screen, "detailNumber"), QStringLiteral("单据 #1201"));
    // The stored selection never changed while the search hid the ticket. Only what the detail
    // shows was replaced, which is why it can come back by itself.
    EXPECT_EQ(c.read(selectedTicketIdProvider), QStringLiteral("201"));
}

TEST(SalesScreen, EmptyBook)
{
    StationFixture station;
    SalesScreen screen(*station.container);
    screen.resize(1280, 760);
    screen.show();
    // Without tickets the figures read as formatted zeros, not as blanks, and both halves of the
    // screen show their hint texts.
    EXPECT_EQ(textOf(screen, "todaySalesValue"), money(0));
    EXPECT_EQ(textOf(screen, "ticketCountValue"), QStringLiteral("0"));
    EXPECT_EQ(textOf(screen, "cardSalesValue"), money(0));
    EXPECT_EQ(screen.findChild<QPushButton *>(QStringLiteral("allTab"))->text(),
              QStringLiteral("全部 · 0"));
    EXPECT_EQ(screen.findChild<QPushButton *>(QStringLiteral("paidTab"))->text(),
              QStringLiteral("已付款 · 0"));
    EXPECT_TRUE(screen.findChild<QLabel *>(QStringLiteral("salesEmptyText"))->isVisible());
    EXPECT_TRUE(screen.findChild<QLabel *>(QStringLiteral("detailPlaceholder"))->isVisible());
    EXPECT_EQ(textOf(screen, "detailPlaceholder"), QStringLiteral("选择左侧单据查看明细"));
}

TEST(SalesScreen, FiscalRowsFollowThePluginAndTheRecord)
{
    StationFixture station;
    ProviderContainer &c = *station.container;
    seedTickets(station, 3);
    SalesScreen screen(c);
    screen.resize(1280, 760);
    screen.show();
    TicketDetailPanel &panel = *screen.detailPanel();
    // A copy, since the ticket is needed again when the record is created. It is ticket 1 with a
    // single line.
    const SaleTicket newest = c.read(ticketBookProvider).front();
    ASSERT_EQ(panel.detailRows().size(), 3u);
    // The lines and the amounts stay the widgets they are while only the fiscal rows change.
    const auto linesAndAmounts = [&panel] {
        std::vector<QPointer<QWidget>> out;
        for (QWidget *w : panel.findChildren<QWidget *>(QStringLiteral("detailLine")))
            out.emplace_back(w);
        for (QWidget *w : panel.findChildren<QWidget *>(QStringLiteral("ticketDetailRow")))
            out.emplace_back(w);
        return out;
    };
    // QPointer turns null when its widget is destroyed, so a panel that rebuilds its lines is
    // caught later even if the new widgets look the same. One widget per line plus the three
    // amount rows are expected.
    const std::vector<QPointer<QWidget>> kept = linesAndAmounts();
    ASSERT_EQ(kept.size(), newest.lines.size() + 3);

    FiscalSettingsNotifier &settings = c.notifier(fiscalSettingsProvider);
    runTask(settings.setFiscalCountry(FiscalCountry::spain));
    runTask(settings.setFiscalPluginEnabled(true));
    std::vector<std::pair<QString, QString>> rows = panel.detailRows();
    // With the plug-in on, two fiscal rows join the three amounts behind them, although this
    // ticket has no record yet.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[3], std::make_pair(QStringLiteral("税务编号"), QStringLiteral("无")));
    EXPECT_EQ(rows[4],
              std::make_pair(QStringLiteral("税务状态"), QStringLiteral("结账时插件未开启")));

    // The checkout writes the record, then an answer of the agency changes it: the panel follows.
    FiscalSettings sending = c.read(fiscalSettingsProvider)
                                 .copyWith({.legalName = QStringLiteral("Casa Pepe SL"),
                                            .taxId = QStringLiteral("B12345678"),
                                            .verifactuEnabled = true,
                                            .producerName = QStringLiteral("Soft SL"),
                                            .producerTaxId = QStringLiteral("A87654321"),
                                            .installationNumber = QStringLiteral("1")});
    // The sender's details were set on a local copy of the settings, which is handed straight to
    // the store. The settings in the container stay as the two calls above left them.
    std::shared_ptr<FiscalRecordStore> store = c.read(fiscalRecordStoreProvider);
    const FiscalRecord record = store->createFiscalRecord(newest, sending, kFrontUser);
    // Looks a row up by its label and answers with a marker text when there is none, so a missing
    // row can be expected as well as a present one.
    const auto value = [&panel](const char *label) {
        for (const auto &[l, v] : panel.detailRows()) {
            if (l == QString::fromUtf8(label))
                return v;
        }
        return QStringLiteral("<none>");
    };
    // The panel need not have taken up the record when the store returns, so the status is polled.
    // The other rows are read only after it has arrived.
    ASSERT_TRUE(waitUntil([&] { return value("税务状态") == QStringLiteral("待发送税局"); }));
    EXPECT_EQ(value("税务编号"), fiscalInvoiceNumber(record));
    EXPECT_EQ(value("验证 URL"), record.qrUrl.value_or(QStringLiteral("<none>")));
    EXPECT_EQ(value("发送说明"), QStringLiteral("<none>"));
    // A failed sending changes the status of the same record and brings the error text into the
    // panel as a further row.
    ASSERT_TRUE(store->updateFiscalRecordStatus(
        record.id, AeatSubmitResult::failure(QStringLiteral("连接超时"))));
    ASSERT_TRUE(
        waitUntil([&] { return value("税务状态") == QStringLiteral("发送失败 · 将重试"); }));
    EXPECT_EQ(value("发送说明"), QStringLiteral("连接超时"));
    grab(screen, "sales-detail-fiscal.png");
    // Each widget must still exist and stand in the same place. The loop runs over the widgets
    // noted at the start, so rows added behind them do not disturb it.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_FALSE(kept[i].isNull()) << i;
        EXPECT_EQ(linesAndAmounts()[i].data(), kept[i].data()) << i;
    }

    // The record still exists, but with the plug-in off its rows leave the panel and the three
    // amounts remain.
    runTask(settings.setFiscalPluginEnabled(false));
    EXPECT_EQ(panel.detailRows().size(), 3u);
}

TEST(SalesScreen, DetailListAndFilterAreWholeAtEveryWindowSize)
{
    // The theme is set before the widgets are built, because the checks below measure texts in the
    // fonts that are really used.
    useStationTheme();
    StationFixture station;
    ProviderContainer &c = *station.container;
    seedTickets(station, 40);
    // A sale of many lines: the detail scrolls.
    SaleTicket big = sale("900", 5000, "V1", SalePayMethod::card);
    big.time = station.clock->now();
    for (int i = 0; i < 16; ++i)
        big.lines.push_back({QStringLiteral("p%1").arg(i), QStringLiteral("招牌红烧牛肉面 %1").arg(i), 1017 + i * 100,
                             1 + i % 3, Num::integer(10), 0});
    // The dearest line there is: in the detail and, as the total, in the list, shown whole.
    big.lines[1].unitCents = 99'999'999;
    // Price and quantity are overwritten on one line only; the other fifteen keep ordinary
    // amounts, so long and short figures stand below each other.
    big.lines[1].quantity = 99'999;
    // The LL suffix makes the product 64 bits wide. It comes to 9,999,899,900,001 cents, far
    // beyond what a 32-bit int holds.
    big.totalCents = 601717 + 99'999'999LL * 99'999;
    c.notifier(ticketBookProvider).putFirst(big);
    c.notifier(selectedTicketIdProvider).select(QStringLiteral("900"));
    SalesScreen screen(c);
    screen.show();
    auto *face = screen.findChild<QToolButton *>(QStringLiteral("payMethodFilterFace"));
    auto *search = screen.findChild<QLineEdit *>(QStringLiteral("searchField"));
    QMenu *menu = screen.payMethodMenu();
    for (const ShellSize &size : kShellSizes) {
        SCOPED_TRACE(size.name);
        screen.resize(size.content);
        // Qt lays widgets out through posted events, so sizes read directly after resize could
        // still be those of the window before.
        runPendingEvents();
        TicketDetailPanel *panel = screen.detailPanel();
        auto *scroll = panel->findChild<QScrollArea *>(QStringLiteral("detailScroll"));
        ASSERT_NE(scroll, nullptr);
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the detail is long enough to scroll";
        // Scrolled to its end: every amount and the total's label clear of the scroll bar.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        runPendingEvents();
        QWidget *body = scroll->widget();
        // Nothing may stick out sideways: the body has to fit the viewport, whose width already
        // leaves out the vertical scroll bar.
        EXPECT_LE(body->width(), scroll->viewport()->width());
        for (QLabel *label : body->findChildren<QLabel *>()) {
            // The right edge is taken in viewport coordinates, where a value up to the viewport's
            // width means clear of the scroll bar. The second check catches a label that the
            // layout squeezed below the size its text needs.
            const int right = label->mapTo(scroll->viewport(), QPoint(label->width(), 0)).x();
            EXPECT_LE(right, scroll->viewport()->width()) << label->text().toStdString();
            EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
        }
        // Without this flag the loop would pass silently if the total's label were not there at
        // all.
        bool total = false;
        for (QLabel *label : body->findChildren<QLabel *>(QStringLiteral("detailRowLabel")))
            if (label->text() == QStringLiteral("实收合计")) {
                total = true;
                expectWhole(label, label->text());
            }
        EXPECT_TRUE(total);
        expectAmountsWhole(&screen);
        // The amounts of the lines end where the total above them ends.
        const auto rightEdge = [&](QWidget *w) {
            return w->mapTo(&screen, QPoint(w->width(), 0)).x();
        };
        // The labels have different parents, so both edges are mapped to the screen before they
        // are compared. One pixel of difference is allowed.
        const int totalRight = rightEdge(panel->findChild<QLabel *>(QStringLiteral("detailTotal")));
        for (QLabel *amount : body->findChildren<QLabel *>(QStringLiteral("detailLineAmount")))
            EXPECT_NEAR(rightEdge(amount), totalRight, 1) << amount->text().toStdString();

        // The list's amount column holds the largest total whole, the heads' too.
        QListView *list = screen.salesList();
        // The cast is not checked at run time, so the list has to keep a SaleRowDelegate as its
        // delegate for this test to hold.
        auto *delegate = static_cast<SaleRowDelegate *>(list->itemDelegate());
        const QRect bigRow = list->visualRect(list->model()->index(0, 0));
        ASSERT_EQ(screen.listModel()->ticketAt(0).id, QStringLiteral("900"));
        // Column 4 holds the amount, and its width comes from the delegate. It has to take the
        // huge total in the font used for amounts, while the check after it makes sure column 0
        // still keeps 40 pixels.
        EXPECT_GE(
            saleColumnRects(bigRow, delegate->amountWidth())[4].width(),
            QFontMetrics(saleAmountFont(list->font())).horizontalAdvance(money(big.totalCents)));
        EXPECT_GE(saleColumnRects(bigRow, delegate->amountWidth())[0].width(), 40);

        // The column heads sit right on the first row.
        QWidget *header = screen.findChild<QWidget *>(QStringLiteral("saleListHeader"));
        ASSERT_NE(header, nullptr);
        // The point at the header's full height lies just below its last pixel row, so header and
        // first row touch without gap or overlap exactly when the two values are equal.
        const int headerBottom = header->mapTo(&screen, QPoint(0, header->height())).y();
        const int firstRowTop =
            list->viewport()->mapTo(&screen, list->visualRect(list->model()->index(0, 0)).topLeft()).y();
        EXPECT_EQ(firstRowTop, headerBottom);

        // The filter's face keeps its width whatever is chosen, and the search field its place.
        const QRect faceAt = face->geometry();
        const QRect searchAt = search->geometry();
        // The round ends with 0, which takes the filter off again. The next window size needs
        // this, as it expects the big sale in row 0.
        for (int choice : {1, 2, 0}) {
            menu->actions()[choice]->trigger();
            QCoreApplication::processEvents();
            EXPECT_EQ(face->geometry(), faceAt) << choice;
            EXPECT_EQ(search->geometry(), searchAt) << choice;
            expectWhole(face, face->text());
        }
        savePicture(&screen, QStringLiteral("sales-screen-%1.png").arg(QLatin1String(size.name)));
    }
    // The filter's menu is a rounded pop-up: an opaque window cut to its shape at the corners.
    menu->popup(face->mapToGlobal(QPoint(0, face->height())));
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    const QImage picture = menu->grab().toImage();
    picture.save(testOutputDir() + QStringLiteral("/sales-pay-method-menu.png"));
    EXPECT_FALSE(menu->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(menu->mask().contains(QPoint(0, 0)));
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 2).alpha(), 255);
    menu->hide();
}

} // namespace
