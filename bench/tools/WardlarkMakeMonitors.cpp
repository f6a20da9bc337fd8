// Writes a monitor list for load measurements: COUNT monitors checked every INTERVAL seconds.
// The optional words after INTERVAL, in any order:
//   MIX       a comma-separated list of tcp, http and ping from which the monitors take their
//             types in turn (tcp alone when it is left out): a custom TCP check of HOST:PORT, an
//             HTTP GET of http://HOST:PORT/index.html, or a ping of HOST;
//   DAYS      that many days of statistics for each monitor (a check every 10 minutes, with
//             failures now and then), so that the report pages have something to summarise;
//   disabled  the monitors are written disabled, which measures what the loaded list alone costs.
//
//   WardlarkMakeMonitors DATAFOLDER COUNT HOST PORT INTERVAL [MIX] [DAYS] [disabled]
#include "config/unitMonitorDisplay.h"
#include "config/unitMonitorOptions.h"
#include "config/unitWardlark.h"
#include "reports/unitStatistics.h"
#include "support/unitSystem.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace wardlark;

namespace
{

constexpr uint32_t kCheckSpacing = 600;

// The options of one monitor of type `kind` ("tcp", "http" or "ping"); false for another word.
bool MonitorOfKind(const std::string& kind, const std::string& host, const std::string& port, TWardlark& monitor)
{
    TOptionsList options;
    if (kind == "tcp")
    {
        monitor.Type = mtCustom;
        options.WriteString(mo::kHost, host);
        options.WriteString(mo::kPort, port);
    }
    else if (kind == "http")
    {
        monitor.Type = mtHTTP;
        options.WriteString(mo::kURL, "http://" + host + ":" + port + "/index.html");
        options.WriteString(mo::kRequestType, "GET");
    }
    else if (kind == "ping")
    {
        monitor.Type = mtPing;
        options.WriteString(mo::kHost, host);
    }
    else
        return false;
    monitor.SetTypeOptionList(options);
    DeriveDisplayFields(monitor);
    return true;
}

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
    std::string mix = "tcp";
    bool usage = argc < 6 || argc > 9;
    for (int i = 6; i < argc && !usage; ++i)
    {
        const std::string word = argv[i];
        if (word == "disabled")
            enabled = false;
        else if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0])) != 0)
            usage = (days = std::atoi(word.c_str())) <= 0;
        else
            mix = word;
    }
    if (usage)
    {
        std::fprintf(
            stderr,
            "usage: WardlarkMakeMonitors DATAFOLDER COUNT HOST PORT INTERVAL [tcp,http,ping] [DAYS] [disabled]\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const int count = std::atoi(argv[2]);
    std::vector<std::string> kinds;
    std::stringstream mixStream(mix);
    for (std::string kind; std::getline(mixStream, kind, ',');)
        kinds.push_back(kind);
    if (kinds.empty())
        kinds.emplace_back("tcp");
    TStatistics writer;
    if (days > 0)
        writer.SetFolder(folder + "stats/");
    TWardlarkList list(true);
    for (int i = 0; i < count; ++i)
    {
        const std::string& kind = kinds[static_cast<size_t>(i) % kinds.size()];
        auto monitor = std::make_unique<TWardlark>();
        monitor->Name = "26C0B" + std::to_string(1000000 + i);
        monitor->ID = MonitorIDOf(monitor->Name);
        monitor->DisplayName = kind + " monitor " + std::to_string(i);
        monitor->Enabled = enabled ? 1 : 0;
        monitor->Interval = std::atoi(argv[5]) * 1000;
        if (!MonitorOfKind(kind, argv[3], argv[4], *monitor))
        {
            std::fprintf(stderr, "unknown monitor kind \"%s\" (tcp, http or ping)\n", kind.c_str());
            return 2;
        }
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
