#pragma once

// What the cashier is told of the kitchen tickets of this station's orders, on whatever screen
// they work: a ticket that did not print, or one that waits in a paused queue. The newest notice
// stands; each has a number of its own, so that the same text told again is shown again. The
// shell shows it; nothing here knows of screens.

#include "station/core/Providers.h"

#include <cstdint>
#include <optional>

#include <QString>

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
};

extern const NotifierProvider<KitchenPrintNoticeNotifier> kitchenPrintNoticeProvider;

// "打印机「printer」厨打失败（table）：" and the failure's text.
QString kitchenTicketFailedNotice(const QString &printer, const QString &tableLabel,
                                  const QString &failure);

} // namespace station
