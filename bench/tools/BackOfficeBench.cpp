// The local back office's sign-in after many push-log entries, over real HTTP on 127.0.0.1 with
// the station's own requests: a sign-in after 4,000 entries costs what one after 10 does, whether
// or not one station has still to pull them, as a later sign-in is handed the one row they all
// changed as it now is, not the entries.

#include "tools/backoffice/BackOfficeServer.h"

#include "station/account/BackOfficeService.h"
#include "station/account/CloudHttpClient.h"
#include "station/account/PushLogClient.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>
#include <optional>
#include <utility>

using namespace station;

namespace {

const QString kApiKey = QStringLiteral("0123456789abcdef0123456789abcdef");

template <class T> T finish(QCoro::Task<T> task)
{
    std::optional<T> result;
    auto run = [&]() -> QCoro::Task<void> { result.emplace(co_await std::move(task)); }();
    while (!result)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return std::move(*result);
}

void finish(QCoro::Task<void> task)
{
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await std::move(task);
        done = true;
    }();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Signs a station in with this device number; its push client, holding the token.
PushHttpClient signIn(const backoffice::BackOfficeServer &server, const QString &device)
{
    PushHttpClient push(CloudSettings{server.baseUrl(), kApiKey}, device);
    auto service = std::make_shared<BackOfficeService>(
        std::make_shared<CloudHttpClient>(push.settings(), device));
    push.accessToken =
        finish(service->merchantSignIn(QStringLiteral("bench"), QStringLiteral("pw"))).accessToken;
    return push;
}

// Fetches and reports as applied everything the station is handed.
void pullAll(PushHttpClient &push)
{
    for (;;) {
        const std::vector<PushLogRecord> records =
            finish(fetchPushLogs(push, QStringLiteral("bench"), push.deviceNumber));
        if (records.empty())
            return;
        std::vector<PushCallbackItem> items;
        for (const PushLogRecord &record : records)
            items.push_back(PushCallbackItem{*record.id, true, std::nullopt});
        finish(postPushLogCallback(push, push.deviceNumber, std::move(items)));
    }
}

void BM_SignInAfterEntries(benchmark::State &state)
{
    const int entries = static_cast<int>(state.range(0));
    const bool oneHasNotPulled = state.range(1) != 0;
    backoffice::BackOfficeServer server(
        backoffice::StoreFile::fromJson(
            Json{{"merchant", {{"account", "bench"}, {"password", "pw"}, {"userId", "1"}}}}),
        kApiKey);
    server.listen();
    server.setPushBatchSize(1000);
    PushHttpClient host = signIn(server, QStringLiteral("bench-host"));
    PushHttpClient client = signIn(server, QStringLiteral("bench-client"));
    Json list = Json::array();
    for (int i = 0; i < entries; ++i)
        list.push_back(Json{{"type", "SHOP_CATEGORY"},
                            {"operate", "EDIT"},
                            {"body", {{"cId", 10}, {"shopCatName", "凉菜" + std::to_string(i)}}}});
    server.appendPushLogs(list);
    pullAll(host);
    if (!oneHasNotPulled)
        pullAll(client);

    std::size_t handed = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = server.pushLog().size();
        state.ResumeTiming();
        benchmark::DoNotOptimize(signIn(server, QStringLiteral("bench-late-%1").arg(++n)));
        state.PauseTiming();
        handed += server.pushLog().size() - before;
        state.ResumeTiming();
    }
    state.counters["handed"] =
        static_cast<double>(handed) / static_cast<double>(state.iterations());
    state.counters["kept"] = static_cast<double>(server.pushLog().size());
}
BENCHMARK(BM_SignInAfterEntries)
    ->ArgNames({"entries", "unpulled"})
    ->Args({10, 0})
    ->Args({1000, 0})
    ->Args({4000, 0})
    ->Args({10, 1})
    ->Args({1000, 1})
    ->Args({4000, 1})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
