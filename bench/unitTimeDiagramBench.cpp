// The report chart of one monitor with a year of one-minute statistics (525,600 records):
// drawing a year and a week of it, PNG encoding, and DrawMonitorChartPNG as reports and the web
// server call it. The year is written once per run into a temporary folder under /tmp (about
// 5 MB) and removed at the end.
//
// Run it from a Release or RelWithDebInfo build, on a quiet machine:
//
//   cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARDLARK_BENCHMARKS=ON
//   cmake --build build --target WardlarkBench
//   build/bench/WardlarkBench --benchmark_filter='TimeDiagram|DrawMonitorChartPNG'
//
// Items of the drawing benchmarks are the blocks drawn per second.
#include "reports/unitStatistics.h"
#include "reports/unitTimeDiagram.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <stdlib.h>
#include <string>

namespace
{

using namespace wardlark;

constexpr uint32_t kYearStart = 1704067200; // 2024-01-01 00:00, a Monday
constexpr int32_t kYearRecords = 525600;    // one check a minute for 365 days
constexpr uint32_t kWeek = 7 * 86400;

// One monitor's year of one-minute checks written through TStatistics, as the program writes
// them: response times that follow the working day with random spread and spikes, outages of
// minutes to hours, spells of Internet trouble, a weekly maintenance hour, a morning of
// configuration errors and a few program restarts.
class TYearStatistics
{
public:
    TYearStatistics()
    {
        char pattern[] = "/tmp/wardlark-diagram-bench-XXXXXX";
        folder_ = mkdtemp(pattern) != nullptr ? std::string(pattern) + "/" : "";
        TStatistics writer;
        writer.SetFolder(folder_);
        std::mt19937 random(20240101);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        int outage = 0;
        int outageKind = seFailed;
        int stopped = 0;
        int32_t written = 0;
        for (uint32_t minute = 0; written < kYearRecords; ++minute)
        {
            const uint32_t time = kYearStart + minute * 60;
            const uint32_t day = minute / 1440;
            const uint32_t minuteOfDay = minute % 1440;
            int kind = seOK;
            double response = 0;
            if (stopped > 0)
            {
                if (--stopped == 0)
                    kind = seStarted;
                else
                    continue;
            }
            else if (day % 61 == 30 && minuteOfDay == 240)
            {
                kind = seStopped;
                stopped = 20;
            }
            else if (day % 7 == 6 && minuteOfDay >= 120 && minuteOfDay < 180)
                kind = seMaintenance;
            else if (day == 200 && minuteOfDay >= 600 && minuteOfDay < 900)
                kind = seConfigError;
            else if (outage > 0)
            {
                --outage;
                kind = outageKind;
                response = kind == seFailed ? 10000 : 0;
            }
            else if (unit(random) < 1.0 / 3000)
            {
                outage = 5 + static_cast<int>(unit(random) * 115);
                outageKind = seFailed;
                kind = seFailed;
                response = 10000;
            }
            else if (unit(random) < 1.0 / 9000)
            {
                outage = 3 + static_cast<int>(unit(random) * 17);
                outageKind = seInetFailure;
                kind = seInetFailure;
            }
            else
            {
                const double hour = minuteOfDay / 60.0;
                const double busy = day % 7 < 5 ? std::exp(-std::pow((hour - 14.0) / 3.5, 2.0)) : 0.2;
                response = 85.0 + 90.0 * busy + 35.0 * unit(random) * unit(random);
                if (unit(random) < 0.006)
                    response *= 3.0 + 6.0 * unit(random);
            }
            writer.AddEvent("year", kind, time, std::llround(response));
            ++written;
            if (written == 1)
                firstTime_ = time;
            lastTime_ = time;
        }
    }
    ~TYearStatistics()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::string& Folder() const { return folder_; }
    uint32_t FirstTime() const { return firstTime_; }
    uint32_t LastTime() const { return lastTime_; }

private:
    std::string folder_;
    uint32_t firstTime_ = 0;
    uint32_t lastTime_ = 0;
};

TYearStatistics& Year()
{
    static TYearStatistics year;
    return year;
}

// Drawing the report-sized chart of a period of the year file (already loaded): the bounds,
// the grid and every block the period holds. Items are the blocks drawn.
void DrawPeriod(benchmark::State& state, uint32_t from, uint32_t to)
{
    TStatistics reader;
    reader.SetFolder(Year().Folder());
    reader.SelectMonitor("year");
    reader.Summarize(from, to);
    TTimeDiagram diagram;
    ConnectStatistics(diagram, reader);
    for (auto _ : state)
    {
        diagram.Draw();
        benchmark::DoNotOptimize(diagram.Pixels());
    }
    state.SetItemsProcessed(state.iterations() * (reader.FindIndex(to, false) - reader.FindIndex(from, true)));
}

void BM_TimeDiagramDrawYear(benchmark::State& state)
{
    DrawPeriod(state, Year().FirstTime(), Year().LastTime() + 60);
}
BENCHMARK(BM_TimeDiagramDrawYear)->Unit(benchmark::kMillisecond);

void BM_TimeDiagramDrawWeek(benchmark::State& state)
{
    DrawPeriod(state, Year().LastTime() + 60 - kWeek, Year().LastTime() + 60);
}
BENCHMARK(BM_TimeDiagramDrawWeek)->Unit(benchmark::kMillisecond);

// Encoding the drawn year chart as PNG. Bytes are the PNG's size.
void BM_TimeDiagramEncodePNG(benchmark::State& state)
{
    TStatistics reader;
    reader.SetFolder(Year().Folder());
    reader.SelectMonitor("year");
    reader.Summarize(Year().FirstTime(), Year().LastTime() + 60);
    TTimeDiagram diagram;
    ConnectStatistics(diagram, reader);
    diagram.Draw();
    size_t bytes = 0;
    for (auto _ : state)
    {
        const std::string png = diagram.EncodePNG();
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
    state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TimeDiagramEncodePNG)->Unit(benchmark::kMillisecond);

// What a report or a web request pays for one year chart once the reader holds the file:
// drawing and encoding.
void BM_DrawMonitorChartPNGYear(benchmark::State& state)
{
    TStatistics reader;
    reader.SetFolder(Year().Folder());
    reader.SelectMonitor("year");
    for (auto _ : state)
    {
        const std::string png = DrawMonitorChartPNG(reader, "year", Year().FirstTime(), Year().LastTime() + 60);
        benchmark::DoNotOptimize(png.data());
    }
}
BENCHMARK(BM_DrawMonitorChartPNGYear)->Unit(benchmark::kMillisecond);

} // namespace
