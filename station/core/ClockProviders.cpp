/*
 * Supplies the time source and a notifier that republishes its time on a timer. The notifier takes
 * the source in its constructor and keeps it, so an override must be in place before the notifier
 * is created.
 */
#include "station/core/ClockProviders.h"

namespace station {

const Provider<std::shared_ptr<Clock>> clockSourceProvider(
    "clockSourceProvider", [](Ref &) -> std::shared_ptr<Clock> { return std::make_shared<SystemClock>(); });

const Provider<CurrencyFormat> currencyFormatProvider("currencyFormatProvider",
                                                      [](Ref &) { return CurrencyFormat{}; });

const NotifierProvider<ClockNotifier> clockProvider("clockProvider",
                                                    [](Ref &ref) { return std::make_shared<ClockNotifier>(ref); });

ClockNotifier::ClockNotifier(Ref &ref)
    : Notifier<DateTime>(ref.read(clockSourceProvider)->now()), m_clock(ref.read(clockSourceProvider)),
      m_timer(std::make_unique<QTimer>())
{
    m_timer->setInterval(30000);
    // The notifier owns the timer, which is also the connection's context, so no tick can arrive
    // once the timer is destroyed.
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { tick(); });
    m_timer->start();
}

void ClockNotifier::tick()
{
    setState(m_clock->now());
}

} // namespace station
