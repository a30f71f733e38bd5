#include "station/platform/OpenFileLimit.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace station {

#ifdef _WIN32

// Sockets are not files there, and the socket count has no per-process limit to raise.
long raiseOpenFileLimit()
{
    return -1;
}

long openFileLimit()
{
    return -1;
}

#else

long raiseOpenFileLimit()
{
    // Far more than the host's pools need; a limit of millions only costs programs that walk
    // every descriptor number.
    constexpr rlim_t kEnough = 65536;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    const rlim_t target =
        limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kEnough ? kEnough : limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
        rlimit raised = limit;
        raised.rlim_cur = target;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

long openFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return static_cast<long>(limit.rlim_cur);
}

#endif

} // namespace station
