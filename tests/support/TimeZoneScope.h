#pragma once

// Sets the local time zone for as long as it lives and puts the one before it back, so that a
// test's local times mean the same whether ctest started the program or a person did. The
// station's local-offset caches follow TZ on their own: they start afresh when it changes.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace station::test {

class TimeZoneScope
{
public:
    explicit TimeZoneScope(const char *zone)
    {
        if (const char *old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneScope()
    {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TimeZoneScope(const TimeZoneScope &) = delete;
    TimeZoneScope &operator=(const TimeZoneScope &) = delete;

private:
    std::optional<std::string> m_old;
};

} // namespace station::test
