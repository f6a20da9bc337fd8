// Loads the files of a data folder with the program's own loaders and prints what they hold
// as one JSON object, for tools that kill or starve the program and then check that nothing it
// saved was torn or lost:
//
//   {"monitors": {UIN: {"name": ..., "description": ...}, ...},
//    "maintenances": [NAME, ...], "reports": [NAME, ...], "settings": {KEY: VALUE as stored},
//    "stats": {"files": N, "records": N, "partial": [FILE, ...], "bad": [FILE, ...]},
//    "errors": [TEXT, ...]}
//
// A list file is read as the program reads it at start (the ".bkp" copy when the data does not
// match its ".crc"), and a record that does not parse is an error. A statistics file must hold
// whole 10-byte records only ("partial" otherwise), each with an event kind the program writes
// and the checksum byte it computes ("bad" otherwise).
//
// With --seed, it first writes a data folder to start from: COUNT custom TCP monitors of
// 127.0.0.1:PORT checked every minute, two maintenance windows and two reports (both inert:
// their one day lies in 1899), each list with its companions, through the program's savers.
//
// With --schedule, it first replaces the maintenance windows and reports with one daily window
// from START to END (local times "hh:mm") over every monitor of the list, and one enabled daily
// report at REPORT ("hh:mm", period "Today") saved to OUTFOLDER as "clock <date and time>.zip".
//
//   WardlarkDataCheck DATAFOLDER [--seed COUNT PORT | --schedule START END REPORT OUTFOLDER]
#include "config/unitDataStreaming.h"
#include "config/unitMonitorDisplay.h"
#include "config/unitMonitorOptions.h"
#include "config/unitOptionsList.h"
#include "config/unitWardlark.h"
#include "reports/unitMaintenance.h"
#include "reports/unitReport.h"
#include "reports/unitStatistics.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wardlark;
using TJson = nlohmann::json;

namespace
{

// Loads `list` from `file` in the data folder; the names of its records, or an error.
TJson ListNames(TNamedObjectList& list, const std::string& folder, const std::string& file, TJson& errors)
{
    TJson names = TJson::array();
    try
    {
        list.LoadFromFile(folder + file, 1, 0);
    }
    catch (const std::exception& error)
    {
        errors.push_back(file + ": " + error.what());
    }
    for (int i = 0; i < list.Count(); ++i)
        names.push_back(list.Item(i)->Name);
    return names;
}

TJson Monitors(const std::string& folder, TJson& errors)
{
    TWardlarkList list(true);
    ListNames(list, folder, "wardlarks.dat", errors);
    TJson monitors = TJson::object();
    for (int i = 0; i < list.Count(); ++i)
    {
        const TWardlark& monitor = *list.Monitor(i);
        if (monitors.contains(monitor.Name))
            errors.push_back("wardlarks.dat: the UIN " + monitor.Name + " twice");
        monitors[monitor.Name] = {{"name", monitor.DisplayName}, {"description", monitor.Description}};
    }
    return monitors;
}

TJson Settings(const std::string& folder, TJson& errors)
{
    TJson settings = TJson::object();
    try
    {
        TOptionsList options;
        options.SetText(ReadRecordFile(folder + "config.dat", true, 1, 0)->AsString());
        for (int i = 0; i < options.Count(); ++i)
        {
            const std::string& line = options.Line(i);
            const size_t equals = line.find('=');
            settings[line.substr(0, equals)] = equals == std::string::npos ? "" : line.substr(equals + 1);
        }
    }
    catch (const std::exception& error)
    {
        errors.push_back(std::string("config.dat: ") + error.what());
    }
    return settings;
}

TJson Statistics(const std::string& folder)
{
    TJson partial = TJson::array();
    TJson bad = TJson::array();
    int files = 0;
    int64_t records = 0;
    const std::string stats = folder + "stats/";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(stats, error))
    {
        const std::string file = entry.path().filename().string();
        if (!file.ends_with(".sta"))
            continue;
        ++files;
        if (entry.file_size() % kStatRecordSize != 0)
            partial.push_back(file);
        TStatistics reader;
        reader.SetFolder(stats);
        reader.SelectMonitor(file.substr(0, file.size() - 4));
        TStatRecord record;
        for (int32_t i = 0; reader.RecordAt(i, record); ++i, ++records)
        {
            const auto sum = static_cast<uint8_t>(record.Time + record.Response + record.Kind);
            if (record.Kind > seMaintenance || record.Checksum != sum)
            {
                bad.push_back(file + " record " + std::to_string(i));
                break;
            }
        }
    }
    return {{"files", files}, {"records", records}, {"partial", partial}, {"bad", bad}};
}

