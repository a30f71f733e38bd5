// What a cashier sees of the shell at the smallest window and a common one: the top bar's
// amounts are whole, however large, with the brand, the staff member, the clock and the caption
// buttons all on the bar.

#include "ReadyStation.h"

#include "station/account/HostStartFailedNotifier.h"
#include "station/account/PushLogPoller.h"
#include "station/account/SessionNotifier.h"
#include "station/account/ui/HostStartScreen.h"
#include "station/app/window/AuthFrame.h"
#include "station/app/window/WidgetWindowController.h"
#include "station/core/Catalog.h"
#include "station/core/FloorOverlay.h"
#include "station/front/CartLines.h"
#include "station/core/LiveTickets.h"
#include "station/front/PayScreenModel.h"
#include "station/front/TicketBook.h"
#include "station/front/ui/FloorTableView.h"
#include "station/front/ui/OrderDelegates.h"
#include "station/front/ui/OrderScreen.h"
#include "station/printing/KitchenPrintNotice.h"
#include "station/printing/PrintLog.h"
#include "station/printing/ui/KitchenPrintSettingsScreen.h"
#include "station/printing/ui/PrinterTargetDialog.h"
#include "station/widgets/AmountLabel.h"
#include "station/widgets/Snackbar.h"
#include "tests/front/ScreenLookSupport.h"
#include "tests/support/MessageChecks.h"
#include "tests/support/TapSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

using namespace station;
using namespace station::test;

