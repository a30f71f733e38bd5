#pragma once

// A push-log poller whose schedule never fires: pulls happen only when the test asks, so no pull
// of the poller's own comes in between.

#include "station/account/PushLogPoller.h"

#include <memory>

namespace station::test {

class NoPushLogTimers : public PushLogTimers
{
public:
    void startPeriodic(std::chrono::milliseconds, std::function<void()>) override {}
    void startOnce(std::chrono::milliseconds, std::function<void()>) override {}
    void stopAll() override {}
};

// pushLogPollerProvider with a poller that pulls only when asked.
inline ProviderOverride pollOnlyWhenAsked()
{
    return pushLogPollerProvider.overrideWith(
        [](Ref &ref) { return std::make_shared<PushLogPoller>(ref, std::make_unique<NoPushLogTimers>()); });
}

} // namespace station::test
