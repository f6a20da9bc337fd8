// Writes a monitor list for load measurements: COUNT custom TCP monitors on HOST:PORT that are
// checked every INTERVAL seconds. With DAYS, that many days of statistics for each (a check
// every 10 minutes, with failures now and then), so that the report pages have something to
// summarise; with "disabled", the monitors are written disabled, which measures what the
// loaded list alone costs.
//
//   WardlarkMakeMonitors DATAFOLDER COUNT HOST PORT INTERVAL [DAYS] [disabled]
#include "config/unitMonitorOptions.h"
#include "config/unitWardlark.h"
#include "reports/unitStatistics.h"
#include "support/unitSystem.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace wardlark;

namespace
{

constexpr uint32_t kCheckSpacing = 600;

void WriteStatistics(TStatistics& writer, const std::string& uin, uint32_t step, int days)
{
    const uint32_t now = LocalUnixNow();
    const uint32_t start = now - static_cast<uint32_t>(days) * 86400u;
    writer.AddEvent(uin, seStarted, start, 0);
    for (uint32_t t = start + step % kCheckSpacing, n = 0; t < now; t += kCheckSpacing, ++n)
    {
        const bool failed = (n + step) % 97 < 3;
        writer.AddEvent(uin, failed ? seFailed : seOK, t, failed ? 0 : 20 + (n * 31 + step) % 400);
    }
}

} // namespace

int main(int argc, char** argv)
{
    bool enabled = true;
    int days = 0;
    bool usage = argc < 6 || argc > 8;
    for (int i = 6; i < argc && !usage; ++i)
    {
        if (std::string(argv[i]) == "disabled")
            enabled = false;
        else if ((days = std::atoi(argv[i])) <= 0)
            usage = true;
    }
    if (usage)
    {
        std::fprintf(stderr, "usage: WardlarkMakeMonitors DATAFOLDER COUNT HOST PORT INTERVAL [DAYS] [disabled]\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const int count = std::atoi(argv[2]);
    TStatistics writer;
    if (days > 0)
        writer.SetFolder(folder + "stats/");
    TWardlarkList list(true);
    for (int i = 0; i < count; ++i)
    {
        auto monitor = std::make_unique<TWardlark>();
        monitor->Name = "26C0B" + std::to_string(1000000 + i);
        monitor->ID = MonitorIDOf(monitor->Name);
        monitor->DisplayName = "TCP monitor " + std::to_string(i);
        monitor->Type = mtCustom;
        monitor->Enabled = enabled ? 1 : 0;
        monitor->Interval = std::atoi(argv[5]) * 1000;
        TOptionsList options;
        options.WriteString(mo::kHost, argv[3]);
        options.WriteString(mo::kPort, argv[4]);
        monitor->TypeOptions[mtCustom] = options.Text();
        if (days > 0)
            WriteStatistics(writer, monitor->Name, static_cast<uint32_t>(i), days);
        list.Add(std::move(monitor));
    }
    try
    {
        list.SaveToFile(folder + "wardlarks.dat", 1, 0);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("%d monitors written to %swardlarks.dat%s\n", count, folder.c_str(),
                days > 0 ? (", with " + std::to_string(days) + " days of statistics").c_str() : "");
    return 0;
}