namespace {

OpenTableOrder ticketOf(const QString &tableId, std::int64_t unitCents, std::int64_t quantity)
{
    OpenTableOrder order;
    order.tableId = tableId;
    order.guests = 4;
    order.openedAt = DateTime::local(2025, 3, 1, 12, 0);
    OrderLine line;
    line.productId = QStringLiteral("20001");
    line.name = QStringLiteral("拍黄瓜");
    line.unitPriceCents = unitCents;
    line.quantity = quantity;
    order.lines.push_back(line);
    return order;
}

class ShellLook : public ReadyStation
{
};

TEST_F(ShellLook, TopBarAmountsAreWholeAtEveryWindowSize)
{
    // The dearest line there is on two tables, and one of cents.
    LiveTickets &live = c().notifier(liveTicketsProvider);
    live.setTicket(ticketOf(QStringLiteral("4001"), 99'999'999, 99'999));
    live.setTicket(ticketOf(QStringLiteral("4002"), 99'999'999, 99'999));
    live.setTicket(ticketOf(QStringLiteral("4003"), 1, 1));
    QWidget *bar = shown(window.get(), QStringLiteral("stationTopBar"));
    ASSERT_NE(bar, nullptr);
    for (const char *area : {"302", "301"})
        for (const ShellSize &size : kShellSizes) {
            SCOPED_TRACE(std::string(size.name) + " area " + area);
            // The second time the area of those tables: both totals at their largest.
            c().notifier(selectedAreaIdProvider).select(QString::fromLatin1(area));
            resizeTo(size.window);
            // On an X server the bar is laid out at the new width a little after the window.
            EXPECT_TRUE(waitUntil([&] { return bar->width() == size.window.width(); }))
                << bar->width();
            runPendingEvents();
            QWidget *stats = shown(bar, QStringLiteral("floorStatsHeader"));
            ASSERT_NE(stats, nullptr);
            for (const char *name : {"storeStatsAmount", "areaStatsAmount"}) {
                auto *amount = shown<QLabel>(stats, QString::fromLatin1(name));
                ASSERT_NE(amount, nullptr) << name;
                EXPECT_TRUE(amount->text().endsWith(QStringLiteral(" €"))) << name;
            }
            EXPECT_EQ(shown<QLabel>(stats, QStringLiteral("storeStatsAmount"))->text(),
                      QStringLiteral("199997998000,03 €"));
            // Every text of the bar is shown whole, at a size its font fits in.
            for (QLabel *label : bar->findChildren<QLabel *>()) {
                if (!label->isVisible() || label->text().isEmpty())
                    continue;
                SCOPED_TRACE(label->objectName().toStdString() + " " + label->text().toStdString());
                EXPECT_EQ(label->visibleRegion().boundingRect(), label->rect());
                const auto *amount = qobject_cast<AmountLabel *>(label);
                const QFontMetrics metrics(amount ? amount->shownFont() : label->font());
                EXPECT_GE(label->contentsRect().width(), metrics.horizontalAdvance(label->text()));
            }
            // The floor's tiles show the same totals whole: every line of text, in the font it is
            // drawn in, inside its circle.
            FloorTableView *tiles = nullptr;
            for (QAbstractScrollArea *area : window->findChildren<QAbstractScrollArea *>()) {
                if (auto *view = dynamic_cast<FloorTableView *>(area); view && view->isVisible())
                    tiles = view;
            }
            ASSERT_NE(tiles, nullptr);
            EXPECT_FALSE(tiles->tables().empty());
            for (std::size_t i = 0; i < tiles->tables().size(); ++i) {
                const QRectF circle = tiles->tileCircle(i);
                for (const FloorTableView::TileLine &line : tiles->tileLines(i)) {
                    SCOPED_TRACE(line.text.toStdString());
                    const QFontMetricsF metrics(line.font);
                    const double icon = line.icon ? line.rect.height() * 0.8 : 0;
                    EXPECT_LE(metrics.horizontalAdvance(line.text) + icon, line.rect.width() + 0.5);
                    const double y = line.rect.center().y() - circle.center().y();
                    const double halfChord = std::sqrt(std::max(0.0, circle.width() * circle.width() / 4 - y * y));
                    EXPECT_GE(line.rect.left(), circle.center().x() - halfChord);
                    EXPECT_LE(line.rect.right(), circle.center().x() + halfChord);
                }
            }
            for (const char *name : {"staffChip", "windowButtons", "topBarClock"}) {
                QWidget *part = shown(bar, QString::fromLatin1(name));
                ASSERT_NE(part, nullptr) << name;
                EXPECT_EQ(part->visibleRegion().boundingRect(), part->rect()) << name;
            }
            savePicture(window.get(), QStringLiteral("shell-top-bar-%1-%2.png")
                                          .arg(QLatin1String(size.name), QLatin1String(area)));
        }
}

// The controls a finger works on every page: none smaller than 44 px either way, and none with
// a look of its own set by its screen (the theme and the shared widgets draw every kind).
QStringList offendersOn(QWidget *window, const QString &page)
{
    QStringList found;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisible() || w->visibleRegion().isEmpty())
            continue;
        const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) ||
                             qobject_cast<QComboBox *>(w);
        if (!control || !w->isEnabled())
            continue;
        // A read-only line shows a value to copy; it is no target.
        if (auto *line = qobject_cast<QLineEdit *>(w); line && line->isReadOnly())
            continue;
        const QString name = page + QLatin1Char(' ') +
                             QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') +
                             w->objectName();
        if (w->height() < 44 || w->width() < 44)
            found << name + QStringLiteral(" %1x%2").arg(w->width()).arg(w->height());
        if (!w->styleSheet().isEmpty())
            found << name + QStringLiteral(" styled: ") + w->styleSheet().left(60);
    }
    return found;
}

TEST_F(ShellLook, EveryControlIsAFingerWideAndDrawnByTheTheme)
{
    c().notifier(liveTicketsProvider).setTicket(ticketOf(QStringLiteral("4001"), 1250, 2));
    QStringList offenders;
    // A message shows in one place, the top bar, over none of the controls.
    std::optional<int> messageTop[2];
    // The longest messages the cashier is shown: a settle not confirmed, a kitchen ticket that
    // did not print.
    const QString texts[] = {
        QStringLiteral(
            "收款失败：主机未响应，结账结果未确认。请勿重复收款，恢复连接后再点确认收款。"),
        QStringLiteral("打印机「热菜打印机」厨打失败（大厅：A01）：打印服务未响应：无法连接 "
                       "127.0.0.1:631（打印服务未运行或地址不可达）")};
    const char *sizeName = "";
    const auto message = [&](QWidget *page, const QString &name) {
        for (const QString &text : texts) {
            showSnackbar(page, text);
            SnackbarLine *bar = shownSnackbar(window.get());
            ASSERT_NE(bar, nullptr);
            const QRect at = bar->geometry();
            QWidget *topBar = shown(window.get(), QStringLiteral("stationTopBar"));
            ASSERT_NE(topBar, nullptr);
            // On the top bar, whole.
            EXPECT_GE(at.top(), 0) << name.toStdString();
            EXPECT_LE(at.bottom(), topBar->geometry().bottom()) << name.toStdString();
            // At the same place on every page.
            std::optional<int> &top = messageTop[&text - texts];
            if (!top)
                top = at.top();
            EXPECT_EQ(at.top(), *top) << name.toStdString();
            // Presses go through a message shown whole; one cut short takes them, to show it
            // whole.
            EXPECT_EQ(bar->testAttribute(Qt::WA_TransparentForMouseEvents), !bar->isCut())
                << name.toStdString();
            const QStringList faults = messageFaults(window.get(), topBar, bar);
            EXPECT_TRUE(faults.isEmpty()) << name.toStdString() << ": "
                                          << faults.join(QLatin1Char('\n')).toStdString();
            // Over the floor's figures, as the cashier sees it.
            if (name == QLatin1String("floorScreen"))
                savePicture(window.get(), QStringLiteral("shell-message-floor-%1-%2.png")
                                              .arg(&text - texts)
                                              .arg(QLatin1String(sizeName)));
            for (QWidget *w : window->findChildren<QWidget *>()) {
                const bool control = qobject_cast<QAbstractButton *>(w) ||
                                     qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w);
                if (!control || !w->isVisible())
                    continue;
                const QRect r(w->mapTo(window.get(), QPoint(0, 0)), w->size());
                EXPECT_FALSE(at.intersects(r))
                    << name.toStdString() << " covers " << w->objectName().toStdString();
            }
        }
    };
    for (const ShellSize &size : kShellSizes) {
        SCOPED_TRACE(size.name);
        sizeName = size.name;
        resizeTo(size.window);
        for (std::optional<int> &top : messageTop)
            top.reset();
        // The page's picture without the message left by the page before.
        const auto picture = [&](const QString &page) {
            if (auto *bar = window->findChild<QLabel *>(QStringLiteral("snackbar")))
                bar->hide();
            savePicture(window.get(),
                        QStringLiteral("shell-%1-%2.png").arg(page, QLatin1String(size.name)));
        };
        const auto visit = [&](const QString &location, const char *page) {
            router->go(location);
            QWidget *shownPage = settledPage(page);
            ASSERT_NE(shownPage, nullptr) << page;
            offenders << offendersOn(window.get(), QString::fromLatin1(page));
            picture(QString::fromLatin1(page));
            message(shownPage, QString::fromLatin1(page));
        };
        visit(QStringLiteral("/tables"), "floorScreen");
        visit(QStringLiteral("/tables/4001/order"), "orderScreen");
        visit(QStringLiteral("/tables/4001/dishes"), "tablePage");
        visit(QStringLiteral("/tables/4001/checkout"), "payScreen");
        visit(QStringLiteral("/sales"), "salesScreen");
        visit(QStringLiteral("/settings"), "settingsPage");
        for (const char *section : {"kitchen", "host", "fiscal"}) {
            auto *item = shown<QAbstractButton>(window.get(), QString::fromLatin1(section) +
                                                                  QStringLiteral("SectionItem"));
            ASSERT_NE(item, nullptr) << section;
            item->click();
            runPendingEvents();
            offenders << offendersOn(window.get(), QString::fromLatin1(section));
            picture(QStringLiteral("settings-") + QString::fromLatin1(section));
            message(shown(window.get(), QStringLiteral("settingsPage")),
                    QString::fromLatin1(section));
        }
        savePicture(window.get(),
                    QStringLiteral("shell-message-%1.png").arg(QLatin1String(size.name)));
    }
    EXPECT_TRUE(offenders.isEmpty()) << offenders.join(QLatin1Char('\n')).toStdString();
}

// The notices the cashier must read whole, at every window size the station runs at: the kitchen
// failure and the push sync failure over the table page's top bar (whole on their line, or a
// tap shows them whole), and the host start screen's refusal of a database file that is a link.
TEST_F(ShellLook, NoticesCanBeReadWholeAtEveryWindowSize)
{
    c().notifier(liveTicketsProvider).setTicket(ticketOf(QStringLiteral("4001"), 1250, 2));
    // On a screen, as the station's own window: no frame of the window manager's around it, so
    // that the largest size fits the screen. (The offscreen screen is smaller than any of them.)
    const bool onScreen = QGuiApplication::platformName() == QLatin1String("xcb");
    if (onScreen) {
        window->setWindowFlag(Qt::FramelessWindowHint, true);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    const QString notices[] = {
        kitchenTicketFailedNotice(QStringLiteral("厨房"), QStringLiteral("大厅 : A06"),
                                  QStringLiteral("连接打印机 127.0.0.1:54321 失败：连接被拒绝")),
        QStringLiteral(
            "后台的更改已停止同步：推送同步连续 3 次失败。请在员工登录页点「退出商户账号」，"
            "再用商户账号重新登录本机。原因：拉取推送日志失败：签名校验失败或未登录"),
    };
    // The host start screen in a window of its own, refused its database's journal.
    const QString refusal = QStringLiteral(
        "数据库文件是一个链接，已拒绝打开：/home/station/.local/share/VAVAre/host/"
        "PosDB/posDB.db-wal（数据库和它的日志文件只能是本用户自己的普通文件，请移走它"
        "后重新启动）");
    QWidget start;
    start.setWindowFlag(Qt::FramelessWindowHint, onScreen);
    auto *startLayout = new QVBoxLayout(&start);
    startLayout->setContentsMargins(0, 0, 0, 0);
    startLayout->addWidget(
        new AuthFrame(c(), new WidgetWindowController(&start), new HostStartScreen(c()), &start));
    c().notifier(hostStartFailedProvider).setFailure(HostStartFailure{refusal, false});

    const struct
    {
        const char *name;
        QSize size;
    } sizes[] = {{"1024x640", {1024, 640}}, {"1366x768", {1366, 768}}, {"1920x1080", {1920, 1080}}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(size.name);
        resizeTo(size.size);
        router->go(QStringLiteral("/tables/4001/dishes"));
        QWidget *page = settledPage("tablePage");
        ASSERT_NE(page, nullptr);
        for (const QString &text : notices) {
            const int n = int(&text - notices);
            showSnackbar(page, text);
            SnackbarLine *bar = shownSnackbar(window.get());
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->text(), text);
            const bool cut = bar->isCut();
            // Whole on its line it lets presses through; cut short it takes the tap.
            EXPECT_EQ(bar->testAttribute(Qt::WA_TransparentForMouseEvents), !cut) << n;
            if (cut) {
                tapAt(window.get(), bar->geometry().center());
                auto *whole = shown<QLabel>(window.get(), QStringLiteral("snackbarWhole"));
                ASSERT_NE(whole, nullptr) << n;
                EXPECT_EQ(whole->text(), text);
                EXPECT_TRUE(whole->wordWrap());
                EXPECT_GE(whole->height(), whole->heightForWidth(whole->width())) << n;
                EXPECT_TRUE(window->rect().contains(whole->geometry())) << n;
                savePicture(
                    window.get(),
                    QStringLiteral("notice-%1-whole-%2.png").arg(n).arg(QLatin1String(size.name)));
                // A tap on it puts it away.
                tapAt(window.get(), whole->geometry().center());
                runPendingEvents();
                EXPECT_EQ(shown(window.get(), QStringLiteral("snackbarWhole")), nullptr) << n;
            }
            savePicture(window.get(),
                        QStringLiteral("notice-%1-%2.png").arg(n).arg(QLatin1String(size.name)));
        }

        start.resize(size.size);
        start.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&start));
        ASSERT_TRUE(waitUntil([&] { return start.size() == size.size; }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        runPendingEvents();
        auto *error = shown<QLabel>(&start, QStringLiteral("hostStartError"));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->text(), refusal);
        // Every line of it on the label, none wider than it, the label on the window.
        EXPECT_GE(error->height(), error->heightForWidth(error->width()));
        const QRect drawn = QFontMetrics(error->font())
                                .boundingRect(error->contentsRect(),
                                              int(error->alignment()) | Qt::TextWordWrap, refusal);
        EXPECT_LE(drawn.width(), error->contentsRect().width());
        EXPECT_LE(drawn.height(), error->contentsRect().height());
        const QRect onWindow(error->mapTo(&start, QPoint(0, 0)), error->size());
        EXPECT_TRUE(start.rect().contains(onWindow));
        EXPECT_EQ(error->visibleRegion().boundingRect(), error->rect());
        savePicture(&start,
                    QStringLiteral("host-start-refusal-%1.png").arg(QLatin1String(size.name)));
    }
}

