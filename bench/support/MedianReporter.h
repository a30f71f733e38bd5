#pragma once

// What the benchmark programs share for their closing tables: each case's median over the
// repetitions (or its single run when only one is asked for) and the default flags that give
// those repetitions.

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace station::bench {

// Keeps the console output and remembers, per case, the median real and CPU time (in the case's
// own unit) and the median of every counter.
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    struct Figures
    {
        double realTime = 0;
        double cpuTime = 0;
        std::map<std::string, double> counters;
    };

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && !(run.run_type == Run::RT_Iteration && !m_figures.count(name)))
                continue;
            Figures &f = m_figures[name];
            f.realTime = run.GetAdjustedRealTime();
            f.cpuTime = run.GetAdjustedCPUTime();
            for (const auto &[key, counter] : run.counters)
                f.counters[key] = counter.value;
        }
    }

    // None when the case did not run (filtered out or failed).
    const Figures *find(const std::string &name) const
    {
        auto it = m_figures.find(name);
        return it == m_figures.end() ? nullptr : &it->second;
    }
    double counter(const std::string &name, const std::string &key) const
    {
        const Figures *f = find(name);
        if (!f)
            return 0;
        auto it = f->counters.find(key);
        return it == f->counters.end() ? 0 : it->second;
    }

private:
    std::map<std::string, Figures> m_figures;
};

// Other work on the machine moves single measurements: unless the command line says otherwise,
// every case runs `repetitions` times and only the aggregates are shown. With `interleave` the
// repetitions of all cases run in a random order, so that a slow spell of the machine (or of its
// disk) falls on a case and its reference alike; `minTime` (seconds) shortens each repetition.
inline void initializeWithRepetitions(int &argc, char **argv, std::vector<char *> &storage,
                                      int repetitions = 5, bool interleave = false,
                                      double minTime = 0)
{
    static std::string repetitionFlag;
    static std::string aggregatesFlag = "--benchmark_report_aggregates_only=true";
    static std::string interleaveFlag = "--benchmark_enable_random_interleaving=true";
    static std::string minTimeFlag;
    repetitionFlag = "--benchmark_repetitions=" + std::to_string(repetitions);
    minTimeFlag = "--benchmark_min_time=" + std::to_string(minTime);
    const auto given = [&](const char *flag) {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
                return true;
        return false;
    };
    storage.assign(argv, argv + argc);
    if (!given("--benchmark_repetitions"))
        storage.insert(storage.begin() + 1, repetitionFlag.data());
    if (!given("--benchmark_report_aggregates_only"))
        storage.insert(storage.begin() + 1, aggregatesFlag.data());
    if (interleave && !given("--benchmark_enable_random_interleaving"))
        storage.insert(storage.begin() + 1, interleaveFlag.data());
    if (minTime > 0 && !given("--benchmark_min_time"))
        storage.insert(storage.begin() + 1, minTimeFlag.data());
    int count = static_cast<int>(storage.size());
    benchmark::Initialize(&count, storage.data());
}

} // namespace station::bench
