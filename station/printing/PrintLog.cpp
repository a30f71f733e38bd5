/*
 * Keeps the print log by building a new list for each entry and passing it to setState whole.
 */
#include "station/printing/PrintLog.h"

namespace station {

void PrintLogNotifier::recordPrintLog(PrintLogEntry entry)
{
    std::vector<PrintLogEntry> next;
    next.reserve(kPrintLogCapacity);
    next.push_back(std::move(entry));
    for (const PrintLogEntry &old : state()) {
        // With 50 entries held, the new one and 49 old ones fit.
        if (next.size() == kPrintLogCapacity)
            break;
        next.push_back(old);
    }
    setState(std::move(next));
}

const NotifierProvider<PrintLogNotifier> printLogProvider("printLogProvider", [](Ref &) {
    return std::make_shared<PrintLogNotifier>();
});

} // namespace station