// What a failure message says to do is on screen without a tap, on every page, at the smallest
// window and a common one: a settle's or a void's outcome not confirmed is whole; a kitchen
// ticket that did not print and back-office changes that stopped, whose causes run long, show
// their advice, and a tap shows the end, their cause, whole.
TEST_F(ShellLook, AFailuresAdviceIsOnScreenWithoutATap)
{
    c().notifier(liveTicketsProvider).setTicket(ticketOf(QStringLiteral("4001"), 1250, 2));
    PushLogPullState pulls;
    pulls.failedPulls = 8;
    pulls.lastError = QStringLiteral("拉取推送日志失败：签名校验失败或未登录");
    pulls.advice = QStringLiteral("请在员工登录页点「退出商户账号」，再用商户账号重新登录本机");
    const struct
    {
        QString text;
        // What must be drawn without a tap: all of it, when none is named.
        QString advice;
    } messages[] = {
        {QStringLiteral(
             "收款失败：主机未响应，结账结果未确认。请勿重复收款，恢复连接后再点确认收款。"),
         {}},
        {QStringLiteral("撤单失败：主机未响应，撤单结果未确认。请恢复连接后再试，勿重复操作。"),
         {}},
        {kitchenTicketFailedNotice(QStringLiteral("热菜打印机"), QStringLiteral("大厅 : A01"),
                                   QStringLiteral("打印服务未响应：无法连接 127.0.0.1:631（打印服务"
                                                  "未运行或地址不可达）")),
         QStringLiteral("菜品仍为待厨打，请检查打印机并告知厨房")},
        {pushFailureNotice(pulls), *pulls.advice},
    };
    for (const ShellSize &size : kShellSizes) {
        resizeTo(size.window);
        for (const auto &[location, name] : {std::pair{"/tables", "floorScreen"},
                                             {"/tables/4001/dishes", "tablePage"},
                                             {"/tables/4001/checkout", "payScreen"},
                                             {"/sales", "salesScreen"},
                                             {"/settings", "settingsPage"}}) {
            router->go(QString::fromLatin1(location));
            QWidget *page = settledPage(name);
            ASSERT_NE(page, nullptr) << name;
            for (const auto &message : messages) {
                SCOPED_TRACE(std::string(size.name) + " " + location + " " +
                             message.text.toStdString());
                showSnackbar(page, message.text);
                SnackbarLine *bar = shownSnackbar(window.get());
                ASSERT_NE(bar, nullptr);
                QWidget *topBar = shown(window.get(), QStringLiteral("stationTopBar"));
                const QStringList faults = messageFaults(window.get(), topBar, bar);
                EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
                const QString drawn = bar->shownText();
                if (message.advice.isEmpty()) {
                    EXPECT_FALSE(bar->isCut()) << drawn.toStdString();
                    continue;
                }
                EXPECT_TRUE(drawn.contains(message.advice)) << drawn.toStdString();
                if (!bar->isCut())
                    continue;
                tapAt(window.get(), bar->geometry().center());
                auto *whole = shown<QLabel>(window.get(), QStringLiteral("snackbarWhole"));
                ASSERT_NE(whole, nullptr);
                EXPECT_EQ(whole->text(), message.text);
                tapAt(window.get(), whole->geometry().center());
                runPendingEvents();
            }
        }
        savePicture(window.get(),
                    QStringLiteral("message-advice-%1.png").arg(QLatin1String(size.name)));
    }
}

