// Benchmarks of the monitor import: parsing a large host list, and adding the result to a
// project (one save for the whole import).
#include "project/unitMonitorCommands.h"
#include "project/unitProject.h"
#include "text/unitMonitorImport.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

using namespace wardlark;

namespace
{

// `count` lines of "name;host;port" as a CSV export holds them.
std::string MakeCsv(int count)
{
    // Even rows get port 21 and odd rows 990, each ending in CRLF; for example i = 3 gives "Server
    // 3;ftp3.example.net;990\r\n".
    std::string csv;
    for (int i = 0; i < count; ++i)
        csv += "Server " + std::to_string(i) + ";ftp" + std::to_string(i) + ".example.net;" +
               std::to_string(i % 2 == 0 ? 21 : 990) + "\r\n";
    return csv;
}

constexpr const char* kTemplate = "{{Name}};{{FTP Host}};{{FTP Port}}\n";

void BM_ParseMonitorImport(benchmark::State& state)
{
    const std::string csv = MakeCsv(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        TImportResult result = ParseMonitorImport(csv, kTemplate);
        // The parsed count must equal the line count, so Arg(1000) expects 1000 monitors; any
        // shortfall marks the run as failed.
        if (result.Monitors.size() != static_cast<size_t>(state.range(0)))
            state.SkipWithError("not every line became a monitor");
        benchmark::DoNotOptimize(result);
    }
    // Items are iterations times lines, so 5 iterations at 1000 report 5000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ParseMonitorImport)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_AddImportedMonitors(benchmark::State& state)
{
    // The CSV is parsed once, outside the loop, so only adding is measured.
    const TImportResult parsed = ParseMonitorImport(MakeCsv(static_cast<int>(state.range(0))), kTemplate);
    for (auto _ : state)
    {
        state.PauseTiming();
        // mkdtemp replaces the XXXXXX in place, so each iteration gets a new empty folder and
        // project.
        std::string pattern = "/tmp/wardlark-importbench-XXXXXX";
        const std::string folder = std::string(mkdtemp(pattern.data())) + "/";
        {
            THeadlessLoop loop;
            TOptionsList globals;
            TProject project(loop, folder, globals);
            // Only AddImportedMonitors is timed; building the project, checking the count and
            // deleting the folder are excluded.
            state.ResumeTiming();
            const std::vector<TWardlark*> added = AddImportedMonitors(project, parsed.Monitors);
            state.PauseTiming();
            if (added.size() != parsed.Monitors.size())
                state.SkipWithError("not every monitor was added");
        }
        // The inner scope has already closed, so the project is destroyed before its folder is
        // deleted.
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AddImportedMonitors)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
