// Serves the live report pages of a project with many monitors through the project's own web
// server and request handler, for measuring the index page (which summarises every monitor's
// statistics file) under load:
//
//   WardlarkWebBench [COUNT [PORT [DAYS]]]          defaults: 1000 monitors, any free port, 7 days
//   wrk -t2 -c4 -d10s --latency http://127.0.0.1:PORT/
//
// Makes a temporary data folder with COUNT monitors (custom TCP checks, enabled, not due during
// the run) and DAYS days of statistics for each (a check every 10 minutes, with failures now
// and then), starts the project with its web server, prints "listening on port N" and serves
// until SIGINT or SIGTERM; then prints the time the set-up took and removes the folder.
// bench/tools/serve_vs_nginx.sh runs it beside the static file comparison.
#include "../benchWebData.h"
#include "config/unitGlobalSettings.h"
#include "config/unitMonitorOptions.h"
#include "config/unitWardlark.h"
#include "project/unitProject.h"
#include "reports/unitStatistics.h"
#include "support/unitMainThread.h"
#include "support/unitSystem.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

using namespace wardlark;

namespace
{

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int port = argc > 2 ? std::atoi(argv[2]) : 0;
    const int days = argc > 3 ? std::atoi(argv[3]) : 7;
    if (count < 0 || port < 0 || days < 1)
    {
        std::fprintf(stderr, "usage: WardlarkWebBench [COUNT [PORT [DAYS]]]\n");
        return 2;
    }
    // The signals are taken by a thread of their own; every other thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::string folder = (std::filesystem::temp_directory_path() / "wardlark-webbench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr)
    {
        std::perror("mkdtemp");
        return 1;
    }
    folder += "/";
    int result = 0;
    try
    {
        const auto setupStart = std::chrono::steady_clock::now();
        MakeWebBenchData(folder, count, days);
        THeadlessLoop loop;
        TOptionsList globals;
        globals.WriteBool(gs::kWebServer, true);
        globals.WriteString(gs::kWebServerPort, std::to_string(port));
        TProject project(loop, folder, globals, WARDLARK_SOURCE_RESOURCES);
        project.LoadMonitors();
        // Checked a moment ago and due only in a day: no check runs during the measurement.
        for (int i = 0; i < project.Monitors().Count(); ++i)
        {
            TWardlark& monitor = *project.Monitors().Monitor(i);
            monitor.Interval = 86400000;
            monitor.Status = i % 50 == 0 ? msFailure : msOK;
            monitor.ResponseTime = 20 + i % 300;
            monitor.LastCheckTick = TickCount();
        }
        if (project.WebServerListeningPort() == 0)
        {
            std::fprintf(stderr, "the web server did not start\n");
            result = 1;
        }
        else
        {
            const double setup = std::chrono::duration<double>(std::chrono::steady_clock::now() - setupStart).count();
            std::printf("listening on port %d, %d monitors with %d days of statistics (set-up %.1f s)\n",
                        project.WebServerListeningPort(), count, days, setup);
            std::fflush(stdout);
            std::thread waiter(
                [&loop, &signals]
                {
                    int received = 0;
                    sigwait(&signals, &received);
                    loop.Queue([&loop] { loop.Quit(); });
                });
            loop.Run();
            waiter.join();
        }
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "%s\n", error.what());
        result = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
