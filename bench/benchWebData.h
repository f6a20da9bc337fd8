#pragma once
// The data the web benchmarks serve: COUNT custom monitors in the monitor list of `folder` and
// DAYS of their statistics (a check every ten minutes, a few failures), as a project loads them.

#include "config/unitMonitorOptions.h"
#include "config/unitWardlark.h"
#include "reports/unitStatistics.h"
#include "support/unitSystem.h"

#include <filesystem>
#include <memory>
#include <string>

namespace wardlark
{

constexpr uint32_t kWebBenchCheckSpacing = 600;

// The monitor list file and the statistics files, written before the project starts.
inline void MakeWebBenchData(const std::string& folder, int count, int days)
{
    TWardlarkList list(true);
    TStatistics writer;
    writer.SetFolder(folder + "stats/");
    std::filesystem::create_directories(folder + "stats");
    const uint32_t now = LocalUnixNow();
    const uint32_t start = now - static_cast<uint32_t>(days) * 86400u;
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
        for (uint32_t t = start + step % kWebBenchCheckSpacing, n = 0; t < now; t += kWebBenchCheckSpacing, ++n)
        {
            const bool failed = (n + step) % 97 < 3;
            writer.AddEvent(monitor->Name, failed ? seFailed : seOK, t, failed ? 0 : 20 + (n * 31 + step) % 400);
        }
        list.Add(std::move(monitor));
    }
    list.SaveToFile(folder + "wardlarks.dat", 1, 0);
}

} // namespace wardlark
