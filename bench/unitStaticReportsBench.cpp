// Static report pages for many monitors with a year of one-minute statistics each: one whole
// generation by the reports thread (index, style sheet, one page and one chart per monitor,
// icons), its wall time and the process's peak memory.
//
// The statistics files are written once into /tmp/wardlark-reports-bench-<monitors>/ and kept
// for later runs while their year still ends within the last 12 hours. 1,000 monitors need
// 5.3 GB of disk; WARDLARK_BENCH_REPORT_MONITORS chooses another count (for example 100).
//
// Run it from a Release or RelWithDebInfo build, on a quiet machine, one process per count
// (the peak memory is the process's):
//
//   cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARDLARK_BENCHMARKS=ON
//   cmake --build build --target WardlarkBench
//   build/bench/WardlarkBench --benchmark_filter=BM_StaticPagesYearOfMinutes
//   WARDLARK_BENCH_REPORT_MONITORS=100 build/bench/WardlarkBench --benchmark_filter=BM_StaticPages
//   rm -r /tmp/wardlark-reports-bench-*   # the statistics, when done
//
// The first run of a count spends a few minutes writing the statistics before the timing
// starts. generation_s is the wall time from the thread's first copy of the project's lists to
// the end of the generation; peak_rss_MiB the process's peak resident memory, which should not
// grow with the number of monitors (compare two counts).
#include "config/unitFailure.h"
#include "config/unitWardlark.h"
#include "reports/unitStaticReportsThread.h"
#include "reports/unitStatistics.h"
#include "reports/unitTimeDiagram.h"
#include "support/unitMainThread.h"
#include "support/unitStreams.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace wardlark;

namespace
{

constexpr int32_t kYearRecords = 525600; // one check a minute for 365 days

int MonitorCount()
{
    const char* text = std::getenv("WARDLARK_BENCH_REPORT_MONITORS");
    const int count = text != nullptr ? std::atoi(text) : 1000;
    return count > 0 ? count : 1000;
}

std::string Uin(int i)
{
    return "26C0B" + std::to_string(100000 + i);
}

// One year of one-minute results ending now: mostly OK with varying responses, a failure
// every 97th check, an Internet failure every 1009th and a stop every 10000th.
void WriteYear(const std::string& path, uint32_t end, int seed)
{
    std::string bytes(static_cast<size_t>(kYearRecords) * kStatRecordSize, '\0');
    const uint32_t start = end - static_cast<uint32_t>(kYearRecords) * 60;
    for (int32_t i = 0; i < kYearRecords; ++i)
    {
        const uint32_t time = start + static_cast<uint32_t>(i) * 60;
        const uint32_t response = 20 + static_cast<uint32_t>((i * 7 + seed * 13) % 300);
        const uint8_t kind = i % 10000 == 9999 ? 1 : (i + seed) % 97 == 0 ? 6 : (i + seed) % 1009 == 0 ? 7 : 4;
        char* p = bytes.data() + static_cast<size_t>(i) * kStatRecordSize;
        for (int b = 0; b < 4; ++b)
        {
            p[b] = static_cast<char>(time >> (8 * b));
            p[4 + b] = static_cast<char>(response >> (8 * b));
        }
        p[8] = static_cast<char>(kind);
        p[9] = static_cast<char>(time + response + kind);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The data folder of the benchmark, its statistics written when missing or stale.
std::string DataFolder(int monitors)
{
    const std::string folder = "/tmp/wardlark-reports-bench-" + std::to_string(monitors) + "/";
    const std::string marker = folder + "year-end";
    const uint32_t now = LocalUnixNow();
    uint32_t end = 0;
    if (std::ifstream in(marker); in >> end && end <= now && now - end < 12 * 3600)
        return folder;
    std::filesystem::remove_all(folder);
    ForceDirectories(folder + "stats/");
    for (int i = 0; i < monitors; ++i)
        WriteYear(folder + "stats/" + LowerCase(Uin(i)) + ".sta", now, i);
    std::ofstream(marker) << now;
    return folder;
}

long PeakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class TBenchSource : public IReportsDataSource
{
public:
    explicit TBenchSource(int monitors)
    {
        for (int i = 0; i < monitors; ++i)
        {
            auto monitor = std::make_unique<TWardlark>();
            monitor->Name = Uin(i);
            monitor->DisplayName = "Monitor " + std::to_string(i);
            monitor->Type = i % kMonitorTypeCount;
            monitor->Status = i % 17 == 0 ? msFailure : msOK;
            monitor->DisplayHost = "host" + std::to_string(i) + ".example.com";
            monitor->LastCheckLog = "0|0|10:00:00|Connecting\r\n0|0|10:00:01|Operation complete.";
            monitors_.Add(std::move(monitor));
        }
        for (int i = 0; i < 200; ++i)
        {
            auto failure = std::make_unique<TFailure>();
            failure->Status = msFailure;
            failure->MonitorUIN = Uin(i);
            failure->MonitorName = "Monitor " + std::to_string(i);
            failure->Reason = "Connection refused";
            failures_.Add(std::move(failure));
        }
    }

    void CopyReports(TReportList& target) override { target.Clear(); }
    void CopyFailures(TFailureList& target) override
    {
        started = std::chrono::steady_clock::now();
        Copy(failures_, target);
    }
    void CopyMonitors(TWardlarkList& target) override { Copy(monitors_, target); }
    void GetGlobalOptions(TOptionsList& target) override { target.Clear(); }
    void ReportDone(const std::string&, const std::string&) override {}
    std::string DrawChart(TStatistics& reader) override
    {
        return DrawMonitorChartPNG(reader, reader.CurrentUIN(), 0, 0);
    }

    std::chrono::steady_clock::time_point started;

private:
    static void Copy(TNamedObjectList& source, TNamedObjectList& target)
    {
        TMemoryStream stream;
        source.SaveToStream(stream);
        stream.SetPosition(0);
        target.Clear();
        target.LoadFromStream(stream);
    }
    TWardlarkList monitors_;
    TFailureList failures_;
};

void BM_StaticPagesYearOfMinutes(benchmark::State& state)
{
    const int monitors = MonitorCount();
    const std::string data = DataFolder(monitors);
    const std::string site = data + "site/";
    const std::string shared = std::string(WARDLARK_SOURCE_RESOURCES);
    const long rssBefore = PeakRssKiB();
    double seconds = 0;
    for (auto _ : state)
    {
        std::filesystem::remove_all(site);
        THeadlessLoop loop;
        TBenchSource source(monitors);
        TStaticReportsThread thread(loop, source, shared, data);
        thread.EnableStaticPages(site, 3600);
        if (!loop.RunUntil([&] { return thread.StaticGenerations() >= 1; }, 3600 * 1000))
            state.SkipWithError("no generation within an hour");
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - source.started).count();
        state.SetIterationTime(seconds);
    }
    state.counters["monitors"] = monitors;
    state.counters["generation_s"] = seconds;
    state.counters["ms_per_monitor"] = seconds * 1000 / monitors;
    state.counters["peak_rss_MiB"] = static_cast<double>(PeakRssKiB()) / 1024;
    state.counters["rss_before_MiB"] = static_cast<double>(rssBefore) / 1024;
    state.counters["stats_GB"] = static_cast<double>(monitors) * kYearRecords * kStatRecordSize / 1e9;
}
BENCHMARK(BM_StaticPagesYearOfMinutes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
