#pragma once

// What the cashier is told of the kitchen tickets of this station's orders, on whatever screen
// they work: a ticket that did not print, one that waits in a paused queue, or the tables an
// earlier run left with lines that never printed. The newest notice stands; each has a number of
// its own, so that the same text told again is shown again. The shell shows it; nothing here
// knows of screens.

#include "station/core/Providers.h"

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

namespace station {

struct KitchenPrintNotice
{
    std::uint64_t serial = 0;
    QString text;
    bool failed = false; // the ticket did not print; else it went out and waits

    bool operator==(const KitchenPrintNotice &) const = default;
};

class KitchenPrintNoticeNotifier : public Notifier<std::optional<KitchenPrintNotice>>
{
public:
    KitchenPrintNoticeNotifier() : Notifier<std::optional<KitchenPrintNotice>>(std::nullopt) {}
    void tell(QString text, bool failed);
    // The newest notice the first time it is asked for, then none until the next one: a notice
    // told while no screen shows notices (at start, before the cashier has signed in) is shown by
    // the first screen that does.
    std::optional<KitchenPrintNotice> takeUnshown();

private:
    std::uint64_t m_shownSerial = 0;
};

extern const NotifierProvider<KitchenPrintNoticeNotifier> kitchenPrintNoticeProvider;

// "打印机「printer」厨打失败（table），", what to do: "菜品仍为待厨打，请检查打印机并告知厨房",
// and "。原因：" with the failure's text.
QString kitchenTicketFailedNotice(const QString &printer, const QString &tableLabel,
                                  const QString &failure);

// The tables an earlier run left with lines that were to print and never did, in the order their
// tables were opened: told at start and kept until the cashier has seen them, whatever screens
// come and go meanwhile. Empty when there is nothing to tell.
class UnprintedTablesNotifier : public Notifier<QStringList>
{
public:
    UnprintedTablesNotifier() : Notifier<QStringList>({}) {}
    void tell(QStringList tables) { setState(std::move(tables)); }
    void dismiss() { setState({}); }
};

extern const NotifierProvider<UnprintedTablesNotifier> unprintedTablesProvider;

// "上次退出前，3 张桌台有菜品没有送到厨房打印，仍为待厨打。请与厨房核对。"
// The tables themselves are listed beside it.
QString unprintedTablesNotice(qsizetype tables);
// The console's line: the count and at most `named` of the tables, "…等 N 张" past them.
QString unprintedTablesLogText(const QStringList &tables, qsizetype named = 20);

} // namespace station