void Seed(const std::string& folder, int count, const std::string& port)
{
    TWardlarkList monitors(true);
    std::set<std::string> uins;
    for (int i = 0; i < count; ++i)
    {
        auto monitor = std::make_unique<TWardlark>();
        // New UINs are random: among thousands two may meet, and then one draws again.
        do
            monitor->AssignNewIdentity();
        while (!uins.insert(monitor->Name).second);
        monitor->DisplayName = "seeded " + std::to_string(i);
        monitor->Type = mtCustom;
        monitor->Interval = 60000;
        TOptionsList options;
        options.WriteString(mo::kHost, "127.0.0.1");
        options.WriteString(mo::kPort, port);
        monitor->SetTypeOptionList(options);
        DeriveDisplayFields(*monitor);
        monitors.Add(std::move(monitor));
    }
    monitors.SaveToFile(folder + "wardlarks.dat", 1, 0);
    TMaintenanceList maintenances(true);
    TReportList reports(true);
    for (const char* name : {"first", "second"})
    {
        auto window = std::make_unique<TMaintenance>();
        window->Name = std::string("window ") + name;
        maintenances.Add(std::move(window));
        auto report = std::make_unique<TReport>();
        report->Name = std::string("report ") + name;
        reports.Add(std::move(report));
    }
    maintenances.SaveToFile(folder + "maintenances.dat", 1, 0);
    reports.SaveToFile(folder + "reports.dat", 1, 0);
}

// "hh:mm" as a fraction of a day; throws for anything else.
double TimeOfDay(const std::string& text)
{
    unsigned hours = 24;
    unsigned minutes = 60;
    char end = 0;
    if (std::sscanf(text.c_str(), "%2u:%2u%c", &hours, &minutes, &end) != 2 || hours > 23 || minutes > 59)
        throw std::runtime_error("not a time of day (hh:mm): " + text);
    return (hours * 60.0 + minutes) / 1440.0;
}

void Schedule(const std::string& folder, const std::string& start, const std::string& end,
              const std::string& reportTime, const std::string& outFolder)
{
    TWardlarkList monitors(true);
    monitors.LoadFromFile(folder + "wardlarks.dat", 1, 0);
    std::vector<std::string> uins;
    for (int i = 0; i < monitors.Count(); ++i)
        uins.push_back(monitors.Monitor(i)->Name);
    // Every day since 2000-01-01.
    const TDateTime since = EncodeDateTime(2000, 1, 1);
    TMaintenanceList maintenances(true);
    auto window = std::make_unique<TMaintenance>();
    window->Name = "clock window";
    window->Title = "daily window";
    window->StartDate = since;
    window->Recurrence = rcDaily;
    window->StartTime = TimeOfDay(start);
    window->EndTime = TimeOfDay(end);
    window->SetMonitorList(uins);
    maintenances.Add(std::move(window));
    maintenances.SaveToFile(folder + "maintenances.dat", 1, 0);
    TReportList reports(true);
    auto report = std::make_unique<TReport>();
    report->Name = "clock report";
    report->Enabled = true;
    report->Title = "daily report";
    report->ArchiveName = "clock {{DateTime}}";
    report->StartDate = since;
    report->Recurrence = rcDaily;
    report->Time = TimeOfDay(reportTime);
    report->SaveReport = true;
    report->SaveFolder = outFolder;
    reports.Add(std::move(report));
    reports.SaveToFile(folder + "reports.dat", 1, 0);
}

} // namespace

int main(int argc, char** argv)
{
    const bool seed = argc == 5 && std::string(argv[2]) == "--seed";
    const bool schedule = argc == 7 && std::string(argv[2]) == "--schedule";
    if (argc != 2 && !seed && !schedule)
    {
        std::fprintf(stderr, "usage: WardlarkDataCheck DATAFOLDER [--seed COUNT PORT | --schedule START END REPORT "
                             "OUTFOLDER]\n");
        return 2;
    }
    std::string folder = argv[1];
    if (!folder.ends_with("/"))
        folder += "/";
    if (seed)
    {
        try
        {
            Seed(folder, std::atoi(argv[3]), argv[4]);
        }
        catch (const std::exception& error)
        {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    if (schedule)
    {
        try
        {
            Schedule(folder, argv[3], argv[4], argv[5], argv[6]);
        }
        catch (const std::exception& error)
        {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    TJson errors = TJson::array();
    TJson result;
    result["monitors"] = Monitors(folder, errors);
    TMaintenanceList maintenances(true);
    result["maintenances"] = ListNames(maintenances, folder, "maintenances.dat", errors);
    TReportList reports(true);
    result["reports"] = ListNames(reports, folder, "reports.dat", errors);
    result["settings"] = Settings(folder, errors);
    result["stats"] = Statistics(folder);
    result["errors"] = errors;
    std::printf("%s\n", result.dump().c_str());
    return 0;
}