// A message cut short and opened whole by a tap lies over the screen it was tapped on, and only
// that one: it stays while that screen stays, whatever messages come meanwhile, and closes when
// the cashier goes to another (the pay screen's fiscal note, opened on the floor it went back
// to, no longer covers the settings).
TEST_F(ShellLook, AMessageOpenedByATapClosesWhenItsScreenGoes)
{
    resizeTo(QSize(1024, 640));
    c().notifier(liveTicketsProvider).setTicket(ticketOf(QStringLiteral("4001"), 1250, 2));
    router->go(QStringLiteral("/tables/4001/checkout"));
    QWidget *pay = settledPage("payScreen");
    ASSERT_NE(pay, nullptr);
    const QString fiscal =
        QStringLiteral("税局拒绝登记：[4104] El NIF del titular de la información no está "
                       "identificado en el censo de la AEAT. Revise el NIF del obligado a "
                       "expedir la factura y el certificado con el que se remite el registro");
    const QString text = settleSuccessText(CurrencyFormat(), PayMethod::card, 2500, 2500, fiscal);
    // As the pay screen tells a settle, and goes back to the floor.
    showSnackbar(pay, text);
    router->go(QStringLiteral("/tables"));
    ASSERT_NE(settledPage("floorScreen"), nullptr);
    SnackbarLine *line = shownSnackbar(window.get());
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->isCut()) << line->shownText().toStdString();
    tapAt(window.get(), line->geometry().center());
    QLabel *whole = shown<QLabel>(window.get(), QStringLiteral("snackbarWhole"));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->text(), text);

    // Another message on the same screen leaves it open.
    showSnackbar(window.get(), QStringLiteral("实收金额不足"));
    runPendingEvents();
    EXPECT_EQ(shown(window.get(), QStringLiteral("snackbarWhole")), whole);

    router->go(QStringLiteral("/settings"));
    ASSERT_NE(settledPage("settingsPage"), nullptr);
    EXPECT_EQ(shown(window.get(), QStringLiteral("snackbarWhole")), nullptr)
        << "still over the settings";
    savePicture(window.get(), QStringLiteral("message-whole-after-its-screen-1024x640.png"));
}

