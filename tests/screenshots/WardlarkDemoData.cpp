// Writes a demonstration data folder for the desktop screenshots: a handful of monitors of
// several types that check this computer only, two days of statistics for each (with a failure
// stretch and maintenance), maintenance windows, a scheduled report and window settings.
//
//   WardlarkDemoData DATAFOLDER
#include "config/unitGlobalSettings.h"
#include "config/unitMonitorOptions.h"
#include "config/unitWardlark.h"
#include "reports/unitMaintenance.h"
#include "reports/unitReport.h"
#include "reports/unitStatistics.h"
#include "support/unitDateRoutines.h"
#include "support/unitSystem.h"

#include <cmath>
#include <cstdio>
#include <string>

using namespace wardlark;

namespace
{

struct TDemo
{
    const char* name;
    const char* description;
    int type;
    const char* typeOptions;
    const char* general;
    bool enabled;
};

const TDemo kDemos[] = {
    {"Gateway ping", "Loopback reachability", mtPing, "Host=127.0.0.1", "ShowPopup=TRUE\r\nPlaySound=TRUE", true},
    {"Intranet web site", "Home page of the intranet", mtHTTP, "URL=http://127.0.0.1:9/\r\nRequestType=GET",
     "ShowPopup=TRUE\r\nSendEmail=TRUE", true},
    {"Mail relay", "SMTP on the relay", mtSMTP, "Host=127.0.0.1\r\nPort=9", "SendEmail=TRUE", true},
    {"File server", "FTP downloads", mtFTP, "Host=127.0.0.1\r\nPort=9\r\nURL=ftp://127.0.0.1:9/", "", true},
    {"Backup job", "Nightly backup script", mtConsole, "CommandLine=true", "LaunchApp=TRUE", true},
    {"Database port", "PostgreSQL listener", mtCustom, "Host=127.0.0.1\r\nPort=9", "ShowPopup=TRUE", true},
    {"Build agent", "CI worker health", mtAgent, "Host=127.0.0.1\r\nPort=53280", "", false},
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: WardlarkDemoData DATAFOLDER\n");
        return 2;
    }
    // The trailing slash lets every file and subfolder name below be appended directly to form a
    // path.
    const std::string folder = std::string(argv[1]) + "/";
    ForceDirectories(folder);
    try
    {
        TWardlarkList monitors(true);
        TStatistics stats;
        stats.SetFolder(folder + "stats/");
        const uint32_t now = LocalUnixNow();
        // The statistics cover the two days (2 × 86400 s) before now, so each monitor gets 576
        // samples at the 300 s step below.
        const uint32_t start = now - 2 * 86400;
        std::vector<std::string> uins;
        int index = 0;
        // The order of kDemos matters: each monitor's position sets its response baseline and its
        // failure hours, and the maintenance windows pick monitors by position in uins.
        for (const TDemo& demo : kDemos)
        {
            auto monitor = std::make_unique<TWardlark>();
            monitor->AssignNewIdentity();
            monitor->DisplayName = demo.name;
            monitor->Description = demo.description;
            monitor->Type = demo.type;
            monitor->Enabled = demo.enabled ? 1 : 0;
            monitor->Interval = 60000;
            monitor->Timeout = 5000;
            // TypeOptions holds one text per monitor type, and only the slot of this monitor's own
            // type is filled.
            monitor->TypeOptions[static_cast<size_t>(demo.type)] = demo.typeOptions;
            monitor->GeneralOptions = demo.general;
            TOptionsList options;
            options.SetText(demo.typeOptions);
            // The display host, port and address are read back from the same key=value text; a
            // port that is missing stays -1, as for the ping and console monitors.
            monitor->DisplayHost = options.ReadString(mo::kHost);
            monitor->DisplayPort = options.ReadInteger(mo::kPort, -1);
            monitor->DisplayAddress = options.ReadString(mo::kURL);
            uins.push_back(monitor->Name);
            // Two days every five minutes: a daily wave of response times, one failure
            // stretch per monitor at its own hour, and the nightly maintenance.
            stats.AddEvent(monitor->Name, seStarted, start - 1, 0);
            for (uint32_t t = start; t < now; t += 300)
            {
                // phase is the fraction of the day reached by t, counted from the Unix epoch, and
                // hour runs from 0 to 23.
                const double phase = std::fmod(static_cast<double>(t) / 86400.0, 1.0);
                const int hour = static_cast<int>(phase * 24);
                int kind = seOK;
                // Even positions (0, 2, 4, 6) are in maintenance from 02:00 to 03:00, matching the
                // nightly window's monitor list, and maintenance wins over the failure cases
                // below.
                if (hour == 2 && index % 2 == 0)
                    kind = seMaintenance;
                else if ((t - start) / 3600 == static_cast<uint32_t>(9 + 5 * index))
                    kind = seFailed;
                else if ((t - start) / 3600 == 30 && index == 1)
                    kind = seInetFailure;
                else if ((t - start) / 3600 == 20 && index == 2)
                    kind = seConfigError;
                // The response is a baseline of 40 + 25·index, plus a daily sine of ±30 (6.283 ≈
                // 2π), plus 0 to 24 of jitter; for index 0 at phase 0.25 with t/300 % 7 = 2, that
                // gives 40 + 30 + 8 = 78.
                const auto response =
                    static_cast<int64_t>(40 + 25 * index + 30 * std::sin(phase * 6.283) + (t / 300 % 7) * 4);
                // Only OK samples carry a response time; every other kind records 0.
                stats.AddEvent(monitor->Name, kind, t, kind == seOK ? response : 0);
            }
            monitors.Add(std::move(monitor));
            ++index;
        }
        monitors.SaveToFile(folder + "wardlarks.dat", 1, 0);

        TMaintenanceList windows(true);
        auto nightly = std::make_unique<TMaintenance>();
        nightly->Name = "MNT1";
        nightly->Title = "Nightly updates";
        // Now() counts days, so floor gives midnight today; starting seven days back means the
        // window has already begun recurring.
        nightly->StartDate = std::floor(Now()) - 7;
        // Times of day are fractions of a day, so 2.0/24 is 02:00.
        nightly->StartTime = 2.0 / 24;
        nightly->EndTime = 3.0 / 24;
        nightly->Recurrence = rcDaily;
        nightly->SetMonitorList({uins[0], uins[2], uins[4], uins[6]});
        windows.Add(std::move(nightly));
        auto weekly = std::make_unique<TMaintenance>();
        weekly->Name = "MNT2";
        weekly->Title = "";
        weekly->StartDate = std::floor(Now()) - 7;
        weekly->StartTime = 13.0 / 24;
        weekly->EndTime = 17.5 / 24;
        weekly->Recurrence = rcWeekly;
        // WeekDays is a bit mask with one bit per weekday; this window sets bits 2 and 5.
        weekly->WeekDays = (1 << 2) | (1 << 5);
        weekly->SetMonitorList({uins[1]});
        windows.Add(std::move(weekly));
        windows.SaveToFile(folder + "maintenances.dat", 1, 0);

        TReportList reports(true);
        auto report = std::make_unique<TReport>();
        report->Name = "REP1";
        report->Enabled = 1;
        report->Title = "Weekly availability";
        report->StartDate = std::floor(Now()) - 30;
        report->Time = 8.0 / 24;
        report->Recurrence = rcWeekly;
        report->WeekDays = 1 << 1;
        report->Period = "Previous Week";
        report->SaveReport = 1;
        report->SaveFolder = "/srv/reports";
        reports.Add(std::move(report));
        reports.SaveToFile(folder + "reports.dat", 1, 0);

        // The settings are written into the shared global options and then saved together into the
        // demo folder.
        TOptionsList& settings = GlobalOptions();
        settings.WriteBool(gs::kShowHints, true);
        settings.WriteString(gs::kFormLayout, "|0|0|1280|800");
        settings.WriteString(gs::kCtrlLayout, "330|190");
        // A failed save exits with 1, the same code as an exception, while a usage error exits
        // with 2.
        if (!SaveGlobalSettings(folder))
            return 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "WardlarkDemoData: %s\n", e.what());
        return 1;
    }
    return 0;
}
