// Encode and decode throughput of the GBK codec beside glibc iconv's GBK converter on the same
// texts in the same run, on long texts and on ticket-sized ones (a few hundred bytes of mixed
// Chinese and ASCII, converted one at a time, as a printer's ticket lines are), plus the cost of
// building the two code tables. It reports; it never fails on a slow result.

#include "station/codec/GbkCodec.h"
#include "station/codec/GbkToUnicodeTable.h"
#include "station/codec/UnicodeToGbkTable.h"

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace station::codec;

namespace {

constexpr std::size_t kTextBytes = 1 << 20; // GBK bytes of each text

struct Sample
{
    std::string name;
    std::u16string text;
    std::vector<std::uint8_t> gbk;
};

// Ideographs of rows B0..D7 (GB2312 level 1): glibc's GBK has every one of them, so iconv
// converts the whole text and both sides do the same work.
std::vector<char16_t> sharedIdeographs()
{
    std::vector<char16_t> out;
    for (int lead = 0xB0; lead <= 0xD7; ++lead)
        for (int trail = 0xA1; trail <= 0xFE; ++trail)
            if (const auto c = gbkToUnicodeTable().lookup(lead * 256 + trail))
                if (*c >= 0x4E00 && *c <= 0x9FA5)
                    out.push_back(*c);
    return out;
}

// asciiShare: the share of the GBK bytes that are ASCII, in runs as on a ticket line.
std::u16string makeText(double asciiShare, std::mt19937 &random, std::size_t size = kTextBytes)
{
    static const std::vector<char16_t> ideographs = sharedIdeographs();
    std::u16string text;
    std::size_t bytes = 0;
    while (bytes < size) {
        const bool ascii = std::uniform_real_distribution<double>(0, 1)(random) < asciiShare;
        const std::size_t run = 1 + random() % 8;
        for (std::size_t i = 0; i < run && bytes < size; ++i) {
            if (ascii || bytes + 2 > size) {
                text.push_back(static_cast<char16_t>(0x20 + random() % 0x5F));
                bytes += 1;
            } else {
                text.push_back(ideographs[random() % ideographs.size()]);
                bytes += 2;
            }
        }
    }
    return text;
}

class Iconv
{
public:
    Iconv(const char *to, const char *from) : m_cd(iconv_open(to, from))
    {
        if (m_cd == reinterpret_cast<iconv_t>(-1)) {
            std::perror("iconv_open");
            std::exit(1);
        }
    }
    ~Iconv() { iconv_close(m_cd); }

    // Converts all of in into out (sized by the caller); returns the bytes written.
    std::size_t convert(const void *in, std::size_t inBytes, std::vector<char> &out)
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char *src = const_cast<char *>(static_cast<const char *>(in));
        char *dst = out.data();
        std::size_t srcLeft = inBytes, dstLeft = out.size();
        if (iconv(m_cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1) ||
            srcLeft != 0) {
            std::fprintf(stderr, "iconv stopped with %zu bytes left\n", srcLeft);
            std::exit(1);
        }
        return out.size() - dstLeft;
    }

private:
    iconv_t m_cd;
};

std::vector<Sample> &samples()
{
    static std::vector<Sample> all = [] {
        std::mt19937 random(2024);
        std::vector<Sample> s;
        for (const auto &[name, share] :
             {std::pair{"allCjk", 0.0}, std::pair{"halfAscii", 0.5}, std::pair{"allAscii", 1.0}}) {
            Sample sample{name, makeText(share, random), {}};
            sample.gbk = gbkEncode(sample.text);
            s.push_back(std::move(sample));
        }
        return s;
    }();
    return all;
}

// Ticket-sized texts: 64 different texts of 200 to 400 GBK bytes, a third to two thirds ASCII.
struct TicketTexts
{
    std::vector<std::u16string> texts;
    std::vector<std::vector<std::uint8_t>> gbk;
    std::int64_t bytes = 0;
};