// What a view draws as a control takes a tap anywhere in a finger's square around its middle:
// the order page's category chips and the basket's minus and plus, tapped 20 px off their
// centres through the window system.
TEST_F(ShellLook, DrawnControlsTakeATapAFingerWideAroundThem)
{
    resizeTo(QSize(1024, 640));
    SystemInput input(window.get());
    router->go(QStringLiteral("/tables/4001/order"));
    auto *order = static_cast<OrderScreen *>(settledPage("orderScreen"));
    ASSERT_NE(order, nullptr);
    const QPoint offsets[] = {{-20, -20}, {20, -20}, {-20, 20}, {20, 20}};

    QListView *chips = order->categoryList();
    const std::vector<MenuCategory> categories = c().read(categoriesProvider);
    ASSERT_GE(categories.size(), 2u);
    for (int row = 0; row < int(categories.size()); ++row) {
        const QRect chip = chips->visualRect(chips->model()->index(row, 0));
        if (!chips->viewport()->rect().contains(chip))
            continue;
        SCOPED_TRACE(categories[std::size_t(row)].name.toStdString());
        EXPECT_GE(chip.height(), 44);
        EXPECT_GE(chip.width(), 44);
        // Above and below its middle, each time after another chip was chosen.
        for (const int dy : {-20, 20}) {
            c().notifier(selectedCategoryIdProvider).select(categories[row == 0 ? 1 : 0].id);
            input.tap(chips->viewport()->mapTo(window.get(), chip.center() + QPoint(0, dy)));
            EXPECT_EQ(c().read(selectedCategoryIdProvider), categories[std::size_t(row)].id) << dy;
        }
    }

    // A category with dishes, and its first dish into the basket.
    QListView *grid = order->dishGrid();
    for (const MenuCategory &category : categories) {
        c().notifier(selectedCategoryIdProvider).select(category.id);
        if (grid->model()->rowCount() > 0)
            break;
    }
    ASSERT_GT(grid->model()->rowCount(), 0);
    input.tap(grid->viewport()->mapTo(window.get(),
                                      grid->visualRect(grid->model()->index(0, 0)).center()));
    const auto quantity = [&] {
        const std::vector<OrderLine> &lines = c().read(tableCartLinesProvider(QStringLiteral("4001")));
        return lines.empty() ? std::int64_t(0) : lines.front().quantity;
    };
    ASSERT_TRUE(waitUntil([&] { return quantity() == 1; }));
    QListView *cart = order->cartList();
    ASSERT_TRUE(waitUntil([&] { return cart->model()->rowCount() == 1; }));
    const QRect line = cart->visualRect(cart->model()->index(0, 0));
    std::int64_t expected = 1;
    for (const QPoint offset : offsets) {
        input.tap(cart->viewport()->mapTo(window.get(),
                                          CartLineDelegate::plusRect(line).center() + offset));
        EXPECT_EQ(quantity(), ++expected) << "+ " << offset.x() << "," << offset.y();
    }
    for (const QPoint offset : offsets) {
        input.tap(cart->viewport()->mapTo(window.get(),
                                          CartLineDelegate::minusRect(line).center() + offset));
        EXPECT_EQ(quantity(), --expected) << "- " << offset.x() << "," << offset.y();
    }
    // The basket laid out anew with the line before its picture.
    ASSERT_TRUE(waitUntil([&] { return !cart->visualRect(cart->model()->index(0, 0)).isEmpty(); }));
    savePicture(window.get(), QStringLiteral("order-page-chips-and-basket-1024x640.png"));
}

// Every dialog of the station at the smallest window: shown whole over the window, every
// control on it a finger wide, and its picture.
TEST_F(ShellLook, DialogsAreWholeWithFingerWideControls)
{
    c().notifier(liveTicketsProvider).setTicket(ticketOf(QStringLiteral("4001"), 1250, 2));
    resizeTo(QSize(1024, 640));
    QStringList offenders;
    const auto look = [&](const char *name) {
        QWidget *dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (dialog = shown(window.get(), QString::fromLatin1(name))); }))
            << name;
        settle();
        QWidget *card = nullptr;
        for (QWidget *w : dialog->findChildren<QWidget *>())
            if (w->property("dialogCard").toBool())
                card = w;
        ASSERT_NE(card, nullptr) << name;
        EXPECT_TRUE(dialog->rect().contains(card->geometry())) << name;
        offenders << offendersOn(window.get(), QString::fromLatin1(name));
        savePicture(window.get(), QStringLiteral("dialog-%1-1024x640.png").arg(QLatin1String(name)));
        static_cast<QDialog *>(dialog)->reject();
        ASSERT_TRUE(waitUntil([&] { return !shown(window.get(), QString::fromLatin1(name)); }));
    };

    settledPage("floorScreen");
    shown<QAbstractButton>(window.get(), QStringLiteral("staffChip"))->click();
    look("switchStaffDialog");

    router->go(QStringLiteral("/tables/4001/dishes"));
    ASSERT_NE(settledPage("tablePage"), nullptr);
    shown<QAbstractButton>(window.get(), QStringLiteral("voidButton"))->click();
    look("voidConfirmDialog");

    router->go(QStringLiteral("/settings"));
    ASSERT_NE(settledPage("settingsPage"), nullptr);
    shown<QAbstractButton>(window.get(), QStringLiteral("kitchenSectionItem"))->click();
    runPendingEvents();
    shown<QAbstractButton>(window.get(), QStringLiteral("addPrinterButton"))->click();
    look("addPrinterDialog");

    QWidget *settings = shown(window.get(), QStringLiteral("settingsPage"));
    for (const char *kind : {"windowsKindButton", "networkKindButton"}) {
        auto *dialog = new PrinterTargetDialog(QStringLiteral("热菜"), KitchenPrintTarget{}, settings);
        dialog->openOverWindow();
        settle();
        dialog->findChild<QAbstractButton *>(QString::fromLatin1(kind))->click();
        dialog->setObjectName(QStringLiteral("printerTargetDialog-") + QString::fromLatin1(kind).remove(QStringLiteral("KindButton")));
        look(dialog->objectName().toLatin1().constData());
        dialog->deleteLater();
    }
    EXPECT_TRUE(offenders.isEmpty()) << offenders.join(QLatin1Char('\n')).toStdString();
}

