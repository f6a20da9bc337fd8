/*
 * Builds the monitors a first run starts with, and tells whether a data folder has ever been used.
 * Each example goes through Example, which gives it a new identity, the one-minute interval and
 * its type options, then fills its display fields once those options are set. NeverHadMonitorList
 * looks only for the list file and its backup, never at their contents.
 */
#include "project/unitExampleMonitors.h"

#include <sys/stat.h>

#include "config/unitMonitorDisplay.h"
#include "config/unitMonitorOptions.h"

namespace wardlark
{

namespace
{

// 60000 ms is one minute.
constexpr int32_t kExampleIntervalMs = 60000;

std::unique_ptr<TWardlark> Example(const std::string& name, int32_t type, const TOptionsList& options)
{
    auto monitor = std::make_unique<TWardlark>();
    monitor->AssignNewIdentity();
    monitor->DisplayName = name;
    monitor->Type = type;
    monitor->Interval = kExampleIntervalMs;
    monitor->SetTypeOptionList(options);
    DeriveDisplayFields(*monitor);
    return monitor;
}

bool Exists(const std::string& path)
{
    struct stat info
    {
    };
    // lstat rather than stat, so a symbolic link counts as present even when its target is gone.
    return lstat(path.c_str(), &info) == 0;
}

} // namespace

std::vector<std::unique_ptr<TWardlark>> MakeExampleMonitors(const std::string& viewingURL)
{
    std::vector<std::unique_ptr<TWardlark>> monitors;
    {
        TOptionsList options;
        options.WriteString(mo::kHost, "127.0.0.1");
        monitors.push_back(Example("This computer (ping 127.0.0.1)", mtPing, options));
    }
    if (!viewingURL.empty())
    {
        TOptionsList options;
        options.WriteString(mo::kURL, viewingURL);
        options.WriteString(mo::kRequestType, "GET");
        if (viewingURL.starts_with("https://"))
            options.WriteBool(mo::kUseSSL, true);
        monitors.push_back(Example("Remote viewing page", mtHTTP, options));
    }
    {
        // awk prints whole numbers without an exponent, which the parser reads as they are.
        TOptionsList options;
        options.WriteString(mo::kCommandLine,
                            "df -P -k / | awk 'NR == 2 { print \"free \" int($4 / 1024) \" MiB;\" }'");
        options.WriteString(mo::kParsingTemplate, "free {{free}} MiB;");
        options.WriteString(mo::kSuccessCriteria, "free >= 1024");
        monitors.push_back(Example("Free disk space on /", mtConsole, options));
    }
    return monitors;
}

bool NeverHadMonitorList(const std::string& dataFolder)
{
    // A folder that holds either the list or only its backup has been used, so examples are added
    // only when both are absent.
    return !Exists(dataFolder + "wardlarks.dat") && !Exists(dataFolder + "wardlarks.dat.bkp");
}

} // namespace wardlark