const TicketTexts &ticketTexts()
{
    static const TicketTexts all = [] {
        std::mt19937 random(2025);
        TicketTexts t;
        for (int i = 0; i < 64; ++i) {
            const double share = std::uniform_real_distribution<double>(0.33, 0.67)(random);
            std::u16string text = makeText(share, random, 200 + random() % 201);
            t.gbk.push_back(gbkEncode(text));
            t.bytes += static_cast<std::int64_t>(t.gbk.back().size());
            t.texts.push_back(std::move(text));
        }
        return t;
    }();
    return all;
}

// Both converters must give the same bytes and text, or the comparison means nothing.
void checkAgreement()
{
    Iconv encode("GBK", "UTF-16LE"), decode("UTF-16LE", "GBK");
    for (const Sample &s : samples()) {
        std::vector<char> out(4 * s.text.size() + 16);
        const std::size_t n = encode.convert(s.text.data(), 2 * s.text.size(), out);
        const bool bytesAgree = n == s.gbk.size() && std::memcmp(out.data(), s.gbk.data(), n) == 0;
        const std::u16string text = gbkDecode(std::span<const std::uint8_t>(s.gbk));
        const std::size_t m = decode.convert(s.gbk.data(), s.gbk.size(), out);
        const bool textAgrees =
            m == 2 * text.size() && std::memcmp(out.data(), text.data(), m) == 0;
        if (!bytesAgree || !textAgrees || text != s.text) {
            std::fprintf(stderr, "%s: the codec and iconv disagree\n", s.name.c_str());
            std::exit(1);
        }
    }
    const TicketTexts &t = ticketTexts();
    for (std::size_t k = 0; k < t.texts.size(); ++k) {
        std::vector<char> out(4 * t.texts[k].size() + 16);
        const std::u16string text = gbkDecode(std::span<const std::uint8_t>(t.gbk[k]));
        const std::size_t m = decode.convert(t.gbk[k].data(), t.gbk[k].size(), out);
        if (text != t.texts[k] || m != 2 * text.size() ||
            std::memcmp(out.data(), text.data(), m) != 0) {
            std::fprintf(stderr, "ticket text %zu: the codec and iconv disagree\n", k);
            std::exit(1);
        }
    }
}