// A message on the kitchen settings takes the line kept for it at the smallest window, however
// long: the push sync group and its button stay where they were.
TEST_F(ShellLook, AKitchenSettingsMessageMovesNothingBelowIt)
{
    resizeTo(QSize(1024, 640));
    router->go(QStringLiteral("/settings"));
    ASSERT_NE(settledPage("settingsPage"), nullptr);
    shown<QAbstractButton>(window.get(), QStringLiteral("kitchenSectionItem"))->click();
    runPendingEvents();
    auto *screen = shown<KitchenPrintSettingsScreen>(window.get(),
                                                     QStringLiteral("kitchenPrintSettingsScreen"));
    ASSERT_NE(screen, nullptr);
    QWidget *sync = shown(window.get(), QStringLiteral("syncNowButton"));
    ASSERT_NE(sync, nullptr);
    const QPoint syncAt = sync->mapTo(window.get(), QPoint(0, 0));
    const QString messages[] = {
        QStringLiteral("「热菜」测试页已发送"),
        QStringLiteral("「热菜」测试失败：连接打印机 192.168.100.200:9100 失败：Connection refused "
                       "（打印机未开机、网线未接好或地址有误，请检查打印机与网络后再试）")};
    for (const QString &text : messages) {
        SCOPED_TRACE(text.toStdString());
        screen->showScreenMessage(text, text.contains(QStringLiteral("失败")));
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_EQ(sync->mapTo(window.get(), QPoint(0, 0)), syncAt);
        auto *line = shown<QLabel>(window.get(), QStringLiteral("screenMessageLabel"));
        ASSERT_NE(line, nullptr);
        expectWhole(line, QStringLiteral("message line"));
    }
    savePicture(window.get(), QStringLiteral("settings-kitchen-message-1024x640.png"));
}

// The window's rectangle of a widget, or of two one under the other.
QRect inWindow(const QWidget *window, const QWidget *top, const QWidget *bottom = nullptr)
{
    const QRect upper(top->mapTo(window, QPoint(0, 0)), top->size());
    return bottom ? upper.united(QRect(bottom->mapTo(window, QPoint(0, 0)), bottom->size()))
                  : upper;
}

// A message has the same room on every page and wherever a page is scrolled: the kitchen
// settings' printer buttons, scrolled up out of the page's view, lie under the top bar and are
// not on it. What is on the bar, the staff chip and the caption buttons, it still leaves clear.
TEST_F(ShellLook, AMessageHasTheSameRoomWhereverThePageIsScrolled)
{
    resizeTo(QSize(1024, 640));
    // The back office's printers, each a row with its buttons, and the tickets that failed on
    // them under the rows: a page longer than the window.
    ASSERT_EQ(runWithin(c().notifier(pushLogPollerProvider).pullPushLogs()), "");
    const QString failure = QStringLiteral("连接打印机 127.0.0.1:54321 失败：连接被拒绝");
    const QString text =
        kitchenTicketFailedNotice(QStringLiteral("厨房"), QStringLiteral("大厅 : A06"), failure);
    for (int n = 1; n <= 8; ++n)
        c().notifier(printLogProvider)
            .recordPrintLog(PrintLogEntry{DateTime::local(2025, 3, 1, 12, n),
                                          QStringLiteral("厨房"),
                                          QStringLiteral("大厅 : A0%1").arg(n), false, failure});
    const auto place = [&](QWidget *page) {
        showSnackbar(page, text);
        QLabel *bar = shownSnackbar(window.get());
        if (!bar) {
            ADD_FAILURE() << "no message";
            return QRect();
        }
        // Over nothing that can be seen and pressed.
        for (QWidget *w : window->findChildren<QWidget *>()) {
            const bool control = qobject_cast<QAbstractButton *>(w) ||
                                 qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w);
            if (!control || !w->isVisible())
                continue;
            const QRegion seen =
                w->visibleRegion().translated(w->mapTo(window.get(), QPoint(0, 0)));
            EXPECT_FALSE(seen.intersects(bar->geometry()))
                << "covers " << w->objectName().toStdString();
        }
        return bar->geometry();
    };
    router->go(QStringLiteral("/sales"));
    const QRect elsewhere = place(settledPage("salesScreen"));

    router->go(QStringLiteral("/settings"));
    QWidget *settings = settledPage("settingsPage");
    ASSERT_NE(settings, nullptr);
    shown<QAbstractButton>(window.get(), QStringLiteral("kitchenSectionItem"))->click();
    runPendingEvents();
    QWidget *printer = shown(window.get(), QStringLiteral("printerRow:厨房"));
    ASSERT_NE(printer, nullptr);
    QScrollArea *area = nullptr;
    for (QWidget *w = printer; w && !area; w = w->parentWidget())
        area = qobject_cast<QScrollArea *>(w);
    ASSERT_NE(area, nullptr);
    QScrollBar *scroll = area->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0) << "the page scrolls at the smallest window";
    const QRect topBar =
        inWindow(window.get(), shown(window.get(), QStringLiteral("stationTopBar")));
    bool passedUnder = false;
    for (int value = 0;; value = std::min(value + 20, scroll->maximum())) {
        SCOPED_TRACE(value);
        scroll->setValue(value);
        runPendingEvents();
        for (const char *name : {"setupButton", "testButton"})
            for (QWidget *button :
                 printer->parentWidget()->findChildren<QWidget *>(QLatin1String(name)))
                passedUnder = passedUnder || inWindow(window.get(), button).intersects(topBar);
        EXPECT_EQ(place(settings), elsewhere);
        if (value == scroll->maximum())
            break;
    }
    EXPECT_TRUE(passedUnder) << "no printer's buttons passed under the top bar";
    savePicture(window.get(), QStringLiteral("settings-kitchen-scrolled-message-1024x640.png"));
}

