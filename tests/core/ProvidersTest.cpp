/*
 * Checks the provider container, which builds values on demand, caches them and rebuilds them when
 * something they watch changes. A Counter notifier is the source of change, and the providers
 * below derive values from it. Builds and disposals are recorded in variables shared by the whole
 * file, so a test resets the ones it reads before it starts.
 */
#include "station/core/Errors.h"
#include "station/core/Providers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace station;

namespace {

class Counter : public Notifier<int>
{
public:
    Counter() : Notifier<int>(0) {}
    void increment() { setState(state() + 1); }
    void add(int n) { setState(state() + n); }
};

const NotifierProvider<Counter> counterProvider("counter", [](Ref &) { return std::make_shared<Counter>(); });

int doubledBuilds = 0;
// Watches the whole counter, so each change of it makes the cached value stale.
const Provider<int> doubledProvider("doubled", [](Ref &ref) {
    ++doubledBuilds;
    return ref.watch(counterProvider) * 2;
});

int parityBuilds = 0;
const Provider<std::string> parityProvider("parity", [](Ref &ref) {
    ++parityBuilds;
    // Depends only on whether the number is even: going from 0 to 2 leaves the selected value true
    // and causes no rebuild.
    bool even = ref.select(counterProvider, [](int v) { return v % 2 == 0; });
    return std::string(even ? "even" : "odd");
});

std::vector<std::string> disposed;
// The final true turns on automatic disposal, which drops the value once its last listener is
// gone.
const Provider<int> autoProvider(
    "auto",
    [](Ref &ref) {
        ref.onDispose([] { disposed.push_back("auto"); });
        return 7;
    },
    true);

const FamilyProvider<std::string, int> labelFamily("label", [](Ref &ref, const int &key) {
    return std::to_string(key) + ":" + std::to_string(ref.watch(counterProvider));
});

const Provider<int> failingProvider("failing", [](Ref &) -> int { throw StateError("未注入"); });

} // namespace

TEST(ProvidersTest, WatchersRecomputeAndSelectOnlyOnChangeOfTheSelectedPart)
{
    ProviderContainer container;
    doubledBuilds = parityBuilds = 0;
    // The subscription must stay alive for the whole test: a provider with a listener is rebuilt
    // as soon as its selected value changes, without waiting for a read.
    Subscription keepParity = container.listen(parityProvider, [] {});
    EXPECT_EQ(container.read(doubledProvider), 0);
    EXPECT_EQ(container.read(parityProvider), "even");
    container.notifier(counterProvider).add(2); // still even: parity is not rebuilt
    EXPECT_EQ(parityBuilds, 1);
    container.notifier(counterProvider).add(1);
    EXPECT_EQ(parityBuilds, 2);
    EXPECT_EQ(container.read(parityProvider), "odd");
    // Nobody listens to doubled: it is made again only when read.
    EXPECT_EQ(doubledBuilds, 1);
    // The counter went from 0 to 2 to 3, so one rebuild gives 6; the value for 2 was never
    // computed.
    EXPECT_EQ(container.read(doubledProvider), 6);
    EXPECT_EQ(doubledBuilds, 2);
}

TEST(ProvidersTest, ListenersHearChangesUntilTheSubscriptionEnds)
{
    ProviderContainer container;
    int heard = 0;
    {
        Subscription sub = container.listen(doubledProvider, [&] { ++heard; });
        container.notifier(counterProvider).increment();
        EXPECT_EQ(heard, 1);
    }
    // The subscription ended with the scope above, so this change goes unheard.
    container.notifier(counterProvider).increment();
    EXPECT_EQ(heard, 1);
}

TEST(ProvidersTest, OverridesFamiliesAutoDisposeAndFailures)
{
    // The override replaces how the counter is made, and providers that watch it see the new start
    // value: 40 * 2 = 80.
    ProviderContainer container({counterProvider.overrideWith([](Ref &) {
        auto c = std::make_shared<Counter>();
        c->setState(40);
        return c;
    })});
    EXPECT_EQ(container.read(doubledProvider), 80);
    EXPECT_EQ(container.read(labelFamily(3)), "3:40");
    // Equal keys must give the same provider object, not just an equal one.
    EXPECT_EQ(&labelFamily(3), &labelFamily(3));

    disposed.clear();
    {
        Subscription sub = container.listen(autoProvider, [] {});
        EXPECT_TRUE(container.exists(autoProvider));
    }
    // Disposal has already happened when the subscription's destructor returns; no further step is
    // needed.
    EXPECT_FALSE(container.exists(autoProvider));
    EXPECT_EQ(disposed, std::vector<std::string>{"auto"});

    try {
        container.read(failingProvider);
        FAIL();
    } catch (const StateError &e) {
        EXPECT_EQ(e.text(), "Bad state: 未注入");
    }
}

// Reading second builds first on the way, so first is complete before second. Cleaning up in
// reverse lets a value's cleanup run while what it depends on still exists.
TEST(ProvidersTest, DisposesInReverseOrderOfCreation)
{
    // Static, because the lambdas below capture nothing; cleared, because it would keep its
    // entries if the test ran again in the same process.
    static std::vector<int> order;
    order.clear();
    static const Provider<int> first("first", [](Ref &ref) {
        ref.onDispose([] { order.push_back(1); });
        return 1;
    });
    static const Provider<int> second("second", [](Ref &ref) {
        ref.onDispose([] { order.push_back(2); });
        return ref.watch(first) + 1;
    });
    {
        ProviderContainer container;
        EXPECT_EQ(container.read(second), 2);
    }
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}
