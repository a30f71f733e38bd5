// The sales list: one keystroke in the search field filters the whole list again and resets the
// view's rows. Each keystroke stands beside building the same list once in the same run (copying
// the book and laying its rows into the model), and is also reported as a share of a 60 Hz frame
// (goal: below 1). The argument is the book's length: 500 tickets as loaded at sign-in, 10,000 as
// a far longer day.

#include "station/front/SalesList.h"
#include "station/front/ui/SalesListModel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace station;

namespace {

constexpr double kFrameMicros = 1e6 / 60;

std::vector<SaleTicket> benchBook(std::int64_t tickets)
{
    std::vector<SaleTicket> book;
    book.reserve(static_cast<std::size_t>(tickets));
    const DateTime start = DateTime::local(2025, 3, 1, 23, 0);
    for (int i = 0; i < tickets; ++i) {
        SaleTicket t;
        t.id = QString::number(100000 + i);
        t.number = 1000 + i;
        t.time = start.addSeconds(-60LL * i);
        t.tableLabel = QStringLiteral("Mesa %1").arg(i % 60 + 1);
        t.guests = 2 + i % 4;
        t.payMethod = static_cast<SalePayMethod>(i % 3);
        t.status = i % 11 == 0 ? SaleDocStatus::refunded : SaleDocStatus::paid;
        t.totalCents = 1000 + i % 977;
        if (i % 2 == 0)
            t.serial = QStringLiteral("SN%1").arg(i);
        for (int l = 0; l < 3; ++l)
            t.lines.push_back({QString::number(l), QStringLiteral("菜品%1").arg(l), 450 + l, 1 + l,
                               Num::integer(10), 41});
        book.push_back(std::move(t));
    }
    return book;
}

// What a person types and corrects in the search field, one text per keystroke.
const std::vector<QString> &keystrokes()
{
    static const std::vector<QString> texts = {
        QStringLiteral("m"),       QStringLiteral("me"),     QStringLiteral("mes"),
        QStringLiteral("mesa"),    QStringLiteral("mesa "),  QStringLiteral("mesa 1"),
        QStringLiteral("mesa 12"), QStringLiteral("mesa 1"), QStringLiteral("mesa "),
        QStringLiteral("1"),       QStringLiteral("12"),     QStringLiteral("123"),
        QStringLiteral("1234"),    QStringLiteral("s"),      QStringLiteral("sn"),
        QStringLiteral("sn9"),     QStringLiteral("sn99"),   QStringLiteral("sn9"),
        QStringLiteral("sn"),      QStringLiteral(""),
    };
    return texts;
}

std::chrono::nanoseconds buildOnce(const std::vector<SaleTicket> &book, SalesListModel &model)
{
    const auto start = std::chrono::steady_clock::now();
    model.setTickets(SaleTicketList(book));
    benchmark::DoNotOptimize(model.rowCount());
    return std::chrono::steady_clock::now() - start;
}

// The reference: the book copied and laid into the model once, as a change of the book does.
void BM_SalesListBuildOnce(benchmark::State &state)
{
    const std::vector<SaleTicket> book = benchBook(state.range(0));
    SalesListModel model;
    for (auto _ : state)
        buildOnce(book, model);
    state.counters["tickets"] = static_cast<double>(book.size());
}
BENCHMARK(BM_SalesListBuildOnce)
    ->ArgName("tickets")
    ->Arg(500)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// One keystroke: the search text changes, the list is filtered again and the rows reset.
void BM_SalesSearchPerKeystroke(benchmark::State &state)
{
    const std::vector<SaleTicket> book = benchBook(state.range(0));
    SalesListModel model;
    // The build measured in this run, as the baseline of the ratio.
    std::chrono::nanoseconds builds{0};
    constexpr int kBuilds = 5;
    for (int i = 0; i < kBuilds; ++i)
        builds += buildOnce(book, model);
    const double buildMicros = std::chrono::duration<double, std::micro>(builds).count() / kBuilds;

    SalesScreenState screen;
    std::size_t n = 0;
    std::chrono::nanoseconds total{0};
    for (auto _ : state) {
        screen.search = keystrokes()[n++ % keystrokes().size()];
        const auto start = std::chrono::steady_clock::now();
        model.setState(screen);
        benchmark::DoNotOptimize(model.rowCount());
        total += std::chrono::steady_clock::now() - start;
    }
    const double micros = std::chrono::duration<double, std::micro>(total).count() /
                          static_cast<double>(state.iterations());
    state.counters["tickets"] = static_cast<double>(book.size());
    state.counters["us_per_keystroke"] = micros;
    state.counters["us_build_once"] = buildMicros;
    state.counters["ratio_to_build_once"] = micros / buildMicros;
    state.counters["share_of_60Hz_frame"] = micros / kFrameMicros;
}
BENCHMARK(BM_SalesSearchPerKeystroke)
    ->ArgName("tickets")
    ->Arg(500)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

} // namespace