// A card's corners are round when their outermost pixels show what lies beside the card.
void expectRoundCorners(const QImage &shot, const QRect &card, const std::string &what)
{
    SCOPED_TRACE(what);
    const auto at = [&](QPoint p) { return shot.pixelColor(p * shot.devicePixelRatio()); };
    for (const QPoint corner : {card.topLeft(), card.bottomLeft()})
        EXPECT_EQ(at(corner), at(corner - QPoint(2, 0))) << corner.x() << "," << corner.y();
    for (const QPoint corner : {card.topRight(), card.bottomRight()})
        EXPECT_EQ(at(corner), at(corner + QPoint(2, 0))) << corner.x() << "," << corner.y();
}

// Drop-downs, their lists, menus, scroll bars and cards as the theme draws them, on the pages
// where a cashier meets them.
TEST_F(ShellLook, DropDownsListsMenusScrollBarsAndCardsHaveTheStationsLook)
{
    resizeTo(QSize(1024, 640));
    router->go(QStringLiteral("/settings"));
    ASSERT_NE(settledPage("settingsPage"), nullptr);
    shown<QAbstractButton>(window.get(), QStringLiteral("fiscalSectionItem"))->click();
    runPendingEvents();
    auto *country = shown<QComboBox>(window.get(), QStringLiteral("countryDropdown"));
    ASSERT_NE(country, nullptr);
    QImage shot = window->grab().toImage();
    {
        // The arrow sits on the field: no box of its own draws a dark line along the field's
        // inner edge, nor cuts its round corners.
        const QRect field = inWindow(window.get(), country);
        expectRoundCorners(shot, field, "drop-down field");
        const auto light = [&](int x, int y) {
            return shot.pixelColor(QPoint(x, y) * shot.devicePixelRatio()).lightness() > 200;
        };
        int dark = 0;
        for (int x = field.left() + 8; x < field.right() - 8; ++x)
            dark += !light(x, field.bottom() - 1);
        for (int y = field.top() + 8; y < field.bottom() - 8; ++y)
            dark += !light(field.right() - 1, y);
        EXPECT_EQ(dark, 0);
    }
    for (QWidget *card : window->findChildren<QWidget *>(QStringLiteral("settingsGroupCard")))
        if (card->isVisible())
            expectRoundCorners(
                shot,
                inWindow(window.get(),
                         card->findChild<QWidget *>(QStringLiteral("settingsGroupTitle")),
                         card->findChild<QWidget *>(QStringLiteral("settingsGroupBlock"))),
                "settings group card");

    // Its list: rows a finger high, in a pop-up cut to its rounded shape, as every menu.
    country->showPopup();
    QWidget *popup = country->view()->window();
    ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }));
    EXPECT_GE(country->view()->visualRect(country->model()->index(0, 0)).height(), 44);
    const auto cutRound = [](QWidget *p, const char *what) {
        SCOPED_TRACE(what);
        const QRegion mask = p->mask();
        ASSERT_FALSE(mask.isEmpty());
        EXPECT_FALSE(mask.contains(QPoint(0, 0)));
        EXPECT_FALSE(mask.contains(QPoint(p->width() - 1, p->height() - 1)));
        EXPECT_TRUE(mask.contains(p->rect().center()));
    };
    cutRound(popup, "drop-down list");
    country->hidePopup();

    // A list longer than its card: its rows end above the card's round corners.
    for (int i = 1; i <= 30; ++i) {
        SaleTicket sale;
        sale.id = QString::number(i);
        sale.number = i;
        sale.tableLabel = QStringLiteral("A01");
        sale.payMethod = SalePayMethod::cash;
        sale.status = SaleDocStatus::paid;
        sale.time = DateTime::local(2025, 3, 1, 12);
        sale.totalCents = 1000 + i;
        c().notifier(ticketBookProvider).putFirst(sale);
    }
    router->go(QStringLiteral("/sales"));
    ASSERT_NE(settledPage("salesScreen"), nullptr);
    shot = window->grab().toImage();
    expectRoundCorners(shot,
                       inWindow(window.get(), shown(window.get(), QStringLiteral("salesListCard"))),
                       "sales list card");
    auto *face = shown<QAbstractButton>(window.get(), QStringLiteral("payMethodFilterFace"));
    ASSERT_NE(face, nullptr);
    face->click();
    auto *menu = window->findChild<QMenu *>(QStringLiteral("payMethodMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    for (QAction *action : menu->actions())
        EXPECT_GE(menu->actionGeometry(action).height(), 44) << action->text().toStdString();
    cutRound(menu, "menu");
    menu->hide();

    // Scroll bars: slim, without arrow buttons.
    router->go(QStringLiteral("/tables/4001/order"));
    ASSERT_NE(settledPage("orderScreen"), nullptr);
    int bars = 0;
    for (QScrollBar *bar : window->findChildren<QScrollBar *>()) {
        if (!bar->isVisible())
            continue;
        ++bars;
        EXPECT_LE(bar->orientation() == Qt::Vertical ? bar->width() : bar->height(), 12);
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = bar->orientation();
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->value();
        option.pageStep = bar->pageStep();
        for (QStyle::SubControl arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine})
            EXPECT_TRUE(
                bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, arrow, bar).isEmpty());
    }
    EXPECT_GT(bars, 0);
}

