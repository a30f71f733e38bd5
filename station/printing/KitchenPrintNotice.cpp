/*
 * Holds the newest kitchen print notice and composes the texts the cashier and the console get.
 * tell() numbers each notice, and takeUnshown() compares that number with the last one it handed
 * out.
 */
#include "station/printing/KitchenPrintNotice.h"

namespace station {

void KitchenPrintNoticeNotifier::tell(QString text, bool failed)
{
    // The first notice gets 1, above the initial m_shownSerial of 0, so it counts as unshown.
    const std::uint64_t serial = state() ? state()->serial + 1 : 1;
    setState(KitchenPrintNotice{serial, std::move(text), failed});
}

std::optional<KitchenPrintNotice> KitchenPrintNoticeNotifier::takeUnshown()
{
    // After two tells, a take returns notice 2 and the next take returns none; notice 1 is
    // skipped.
    if (!state() || state()->serial <= m_shownSerial)
        return std::nullopt;
    m_shownSerial = state()->serial;
    return state();
}

QString kitchenTicketFailedNotice(const QString &printer, const QString &tableLabel,
                                  const QString &failure)
{
    // What to do before why: where the words are too many for the top bar, the failure's own
    // text is what a tap shows.
    return QStringLiteral("打印机「") + printer + QStringLiteral("」厨打失败（") + tableLabel +
           QStringLiteral("），菜品仍为待厨打，请检查打印机并告知厨房。原因：") + failure;
}

QString unprintedTablesNotice(qsizetype tables)
{
    return QStringLiteral("上次退出前，%1 张桌台有菜品没有送到厨房打印，仍为待厨打。请与厨房核对。")
        .arg(tables);
}

QString unprintedTablesLogText(const QStringList &tables, qsizetype named)
{
    // The count is filled in before the names are appended, so a "%1" inside a table name stays as
    // it is.
    QString text = QStringLiteral("上次退出前，%1 张桌台有菜品没有送到厨房打印，仍为待厨打\uFF1A")
                       .arg(tables.size()) +
                   tables.mid(0, named).join(QStringLiteral("、"));
    // The closing number is the total: 25 tables with named at 20 list 20 and end in "…等 25 张".
    if (tables.size() > named)
        text += QStringLiteral("…等 %1 张").arg(tables.size());
    return text;
}

const NotifierProvider<KitchenPrintNoticeNotifier>
    kitchenPrintNoticeProvider("kitchenPrintNoticeProvider", [](Ref &) {
        return std::make_shared<KitchenPrintNoticeNotifier>();
    });

const NotifierProvider<UnprintedTablesNotifier>
    unprintedTablesProvider("unprintedTablesProvider",
                            [](Ref &) { return std::make_shared<UnprintedTablesNotifier>(); });

} // namespace station
