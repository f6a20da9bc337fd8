// The live index page through the program's own request handler: a project of 1,000 monitors
// with 7 days of statistics each (a check every 10 minutes), the route "/" as a browser asks
// for it. The first request reads every statistics file; the benchmark measures the later ones,
// which find the summaries kept (as a page reloaded in a browser does). Times are CPU times of
// the calling thread, which builds the whole page (the main-thread copy runs on it too).
#include "config/unitMonitorOptions.h"
#include "config/unitWardlark.h"
#include "project/unitProject.h"
#include "reports/unitStatistics.h"
#include "server/unitHTTPRequest.h"
#include "support/unitMainThread.h"
#include "support/unitSystem.h"
#include "web/unitWebPages.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

namespace wardlark
{
namespace
{

constexpr uint32_t kCheckSpacing = 600;
constexpr int kDays = 7;

// The monitor list and the statistics files, written before the project loads them.
void MakeData(const std::string& folder, int count)
{
    TWardlarkList list(true);
    TStatistics writer;
    writer.SetFolder(folder + "stats/");
    std::filesystem::create_directories(folder + "stats");
    const uint32_t now = LocalUnixNow();
    const uint32_t start = now - uint32_t{kDays} * 86400u;
    for (int i = 0; i < count; ++i)
    {
        auto monitor = std::make_unique<TWardlark>();
        monitor->Name = "26C0B" + std::to_string(1000000 + i);
        monitor->ID = MonitorIDOf(monitor->Name);
        monitor->DisplayName = "Server " + std::to_string(i) + " web shop";
        monitor->Type = mtCustom;
        monitor->DisplayHost = "127.0.0.1";
        monitor->DisplayPort = 9;
        TOptionsList options;
        options.WriteString(mo::kHost, "127.0.0.1");
        options.WriteString(mo::kPort, "9");
        monitor->TypeOptions[mtCustom] = options.Text();
        const auto step = static_cast<uint32_t>(i);
        writer.AddEvent(monitor->Name, seStarted, start, 0);
        for (uint32_t t = start + step % kCheckSpacing, n = 0; t < now; t += kCheckSpacing, ++n)
        {
            const bool failed = (n + step) % 97 < 3;
            writer.AddEvent(monitor->Name, failed ? seFailed : seOK, t, failed ? 0 : 20 + (n * 31 + step) % 400);
        }
        list.Add(std::move(monitor));
    }
    list.SaveToFile(folder + "wardlarks.dat", 1, 0);
}

struct TIndexProject
{
    explicit TIndexProject(int count)
    {
        folder = (std::filesystem::temp_directory_path() / "wardlark-indexbench-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder += "/";
        MakeData(folder, count);
        project = std::make_unique<TProject>(loop, folder, globals, WARDLARK_SOURCE_RESOURCES);
        project->LoadMonitors();
        for (int i = 0; i < project->Monitors().Count(); ++i)
        {
            TWardlark& monitor = *project->Monitors().Monitor(i);
            monitor.Interval = 86400000;
            monitor.Status = i % 50 == 0 ? msFailure : msOK;
            monitor.ResponseTime = 20 + i % 300;
            monitor.LastCheckTick = TickCount();
        }
        pages = std::make_unique<TWebPages>(loop, project->ReportsSource(), WARDLARK_SOURCE_RESOURCES, folder);
    }
    ~TIndexProject()
    {
        pages.reset();
        project.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // One request of the route `url`; the size of the answer's body.
    int64_t Serve(const std::string& url)
    {
        info.Reset();
        info.Method = "GET";
        info.URL = url;
        pages->HandleWebRequest(info);
        if (info.StatusCode != 200)
            throw std::runtime_error("status " + std::to_string(info.StatusCode));
        return info.ResponseBody().Size();
    }

    std::string folder;
    TOptionsList globals;
    THeadlessLoop loop;
    std::unique_ptr<TProject> project;
    std::unique_ptr<TWebPages> pages;
    THTTPBackendInfo info;
};

void BM_WebIndexPage(benchmark::State& state)
{
    TIndexProject fixture(static_cast<int>(state.range(0)));
    int64_t bytes = fixture.Serve("/"); // reads the statistics files once
    for (auto _ : state)
        bytes = fixture.Serve("/");
    state.counters["page_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_WebIndexPage)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace wardlark