// Every ticket text decoded on its own, the converter kept between texts as a user keeps it.
void decodeTicketsStation(benchmark::State &state)
{
    const TicketTexts &t = ticketTexts();
    for (auto _ : state) {
        for (const std::vector<std::uint8_t> &bytes : t.gbk) {
            std::u16string text = gbkDecode(std::span<const std::uint8_t>(bytes));
            benchmark::DoNotOptimize(text.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * t.bytes);
}

void decodeTicketsIconv(benchmark::State &state)
{
    const TicketTexts &t = ticketTexts();
    Iconv cd("UTF-16LE", "GBK");
    std::vector<char> out(1024);
    for (auto _ : state) {
        for (const std::vector<std::uint8_t> &bytes : t.gbk) {
            // A text of its own for every conversion, as the codec returns.
            const std::size_t n = cd.convert(bytes.data(), bytes.size(), out);
            std::u16string text(reinterpret_cast<const char16_t *>(out.data()), n / 2);
            benchmark::DoNotOptimize(text.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * t.bytes);
}

void encodeStation(benchmark::State &state, const Sample *s)
{
    for (auto _ : state) {
        std::vector<std::uint8_t> bytes = gbkEncode(s->text);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->gbk.size()));
}

void encodeIconv(benchmark::State &state, const Sample *s)
{
    Iconv cd("GBK", "UTF-16LE");
    std::vector<char> out(2 * s->text.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(cd.convert(s->text.data(), 2 * s->text.size(), out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->gbk.size()));
}

void decodeStation(benchmark::State &state, const Sample *s)
{
    for (auto _ : state) {
        std::u16string text = gbkDecode(std::span<const std::uint8_t>(s->gbk));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->gbk.size()));
}

void decodeIconv(benchmark::State &state, const Sample *s)
{
    Iconv cd("UTF-16LE", "GBK");
    std::vector<char> out(2 * s->gbk.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(cd.convert(s->gbk.data(), s->gbk.size(), out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->gbk.size()));
}

void buildEncoderTable(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(UnicodeToGbkTable::build());
}

void buildDecoderTable(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(GbkToUnicodeTable::build());
}

// Keeps the console output and remembers each benchmark's MB/s (the median of its repetitions,
// where it has several) for the closing table.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median))
                continue;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end())
                m_megabytesPerSecond[run.run_name.str()] = rate->second.value / 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double rate(const std::string &name) const
    {
        const auto it = m_megabytesPerSecond.find(name);
        return it == m_megabytesPerSecond.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> m_megabytesPerSecond;
};

} // namespace

int main(int argc, char **argv)
{
    // The one-time builds, timed as the first user meets them.
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const UnicodeToGbkTable &encodeTable = unicodeToGbkTable();
    const auto t1 = Clock::now();
    const GbkToUnicodeTable &decodeTable = gbkToUnicodeTable();
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(&encodeTable);
    benchmark::DoNotOptimize(&decodeTable);

    checkAgreement();
    for (const Sample &s : samples()) {
        benchmark::RegisterBenchmark(("encode/" + s.name + "/station").c_str(), encodeStation, &s);
        benchmark::RegisterBenchmark(("encode/" + s.name + "/iconv").c_str(), encodeIconv, &s);
        benchmark::RegisterBenchmark(("decode/" + s.name + "/station").c_str(), decodeStation, &s);
        benchmark::RegisterBenchmark(("decode/" + s.name + "/iconv").c_str(), decodeIconv, &s);
    }
    benchmark::RegisterBenchmark("decode/tickets/station", decodeTicketsStation);
    benchmark::RegisterBenchmark("decode/tickets/iconv", decodeTicketsIconv);
    benchmark::RegisterBenchmark("build/encoderTable", buildEncoderTable)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("build/decoderTable", buildDecoderTable)
        ->Unit(benchmark::kMicrosecond);

    // Other work on the machine moves single measurements; by default each benchmark runs five
    // times and the table uses the medians. Flags given on the command line win.
    std::vector<char *> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string minTime = "--benchmark_min_time=0.2";
    std::string aggregatesOnly = "--benchmark_report_aggregates_only=true";
    const auto given = [&](const char *flag) {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
                return true;
        return false;
    };
    if (!given("--benchmark_repetitions"))
        args.insert(args.begin() + 1, repetitions.data());
    if (!given("--benchmark_min_time"))
        args.insert(args.begin() + 1, minTime.data());
    if (!given("--benchmark_report_aggregates_only"))
        args.insert(args.begin() + 1, aggregatesOnly.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto micros = [](auto d) { return std::chrono::duration<double, std::micro>(d).count(); };
    std::printf("\nFirst use in this process: encoder table %.0f us, decoder table %.0f us\n",
                micros(t1 - t0), micros(t2 - t1));
    std::printf("\n%-8s %-10s %14s %12s %7s %6s\n", "op", "text", "station MB/s", "iconv MB/s",
                "ratio", "goal");
    for (const char *op : {"encode", "decode"}) {
        const double goal = std::strcmp(op, "encode") == 0 ? 2.0 : 1.0;
        std::vector<std::pair<std::string, double>> rows;
        for (const Sample &s : samples())
            rows.emplace_back(s.name, goal);
        if (std::strcmp(op, "decode") == 0)
            rows.emplace_back("tickets", 1.2);
        for (const auto &[name, rowGoal] : rows) {
            const std::string base = std::string(op) + "/" + name + "/";
            const double station = reporter.rate(base + "station");
            const double iconvRate = reporter.rate(base + "iconv");
            if (station == 0 || iconvRate == 0)
                continue; // filtered out
            const double ratio = station / iconvRate;
            std::printf("%-8s %-10s %14.0f %12.0f %6.2fx %5.1fx %s\n", op, name.c_str(), station,
                        iconvRate, ratio, rowGoal, ratio >= rowGoal ? "met" : "NOT MET");
        }
    }
    benchmark::Shutdown();
    return 0;
}
