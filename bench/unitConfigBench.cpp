// Benchmarks of the configuration model: the monitor list file and option lookups.
#include "config/unitMonitorOptions.h"
#include "config/unitOptionsList.h"
#include "config/unitWardlark.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace wardlark;

namespace
{

constexpr int kMonitors = 10000;

void FillMonitors(TWardlarkList& list)
{
    for (int i = 0; i < kMonitors; ++i)
    {
        // Each name is unique because the number starts at 10000 + i, and the ID is derived from
        // that name by MonitorIDOf.
        auto monitor = std::make_unique<TWardlark>();
        monitor->Name = "26C0B" + std::to_string(10000 + i);
        monitor->ID = MonitorIDOf(monitor->Name);
        monitor->Type = mtHTTP;
        monitor->DisplayName = "Web server " + std::to_string(i);
        monitor->Description = "Front page of shop number " + std::to_string(i);
        monitor->DisplayAddress = "https://shop" + std::to_string(i) + ".example.org/index.html";
        monitor->LastCheckLog = "0|0|12:00:00|Connecting\r\n0|0|12:00:01|HTTP/1.1 200 OK";
        TOptionsList options;
        options.WriteString(mo::kURL, monitor->DisplayAddress);
        options.WriteBool(mo::kCheckInet, true);
        options.WriteString(mo::kContentFilter, "\"Welcome\" and not \"Error\"");
        // The HTTP options are stored as the options list's text in the slot for this monitor's
        // type.
        monitor->TypeOptions[mtHTTP] = options.Text();
        monitor->GeneralOptions = "ShowPopup=TRUE\r\nPlaySound=TRUE\r\nSendEmail=TRUE\r\nConsequentFailures=2";
        list.Add(std::move(monitor));
    }
}

class TTempDir
{
public:
    // mkdtemp fills in the X's and creates the folder; the path keeps a trailing slash so file
    // names can be appended. The destructor removes the folder with everything saved in it.
    TTempDir()
    {
        std::string pattern = "/tmp/wardlark-bench-XXXXXX";
        path_ = std::string(mkdtemp(pattern.data())) + "/";
    }
    ~TTempDir() { std::filesystem::remove_all(path_); }
    std::string path_;
};

// Saving 10,000 monitors with the ".crc" and ".bkp" companions, each file flushed to disk.
void BM_SaveMonitorList(benchmark::State& state)
{
    TTempDir folder;
    TWardlarkList list(true);
    FillMonitors(list);
    for (auto _ : state)
        list.SaveToFile(folder.path_ + "wardlarks.dat", 1, 100);
    // The bytes counter reports the list's StreamSize next to the timing.
    state.counters["bytes"] = static_cast<double>(list.StreamSize());
}
BENCHMARK(BM_SaveMonitorList)->Unit(benchmark::kMillisecond);

// Loading 10,000 monitors with the checksum test.
void BM_LoadMonitorList(benchmark::State& state)
{
    // The list that writes the file is scoped so it is destroyed before loading begins; only the
    // load is timed.
    TTempDir folder;
    {
        TWardlarkList list(true);
        FillMonitors(list);
        list.SaveToFile(folder.path_ + "wardlarks.dat", 1, 100);
    }
    TWardlarkList loaded(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(loaded.LoadFromFile(folder.path_ + "wardlarks.dat", 10, 100));
}
BENCHMARK(BM_LoadMonitorList)->Unit(benchmark::kMillisecond);

// Writing 10,000 monitors to memory: the records' own cost, without the files.
void BM_WriteMonitorsToMemory(benchmark::State& state)
{
    TWardlarkList list;
    FillMonitors(list);
    for (auto _ : state)
    {
        // The stream is created with the list's StreamSize, so each iteration writes into a stream
        // given the expected byte count.
        TMemoryStream stream(static_cast<int32_t>(list.StreamSize()));
        list.SaveToStream(stream);
        benchmark::DoNotOptimize(stream.Size());
    }
}
BENCHMARK(BM_WriteMonitorsToMemory)->Unit(benchmark::kMillisecond);

// Reading 10,000 monitors from memory.
void BM_ReadMonitorsFromMemory(benchmark::State& state)
{
    TMemoryStream stream;
    {
        TWardlarkList list;
        FillMonitors(list);
        list.SaveToStream(stream);
    }
    for (auto _ : state)
    {
        // Each load leaves the stream position past the data, so it is moved back to the start
        // before the next iteration.
        stream.Seek(0, soBeginning);
        // A fresh list each iteration keeps loaded monitors from piling up; its construction and
        // destruction fall inside the timing.
        TWardlarkList loaded;
        benchmark::DoNotOptimize(loaded.LoadFromStream(stream));
    }
}
BENCHMARK(BM_ReadMonitorsFromMemory)->Unit(benchmark::kMillisecond);

// Copying one monitor, as a worker does before and after each check, and resetting its status.
void BM_CopyMonitor(benchmark::State& state)
{
    TWardlarkList list;
    FillMonitors(list);
    const TWardlark& monitor = *list.Monitor(0);
    TWardlark copy;
    for (auto _ : state)
    {
        // Assign followed by ResetStatus is the pair timed here, as a worker copies a monitor
        // around each check.
        copy.Assign(monitor);
        copy.ResetStatus();
        benchmark::DoNotOptimize(copy.Status);
    }
}
BENCHMARK(BM_CopyMonitor);

// Looking up one option by name in a list of 100 options.
void BM_OptionLookup(benchmark::State& state)
{
    TOptionsList options;
    for (int i = 0; i < 100; ++i)
        options.WriteString("OptionNumber" + std::to_string(i), "value " + std::to_string(i));
    // The name is all lower case while the options were written as "OptionNumber…", so the lookup
    // is timed with a name that differs from the stored one in case.
    const std::string name = "optionnumber73";
    for (auto _ : state)
        benchmark::DoNotOptimize(options.ReadString(name));
}
BENCHMARK(BM_OptionLookup);

} // namespace
