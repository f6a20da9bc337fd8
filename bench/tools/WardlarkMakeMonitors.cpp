// Writes a monitor list for load measurements: COUNT monitors checked every INTERVAL seconds.
// The monitors take their types in turn from MIX (a comma-separated list of tcp, http and ping;
// tcp alone when it is left out): a custom TCP check of HOST:PORT, an HTTP GET of
// http://HOST:PORT/index.html, or a ping of HOST.
//
//   WardlarkMakeMonitors DATAFOLDER COUNT HOST PORT INTERVAL [MIX]
#include "config/unitMonitorDisplay.h"
#include "config/unitMonitorOptions.h"
#include "config/unitWardlark.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace wardlark;

namespace
{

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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7)
    {
        std::fprintf(stderr, "usage: WardlarkMakeMonitors DATAFOLDER COUNT HOST PORT INTERVAL [tcp,http,ping]\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const int count = std::atoi(argv[2]);
    std::vector<std::string> kinds;
    std::stringstream mix(argc == 7 ? argv[6] : "tcp");
    for (std::string kind; std::getline(mix, kind, ',');)
        kinds.push_back(kind);
    if (kinds.empty())
        kinds.emplace_back("tcp");
    TWardlarkList list(true);
    for (int i = 0; i < count; ++i)
    {
        const std::string& kind = kinds[static_cast<size_t>(i) % kinds.size()];
        auto monitor = std::make_unique<TWardlark>();
        monitor->Name = "26C0B" + std::to_string(1000000 + i);
        monitor->ID = MonitorIDOf(monitor->Name);
        monitor->DisplayName = kind + " monitor " + std::to_string(i);
        monitor->Interval = std::atoi(argv[5]) * 1000;
        if (!MonitorOfKind(kind, argv[3], argv[4], *monitor))
        {
            std::fprintf(stderr, "unknown monitor kind \"%s\" (tcp, http or ping)\n", kind.c_str());
            return 2;
        }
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
    std::printf("%d monitors written to %swardlarks.dat\n", count, folder.c_str());
    return 0;
}
