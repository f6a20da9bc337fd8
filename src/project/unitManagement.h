#pragma once

#include "config/unitWardlark.h"
#include "project/unitMonitorCommands.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wardlark
{

class TProject;

// The management layer: every operation a front end without the desktop (the command line, the
// control socket, the web API) performs on the monitors, carried out through the project the way
// the desktop's commands do it (the same checks as the monitor editor, the same statistics
// events, saves and daily backups). Results are plain structs; each front end writes them in
// its own form.
//
// Nothing that leaves this layer holds a password or the credentials of an address: secret
// options are left out (their names are listed in SecretsSet) and every option value, address,
// reason and log passes through RedactAddresses. A value sent back exactly as it was shown
// redacted keeps the stored value, so that a monitor read and written back loses nothing.
//
// Thread safety: main thread only (the project's); the object holds nothing but the project.

// How an operation ended. The front ends map these to exit codes and HTTP statuses.
enum class TManageStatus
{
    Ok,
    Invalid,  // the request cannot be carried out as given (unknown type, limits, options)
    NotFound, // no monitor has that UIN or name
    Conflict, // duplicate identifier or name, ambiguous name, monitor disabled for a check
    Failed,   // a file could not be read or written
};

struct TManageResult
{
    TManageStatus Status = TManageStatus::Ok;
    std::string Message;

    bool Ok() const { return Status == TManageStatus::Ok; }
};

using TOptionPairs = std::vector<std::pair<std::string, std::string>>;

// One monitor as the front ends show it.
struct TMonitorInfo
{
    std::string UIN;
    std::string Name;
    std::string Description;
    int Type = 0;
    std::string TypeName; // "ping", "http", ...
    bool Enabled = false;
    bool InProgress = false;
    int Status = 0;
    std::string StatusText; // "Not checked yet", "Normal", ... as the main list's hint
    std::string Reason;
    std::string Host;
    int Port = 0;
    std::string Address;
    int IntervalSeconds = 0;
    int TimeoutMs = 0;
    int ResponseTime = -1;
    // Set by ShowMonitor (and the results of add and edit) only.
    TOptionPairs Options;        // of the monitor's type, secrets left out
    TOptionPairs GeneralOptions; // secrets left out
    std::vector<std::string> SecretsSet;
    std::string LastCheckLog;
};

// What an add or an edit sets; every field left empty keeps its value (an add: a new monitor's
// value, as the desktop editor starts it). Option values are texts in the stored form or its
// friendly spelling (true/false, yes/no, 1/0 for switches); the empty value removes the key.
struct TMonitorChange
{
    std::optional<std::string> Name;
    std::optional<std::string> Description;
    std::optional<bool> Enabled;
    std::optional<int64_t> IntervalSeconds;
    std::optional<int64_t> TimeoutMs;
    TOptionPairs Options;
    TOptionPairs GeneralOptions;
    // Settings by name, as the command line gives them ("interval=60", "Port=8080"): "name",
    // "description", "enabled", "interval" (seconds) and "timeout" (ms) set those fields; any
    // other key is an option of the monitor's type, else a general option. Applied first.
    TOptionPairs Settings;
    // True (a full replacement): the options of the type are rebuilt from Options alone,
    // except that a password not given keeps its stored value; the general options keep the
    // keys not given, as the editor does.
    bool ReplaceOptions = false;
};

// A monitor to add: its type by name (MonitorTypeOfName), its target (host, URL or command
// line; may be empty when Settings give it), optionally its UIN, and its settings. Without a
// name the target, redacted, is the name.
struct TNewMonitor
{
    std::string Type;
    std::string Target;
    std::string UIN;
    TMonitorChange Settings;
};

struct TFailureInfo
{
    std::string Time; // local "yyyy-mm-dd hh:nn:ss"
    int Status = 0;
    std::string StatusText;
    std::string UIN;
    std::string Name;
    std::string Reason;
};

struct TStatusInfo
{
    std::string Version;
    std::string DataFolder;
    int Monitors = 0;
    int Enabled = 0;
    int InProgress = 0;
    int Failing = 0; // status 2..5
    int Failures = 0;
    int Workers = 0;
    int WebServerPort = 0;
};

// One monitor's statistics for a period: the summary items ("Period", "ActiveTime",
// "NormalTime", ...) as name and value; empty when the period has too few records.
struct TMonitorStatistics
{
    std::string UIN;
    std::string Name;
    TOptionPairs Items;
};

class TManagement
{
public:
    explicit TManagement(TProject& project) : project_(project) {}

    // Every monitor in list order, without options.
    std::vector<TMonitorInfo> ListMonitors() const;
    // The monitor whose UIN is `key` (without regard to case), else the one whose name is
    // `key` (exactly, else without regard to ASCII case). NotFound, or Conflict when several
    // monitors share that name.
    TManageResult ShowMonitor(const std::string& key, TMonitorInfo& info) const;

    // Adds one monitor after the editor's checks; a name or UIN that another monitor has is a
    // Conflict. The monitor list is saved and the daily backup written, as the desktop's add.
    TManageResult AddMonitor(const TNewMonitor& request, TMonitorInfo* added = nullptr);
    // Adds several monitors in one go: every one is checked first (names unique among them and
    // against the project), and either all are added, with one save, or none (the message
    // names the first that failed, by its position counted from 1).
    TManageResult AddMonitors(const std::vector<TNewMonitor>& requests, std::vector<TMonitorInfo>* added = nullptr);
    // Adds ready-made monitors (an import): each is copied with a new identity when it has
    // none or one the project holds, its run-time state reset, checked, and all are added in one
    // go as AddMonitors does; names that other monitors have are allowed, as on the desktop.
    TManageResult AddMonitorRecords(const std::vector<std::unique_ptr<TWardlark>>& monitors, int* count = nullptr);

    // Applies `change` to the monitor `key` as the desktop's edit does (statistics event on an
    // enabled-flag change, due at once when enabled, saved, daily backup).
    TManageResult EditMonitor(const std::string& key, const TMonitorChange& change, TMonitorInfo* after = nullptr);
    TManageResult RemoveMonitor(const std::string& key);
    // Enables or disables (statistics event 2 or 3, saved); Ok as well when it already was.
    TManageResult SetEnabled(const std::string& key, bool enabled);
    // Makes an enabled monitor due at once (the scheduler starts its check within a second);
    // Conflict for a disabled one.
    TManageResult CheckNow(const std::string& key);

    // The whole monitor list in the monitor list file format (as a backup file holds it).
    TManageResult ExportMonitors(std::string& bytes) const;
    // Restores the monitors of the backup file `path` as the desktop does; `overwrite` answers
    // the question about monitors the project holds already.
    TManageResult RestoreMonitors(const std::string& path, bool overwrite, TRestoreOutcome& outcome);

    // The failures of this run, newest first, at most `limit`.
    std::vector<TFailureInfo> Failures(size_t limit) const;
    TStatusInfo Status() const;
    // The UINs and names of all monitors, for StatisticsSummary.
    std::vector<std::pair<std::string, std::string>> MonitorNames() const;

private:
    // `result`, or Failed with the reason when the change it reports could not be saved (the
    // change stays in the running program).
    TManageResult Saved(TManageResult result) const;
    // The monitor for `key`, or nullptr with `result` set.
    TWardlark* Find(const std::string& key, TManageResult& result) const;
    // Adds copies of `monitors` after the checks, all or none; a monitor without a UIN gets a
    // new one, and with `renewTaken` so does one whose UIN or ID the project or the batch holds
    // (otherwise that is a Conflict).
    TManageResult AddRecords(const std::vector<std::unique_ptr<TWardlark>>& monitors, bool renewTaken, int* count);
    // Builds a new monitor from `request`; nullptr with `result` set when it fails a check.
    std::unique_ptr<TWardlark> Build(const TNewMonitor& request, TManageResult& result) const;

    TProject& project_;
};

// The statistics summary of each monitor of `monitors` (UIN, name) for the local Unix seconds
// from..to, read from the statistics files of `statsFolder`. Reads files only: any thread.
std::vector<TMonitorStatistics> StatisticsSummary(const std::string& statsFolder,
                                                  const std::vector<std::pair<std::string, std::string>>& monitors,
                                                  uint32_t from, uint32_t to);

// Applies `change` to `monitor` (a copy; `stored` is the monitor as kept, or nullptr for a new
// one): names, limits and options, with the option keys checked against the type's. False with
// `error` set for an unknown key or a value of the wrong form; the editor's checks are left to
// CheckMonitorSettings.
bool ApplyMonitorChange(TWardlark& monitor, const TWardlark* stored, const TMonitorChange& change, std::string& error);

// The monitor as the front ends show it (see TMonitorInfo); `details` adds options and log.
TMonitorInfo DescribeMonitor(const TWardlark& monitor, bool details);

} // namespace wardlark