class ShellOnAScreen : public ShellLook
{
protected:
    void SetUp() override
    {
        if (!onRealScreen())
            GTEST_SKIP() << "reads the screen's pixels: run on an X server (test_app_x11)";
        ShellLook::SetUp();
        resizeTo(QSize(1024, 640));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void expectPaintedToItsEdges(const QString &name, const std::function<QWidget *()> &open,
                                 const std::function<void()> &close)
    {
        m_popups += expectPopUpPaintedToItsEdges(
            window.get(), QStringLiteral("popup-%1-1024x640.png").arg(name), open, close);
    }

    // Every drop-down shown on the page or dialog: its list, and its rows a finger high and wide.
    void expectDropDownsPainted(QWidget *root, const QString &where)
    {
        int found = 0;
        for (QComboBox *combo : root->findChildren<QComboBox *>()) {
            if (!combo->isVisible() || !combo->isEnabled() || combo->visibleRegion().isEmpty())
                continue;
            ++found;
            expectPaintedToItsEdges(
                where + QLatin1Char('-') + combo->objectName(),
                [&] {
                    combo->showPopup();
                    for (int row = 0; row < combo->count(); ++row) {
                        const QRect item = combo->view()->visualRect(combo->model()->index(row, 0));
                        EXPECT_GE(item.height(), 44) << combo->objectName().toStdString();
                        EXPECT_GE(item.width(), 44) << combo->objectName().toStdString();
                    }
                    return combo->view()->window();
                },
                [&] { combo->hidePopup(); });
        }
        EXPECT_GT(found, 0) << where.toStdString();
    }

    int m_popups = 0;
};

// Every kind of pop-up on a real screen: the drop-downs' lists of the settings and of the
// printer dialog and the sales list's menu, painted to their edges and corners.
TEST_F(ShellOnAScreen, PopUpsArePaintedToTheirEdgesAndCorners)
{
    router->go(QStringLiteral("/settings"));
    ASSERT_NE(settledPage("settingsPage"), nullptr);
    for (const char *section : {"general", "fiscal"}) {
        auto *item = shown<QAbstractButton>(window.get(), QString::fromLatin1(section) +
                                                              QStringLiteral("SectionItem"));
        ASSERT_NE(item, nullptr) << section;
        item->click();
        runPendingEvents();
        expectDropDownsPainted(shown(window.get(), QStringLiteral("settingsPage")),
                               QString::fromLatin1(section));
    }

    // The printer dialog's code page, paper and print queue.
    auto *dialog = new PrinterTargetDialog(QStringLiteral("热菜"), KitchenPrintTarget{},
                                           shown(window.get(), QStringLiteral("settingsPage")));
    dialog->openOverWindow();
    settle();
    expectDropDownsPainted(dialog, QStringLiteral("printer-dialog"));
    dialog->reject();
    dialog->deleteLater();

    router->go(QStringLiteral("/sales"));
    ASSERT_NE(settledPage("salesScreen"), nullptr);
    auto *face = shown<QAbstractButton>(window.get(), QStringLiteral("payMethodFilterFace"));
    ASSERT_NE(face, nullptr);
    auto *menu = window->findChild<QMenu *>(QStringLiteral("payMethodMenu"));
    ASSERT_NE(menu, nullptr);
    expectPaintedToItsEdges(
        QStringLiteral("sales-pay-method-menu"),
        [&] {
            face->click();
            for (QAction *action : menu->actions()) {
                EXPECT_GE(menu->actionGeometry(action).height(), 44);
                EXPECT_GE(menu->actionGeometry(action).width(), 44);
            }
            return menu;
        },
        [&] { menu->hide(); });

    EXPECT_GE(m_popups, 6);
}

// A control that the keyboard gave the focus to draws no dotted rectangle inside itself: it
// looks as it does without the focus, but for a field's border.
TEST_F(ShellLook, NoFocusRectangleInsideTheControls)
{
    resizeTo(QSize(1024, 640));
    QStringList drawn;
    int controls = 0;
    const auto probe = [&](const QString &where) {
        for (QWidget *w : window->findChildren<QWidget *>()) {
            // A text field shows its cursor instead.
            if (!w->isVisible() || !(w->focusPolicy() & Qt::TabFocus) ||
                w->visibleRegion().isEmpty() || qobject_cast<QLineEdit *>(w))
                continue;
            ++controls;
            const QRect inside =
                qobject_cast<QComboBox *>(w) ? w->rect().adjusted(4, 4, -4, -4) : w->rect();
            window->setFocus();
            const QImage before = w->grab(inside).toImage();
            window->setAttribute(Qt::WA_KeyboardFocusChange);
            w->setFocus(Qt::TabFocusReason);
            if (w->grab(inside).toImage() != before)
                drawn << where + QLatin1Char(' ') + w->objectName() + QLatin1Char(' ') +
                             QString::fromLatin1(w->metaObject()->className());
        }
    };
    for (const char *location :
         {"/tables", "/tables/4001/order", "/tables/4001/checkout", "/sales", "/settings"}) {
        router->go(QString::fromLatin1(location));
        settle();
        probe(QString::fromLatin1(location));
    }
    for (const char *section : {"kitchen", "host", "fiscal"}) {
        shown<QAbstractButton>(window.get(),
                               QString::fromLatin1(section) + QStringLiteral("SectionItem"))
            ->click();
        runPendingEvents();
        probe(QString::fromLatin1(section));
    }
    EXPECT_GT(controls, 40);
    EXPECT_TRUE(drawn.isEmpty()) << drawn.join(QLatin1Char('\n')).toStdString();
}

} // namespace
