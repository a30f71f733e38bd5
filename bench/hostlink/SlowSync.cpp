// Preloaded into a program (LD_PRELOAD), makes each of its fdatasync and fsync calls take at least
// SLOW_SYNC_US microseconds (1000 when unset or not a number): the disk's sync as slow as that
// on a machine whose disk is faster, so that a bench shows how many syncs an action waits for.
// The sync itself still happens; only the wait after it is added.
//   LD_PRELOAD=<build>/bench/hostlink/libbench_slow_sync.so SLOW_SYNC_US=1000 bench_host_station

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using SyncCall = int (*)(int);

std::chrono::microseconds slowest()
{
    static const std::chrono::microseconds value = [] {
        const char *text = std::getenv("SLOW_SYNC_US");
        char *end = nullptr;
        const long us = text ? std::strtol(text, &end, 10) : 0;
        return std::chrono::microseconds(text && end != text && us >= 0 ? us : 1000);
    }();
    return value;
}

int slowed(const char *name, int fd)
{
    const auto real = reinterpret_cast<SyncCall>(dlsym(RTLD_NEXT, name));
    const auto started = std::chrono::steady_clock::now();
    const int result = real ? real(fd) : -1;
    std::this_thread::sleep_until(started + slowest());
    return result;
}

} // namespace

extern "C" int fdatasync(int fd)
{
    return slowed("fdatasync", fd);
}

extern "C" int fsync(int fd)
{
    return slowed("fsync", fd);
}
