#pragma once

// Keeps the host's log readable under a flood of connections: at most one line per key (a peer
// address) per window, and the lines held back are counted and told with the next one.

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <QHash>
#include <QString>

namespace station {

class PeerLogLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    explicit PeerLogLimiter(std::chrono::milliseconds window) : m_window(window) {}

    // None when the key has had its line within the window (this one is counted); else the
    // number of lines held back since its last one, and this line is to be written.
    std::optional<int> admit(const QString &key, Clock::time_point now = Clock::now());
    // The keys whose window has passed with lines held back, and how many; each such count is
    // that key's line for a new window. Keys with nothing held back are forgotten.
    std::vector<std::pair<QString, int>> takeHeldBack(Clock::time_point now = Clock::now());
    bool isEmpty() const { return m_entries.isEmpty(); }

    // Beyond this many keys, all others share one.
    static constexpr int kMaxKeys = 4096;
    static inline const QString kOtherKeys = QStringLiteral("other addresses");

private:
    struct Entry
    {
        Clock::time_point windowStart;
        int heldBack = 0;
    };
    std::chrono::milliseconds m_window;
    QHash<QString, Entry> m_entries;
};

} // namespace station
