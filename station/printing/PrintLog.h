#pragma once

// The print log: the newest print attempts of this run of the station, newest first. It lives
// in memory only and starts empty with every start.

#include "station/core/DateTime.h"
#include "station/core/Providers.h"

#include <cstddef>
#include <vector>

#include <QString>

namespace station {

struct PrintLogEntry
{
    DateTime time;   // when the attempt ended
    QString printer; // the planned printer name
    QString title;   // the job's table label, or "测试页"
    bool ok = false;
    QString detail; // what was sent where, or the failure's text
    // Sent, but not printing yet (a paused queue): what staff are to know; empty otherwise.
    QString warning;

    bool operator==(const PrintLogEntry &) const = default;
};

inline constexpr std::size_t kPrintLogCapacity = 50;

class PrintLogNotifier : public Notifier<std::vector<PrintLogEntry>>
{
public:
    PrintLogNotifier() : Notifier<std::vector<PrintLogEntry>>({}) {}
    // Puts the entry first; past the capacity the oldest drops out.
    void recordPrintLog(PrintLogEntry entry);
};

extern const NotifierProvider<PrintLogNotifier> printLogProvider;

} // namespace station
