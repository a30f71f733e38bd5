/*
 * Hands the preferences store out through providers and gives the installation a device number
 * that, once written, later calls read back.
 */
#include "station/core/StationPrefs.h"

#include "station/core/ConfigKeys.h"
#include "station/core/Errors.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace station {

const Provider<std::shared_ptr<PreferencesStore>> sharedPreferencesProvider(
    "sharedPreferencesProvider",
    [](Ref &) -> std::shared_ptr<PreferencesStore> { throw StateError("SharedPreferences 未在 main 中注入"); });

const Provider<StationPrefsPtr> stationPrefsProvider("stationPrefsProvider", [](Ref &ref) {
    return std::make_shared<StationPrefs>(ref.watch(sharedPreferencesProvider));
});

QString loadOrCreateDeviceNumber(const StationPrefs &prefs)
{
    const QString key = QLatin1String(config::kDeviceNumber);
    // An empty stored value counts as missing and is replaced.
    if (auto stored = prefs.store().getString(key); stored && !stored->isEmpty())
        return *stored;
    // Drawn once per process; the mask keeps 31 bits, so at most eight hexadecimal digits follow
    // the time. The digits are not padded to a fixed width.
    static const quint32 processRandom = QRandomGenerator::system()->generate() & 0x7FFFFFFFu;
    QString number = QString::number(static_cast<qulonglong>(QDateTime::currentMSecsSinceEpoch()), 16) +
                     QString::number(processRandom, 16);
    // A failed write is not reported: the number still serves this run.
    prefs.store().setString(key, number);
    return number;
}

} // namespace station
