// The cost of "/metrics" for a large monitor list, through the project's real web server and
// route:
//
//   WardlarkMetricsBench [COUNT [REQUESTS]]          defaults: 10000 monitors, 20 requests
//
// Makes a temporary data folder with COUNT monitors, lets every monitor finish one check (of a
// type this build does not check, so that it ends at once and fills the counters), then gives
// the monitors real types, names and hosts and asks for /metrics REQUESTS times over one
// keep-alive connection from a thread of its own while the main loop runs. Prints, per request
// (median and maximum): the wall time, the CPU time of the whole process minus the client's own
// thread (the server's work: the snapshot on the main thread and the rendering on the
// connection thread), the CPU time of the main thread alone, and the size of the answer; then
// the CPU time of the snapshot and of the rendering, each measured on its own.
#include "config/unitGlobalSettings.h"
#include "config/unitWardlark.h"
#include "project/unitProject.h"
#include "support/unitMainThread.h"
#include "support/unitSystem.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace wardlark;

namespace
{

double ProcessCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double ClockMs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void WriteMonitors(const std::string& path, int count)
{
    TWardlarkList list(true);
    for (int i = 0; i < count; ++i)
    {
        auto monitor = std::make_unique<TWardlark>();
        monitor->Name = "26C0B" + std::to_string(1000000 + i);
        monitor->ID = MonitorIDOf(monitor->Name);
        monitor->DisplayName = "Server " + std::to_string(i) + " web shop";
        monitor->Type = 42; // ends at once: this build checks no such type
        monitor->Interval = 86400000;
        list.Add(std::move(monitor));
    }
    list.SaveToFile(path, 1, 0);
}

// One GET over `fd`; the size of the body, or -1 on failure.
long Fetch(int fd, const std::string& request)
{
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return -1;
    std::string head;
    char buffer[65536];
    size_t headEnd = std::string::npos;
    while ((headEnd = head.find("\r\n\r\n")) == std::string::npos)
    {
        const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0)
            return -1;
        head.append(buffer, static_cast<size_t>(got));
    }
    const size_t field = head.find("Content-Length: ");
    if (field == std::string::npos || head.compare(0, 12, "HTTP/1.1 200") != 0)
        return -1;
    const long length = std::atol(head.c_str() + field + 16);
    long have = static_cast<long>(head.size() - headEnd - 4);
    while (have < length)
    {
        const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0)
            return -1;
        have += got;
    }
    return length;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int requests = argc > 2 ? std::atoi(argv[2]) : 20;
    if (count < 0 || requests < 1)
    {
        std::fprintf(stderr, "usage: WardlarkMetricsBench [COUNT [REQUESTS]]\n");
        return 2;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "wardlark-metricsbench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr)
    {
        std::perror("mkdtemp");
        return 1;
    }
    folder += "/";
    int result = 0;
    {
        WriteMonitors(folder + "wardlarks.dat", count);
        THeadlessLoop loop;
        TOptionsList globals;
        globals.WriteBool(gs::kWebServer, true);
        globals.WriteString(gs::kWebServerPort, "0");
        TProject project(loop, folder, globals, "", "127.0.0.1");
        project.LoadMonitors();
        project.SchedulerTick();
        loop.RunUntil(
            [&]
            {
                for (int i = 0; i < project.Monitors().Count(); ++i)
                    if (project.Monitors().Monitor(i)->InProgress != 0)
                        return false;
                return true;
            },
            600000);
        static const int kTypes[] = {mtPing, mtHTTP, mtCustom, mtSMTP, mtConsole};
        for (int i = 0; i < project.Monitors().Count(); ++i)
        {
            TWardlark& monitor = *project.Monitors().Monitor(i);
            monitor.Type = kTypes[i % 5];
            monitor.DisplayHost = "host-" + std::to_string(i) + ".example.org";
            monitor.Status = i % 50 == 0 ? msFailure : msOK;
            monitor.ResponseTime = 20 + i % 300;
        }
        // The two halves on their own: the snapshot (main thread) and the rendering.
        std::vector<double> snapshotCpu, renderCpu;
        std::string text;
        for (int i = 0; i < requests; ++i)
        {
            TMetricsSnapshot snapshot;
            const double start = ClockMs(CLOCK_THREAD_CPUTIME_ID);
            project.TakeMetricsSnapshot(snapshot);
            const double taken = ClockMs(CLOCK_THREAD_CPUTIME_ID);
            snapshot.JoinCounters();
            RenderMetrics(snapshot, text);
            renderCpu.push_back(ClockMs(CLOCK_THREAD_CPUTIME_ID) - taken);
            snapshotCpu.push_back(taken - start);
        }
        const int port = project.WebServerListeningPort();
        const pthread_t mainThread = pthread_self();
        clockid_t mainClock{};
        pthread_getcpuclockid(mainThread, &mainClock);
        std::vector<double> wall, serverCpu, mainCpu;
        long bytes = 0;
        bool done = false;
        std::thread client(
            [&]
            {
                const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(static_cast<uint16_t>(port));
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
                    for (int i = 0; i < requests; ++i)
                    {
                        const double wallStart = ClockMs(CLOCK_MONOTONIC);
                        const double processStart = ProcessCpuMs();
                        const double ownStart = ClockMs(CLOCK_THREAD_CPUTIME_ID);
                        const double mainStart = ClockMs(mainClock);
                        bytes = Fetch(fd, request);
                        if (bytes < 0)
                            break;
                        mainCpu.push_back(ClockMs(mainClock) - mainStart);
                        const double own = ClockMs(CLOCK_THREAD_CPUTIME_ID) - ownStart;
                        serverCpu.push_back(ProcessCpuMs() - processStart - own);
                        wall.push_back(ClockMs(CLOCK_MONOTONIC) - wallStart);
                    }
                close(fd);
                loop.Queue([&done] { done = true; });
            });
        loop.RunUntil([&] { return done; }, 600000);
        client.join();
        if (static_cast<int>(wall.size()) != requests)
        {
            std::fprintf(stderr, "a request failed\n");
            result = 1;
        }
        else
        {
            std::printf("/metrics for %d monitors, %d requests: %ld bytes\n", count, requests, bytes);
            std::printf("  wall time           median %7.2f ms  max %7.2f ms\n", Median(wall),
                        *std::max_element(wall.begin(), wall.end()));
            std::printf("  server CPU time     median %7.2f ms  max %7.2f ms\n", Median(serverCpu),
                        *std::max_element(serverCpu.begin(), serverCpu.end()));
            std::printf("  main thread CPU     median %7.2f ms  max %7.2f ms\n", Median(mainCpu),
                        *std::max_element(mainCpu.begin(), mainCpu.end()));
            std::printf("  alone: snapshot     median %7.2f ms, join and rendering median %7.2f ms (%zu bytes)\n",
                        Median(snapshotCpu), Median(renderCpu), text.size());
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}
