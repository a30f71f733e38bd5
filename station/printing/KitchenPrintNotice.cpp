#include "station/printing/KitchenPrintNotice.h"

namespace station {

void KitchenPrintNoticeNotifier::tell(QString text, bool failed)
{
    const std::uint64_t serial = state() ? state()->serial + 1 : 1;
    setState(KitchenPrintNotice{serial, std::move(text), failed});
}

std::optional<KitchenPrintNotice> KitchenPrintNoticeNotifier::takeUnshown()
{
    if (!state() || state()->serial <= m_shownSerial)
        return std::nullopt;
    m_shownSerial = state()->serial;
    return state();
}

QString kitchenTicketFailedNotice(const QString &printer, const QString &tableLabel,
                                  const QString &failure)
{
    return QStringLiteral("打印机「") + printer + QStringLiteral("」厨打失败（") + tableLabel +
           QStringLiteral("）\uFF1A") + failure;
}

QString unprintedTablesNotice(const QStringList &tables)
{
    return QStringLiteral("上次退出前有菜品没有送到厨房打印，仍为待厨打\uFF1A") +
           tables.join(QStringLiteral("、")) + QStringLiteral("。请与厨房核对。");
}

const NotifierProvider<KitchenPrintNoticeNotifier>
    kitchenPrintNoticeProvider("kitchenPrintNoticeProvider", [](Ref &) {
        return std::make_shared<KitchenPrintNoticeNotifier>();
    });

} // namespace station
