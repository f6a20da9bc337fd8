// The live index page through the program's own request handler: a project of 1,000 monitors
// with 7 days of statistics each (a check every 10 minutes), the route "/" as a browser asks
// for it. The first request reads every statistics file; the benchmark measures the later ones,
// which find the summaries kept (as a page reloaded in a browser does). Times are CPU times of
// the calling thread, which builds the whole page (the main-thread copy runs on it too).
#include "benchWebData.h"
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

constexpr int kDays = 7;

struct TIndexProject
{
    explicit TIndexProject(int count)
    {
        folder = (std::filesystem::temp_directory_path() / "wardlark-indexbench-XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder += "/";
        MakeWebBenchData(folder, count, kDays);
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
