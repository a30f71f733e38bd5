/*
 * Admits one log line per key and window, and counts what it holds back in the key's entry. Both
 * methods restart a window when they report a count, so a held-back line is told once.
 */
#include "station/hostlink/PeerLogLimiter.h"

namespace station {

std::optional<int> PeerLogLimiter::admit(const QString &key, Clock::time_point now)
{
    // With the map full, a new key shares one extra entry, so the map stops at kMaxKeys + 1
    // entries.
    const QString &k = m_entries.size() >= kMaxKeys && !m_entries.contains(key) ? kOtherKeys : key;
    auto it = m_entries.find(k);
    if (it == m_entries.end()) {
        m_entries.insert(k, Entry{now, 0});
        return 0;
    }
    if (now - it->windowStart < m_window) {
        ++it->heldBack;
        return std::nullopt;
    }
    const int heldBack = it->heldBack;
    *it = Entry{now, 0};
    return heldBack;
}

std::vector<std::pair<QString, int>> PeerLogLimiter::takeHeldBack(Clock::time_point now)
{
    std::vector<std::pair<QString, int>> out;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (now - it->windowStart < m_window) {
            ++it;
            continue;
        }
        if (it->heldBack == 0) {
            it = m_entries.erase(it);
            continue;
        }
        out.emplace_back(it.key(), it->heldBack);
        *it = Entry{now, 0};
        ++it;
    }
    return out;
}

} // namespace station
