#include "station/printing/KitchenPrintNotice.h"

namespace station {

void KitchenPrintNoticeNotifier::tell(QString text, bool failed)
{
    const std::uint64_t serial = state() ? state()->serial + 1 : 1;
    setState(KitchenPrintNotice{serial, std::move(text), failed});
}

QString kitchenTicketFailedNotice(const QString &printer, const QString &tableLabel,
                                  const QString &failure)
{
    return QStringLiteral("打印机「") + printer + QStringLiteral("」厨打失败（") + tableLabel +
           QStringLiteral("）\uFF1A") + failure;
}

const NotifierProvider<KitchenPrintNoticeNotifier>
    kitchenPrintNoticeProvider("kitchenPrintNoticeProvider", [](Ref &) {
        return std::make_shared<KitchenPrintNoticeNotifier>();
    });

} // namespace station
