#pragma once

#include "config/unitFailure.h"
#include "config/unitGlobalSettings.h"
#include "config/unitOptionsSnapshot.h"
#include "config/unitWardlark.h"
#include "engine/unitMonitorThread.h"
#include "reports/unitMaintenance.h"
#include "reports/unitReport.h"
#include "reports/unitStaticReportsThread.h"
#include "reports/unitStatistics.h"
#include "support/unitDateRoutines.h"
#include "support/unitMainThread.h"
#include "web/unitMetrics.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace wardlark
{

class THTTPServer;
class TManagementAPI;
class TWebPages;
class TMetricsPage;

// True when a monitor last checked at tick `lastCheckTick` (0: never) is due at tick `now`
// with the recheck interval `intervalMs`. Tick differences are taken modulo 2^32, so the
// answer stays right when the 32-bit millisecond counter wraps.
bool IsCheckDue(uint32_t lastCheckTick, uint32_t now, uint32_t intervalMs);

// True when the alerts of a handed-back check ask for the failure pop-up: AlertState -3 or -4,
// the monitor's "ShowPopup" on, and a status other than 5.
bool WantsFailurePopup(const TWardlark& monitor);

// The one object that owns what the monitoring program keeps while it runs: the monitors,
// maintenance windows, scheduled reports, the failures of this run, the statistics writer,
// the pool of worker threads, the reports thread and the web server. Once a second its
// scheduler hands due monitors to workers or suspends them for maintenance; results come back
// through OnCheckDone.
//
// The pool: at most "MaxWorkers" workers (MaxWorkers of the settings unit) check at once.
// A due monitor goes to an idle worker (the one that finished last; found without a search)
// or to a new one while the pool is below its cap; otherwise it waits in a queue, in the
// order the monitors became due, and each finished check hands its worker to the first that
// waits. A monitor waits at most once; one removed, disabled or put in maintenance while it
// waits is not checked when its turn comes, and an edited one is checked with what it holds
// then. Workers idle for 60 s end and leave the pool. The first round after the start is not
// spread over the interval: a monitor never checked is due at once, as the user expects its
// status then. The cap paces that round instead, and since every interval counts from the end
// of the monitor's own check, the later rounds keep the spread the first one got.
//
// The scheduler's pass over the list once a second does a few comparisons per monitor that is
// not due; the work per check does not grow with the list (a monitor is found by its UIN
// through an index).
//
// Global options reach the workers as an immutable snapshot (SharedGlobalOptions), replaced
// on the main thread when the settings change: at once through ApplyConnectionSettings, and
// within a scheduler tick otherwise.
//
// Reports: the reports thread runs from construction to destruction. It writes the static
// pages while "StatisReports" is on (ApplyStaticReportsSettings) and runs the scheduled
// reports of Reports(); it reads the project's lists only through copies made on the main
// thread, and a finished scheduled report comes back through ReportDone.
//
// Persistence: the project subscribes to its own monitor list. Every monitor that enters it
// has its run-time status reset (and an enabled one gets statistics event 0); every change,
// addition and removal is saved. Changes of configuration (AddMonitor, AddMonitors,
// RemoveMonitor, MonitorEdited, MonitorsEdited, SetMonitorEnabled, or any "Changed"
// notification sent from outside) are saved at once. Changes of run-time status alone (a
// check handed out, a result taken back, a maintenance suspension) are written at most once
// per status save interval (kStatusSaveIntervalMs, counted from the last save of the list,
// which writes the current status too), and a pending one is written before the project ends.
// A save that fails leaves the list pending and is tried again every kFailedSaveRetryMs, so a
// configuration change made while the disk was full is written once space returns.
// The file format stays the same; only the status fields of the file may lag behind. A
// process killed without its shutdown therefore loses at most the status of the last
// interval, never a configuration change; and since every monitor loaded starts as not
// checked yet, the program itself never reads the status back. After a monitor file that
// could not be read, run-time changes are not saved, so an unreadable file is never replaced
// by what little was read before a user changes something.
//
// Thread safety: everything runs on the dispatcher's main thread; workers reach the project
// only through their events, which the dispatcher runs there.
class TProject
{
public:
    // One line about a finished check, for whoever shows them (the headless program prints
    // it). Called on the main thread after the result was taken back.
    std::function<void(const TWardlark& monitor)> OnCheckResult;
    // Shows the failure pop-up for a monitor whose alert asked for one, with or without its
    // sound. Set by a front end that has a tray icon shown; never called while a monitor editor
    // is open (SetEditing); the headless program leaves it unset and shows none. Main thread.
    std::function<void(const TWardlark& monitor, bool playSound)> OnFailurePopup;

    // `dataFolder` and `sharedFolder` (report templates and images) end with "/". The
    // dispatcher and `globalOptions` must outlive the project. Builds the lists, the
    // statistics writer on "stats/", starts the web server when "WebServer" is on, starts the
    // reports thread and applies the static pages settings (ApplyStaticReportsSettings), hands
    // "UpServers" to the Internet connection check and starts the 1000 ms scheduler timer.
    // `webBindAddress` is the interface the web server listens on; empty takes every interface
    // ("0.0.0.0"), as the settings alone have it.
    //
    // `offline` makes a project that works on the files while no monitoring runs (the command
    // line without a running instance): no web server, static pages, scheduler or save timer,
    // and no "monitoring started" or "stopped" statistics events, since nothing monitors.
    TProject(IMainThreadDispatcher& dispatcher, std::string dataFolder, TOptionsList& globalOptions,
             std::string sharedFolder = "", std::string webBindAddress = "", bool offline = false);
    // The shutdown sequence: event 1 for every enabled monitor, timers off, pending save
    // written, the reports thread stopped (static pages off, a mail being sent aborted, a
    // wait for the main thread released, joined), the web server stopped, statistics writer
    // freed, workers aborted and joined, lists freed. A report being generated is abandoned.
    ~TProject();
    TProject(const TProject&) = delete;
    TProject& operator=(const TProject&) = delete;

    // Loading and saving the project files ("wardlarks.dat", "maintenances.dat",
    // "reports.dat" with ".crc" and ".bkp"): 10 attempts 100 ms apart to load, 1 to save.
    // False after an error (keypoint -106 / -107 and a line in the application log). A file
    // that another user owns or may change is refused and not loaded: the refusal goes to the
    // application log and to standard error, and the periodic save of run-time results does not
    // write over a refused monitor list (a change the user makes does).
    bool LoadMonitors();
    bool LoadMaintenances();
    bool LoadReports();
    bool SaveMonitors();
    bool SaveMaintenances();
    bool SaveReports();
    // Why the last save of the monitor list failed; empty when it succeeded (or none ran). A
    // failing save is logged once, and to standard error, until a save succeeds again ("Saved
    // ... again"); the changes stay in memory and go to the file with the next save that works.
    const std::string& MonitorSaveError() const { return monitorSaveError_; }

    // With "WebServer" on, serves the report pages and "/metrics" on "WebServer Port" (50080
    // when missing or not a number) of the bind address given at construction, else of
    // "WebServer Bind", else of every interface. With "WebServer User" set, every request must
    // carry that user and "WebServer Password"; with "WebServer TLS" on, the server speaks
    // HTTPS with "WebServer Certificate" and "WebServer Key" (relative paths are taken from the
    // data folder), and does not start at all when they cannot be used. A port that cannot be
    // listened on, or TLS files that cannot be used, are a line in the application log and in
    // WebServerError().
    void StartWebServer();
    // Stops the server, if any: pending requests are released, threads joined.
    void StopWebServer();
    // The port the web server listens on; 0 when it does not run.
    int WebServerListeningPort() const;
    // The address the web server listens on ("0.0.0.0" for every interface), whether it asks
    // for a password, whether it speaks TLS, and why it did not start ("" when it did or was
    // not asked to).
    const std::string& WebServerBindAddress() const { return webServerBound_; }
    bool WebServerAsksPassword() const;
    bool WebServerUsesTls() const;
    const std::string& WebServerError() const { return webServerError_; }

    // The figures of "/metrics" as they are now, with the counters not yet joined to the
    // monitors (TMetricsSnapshot::JoinCounters). Main thread.
    void TakeMetricsSnapshot(TMetricsSnapshot& snapshot) const;
    // Follows a change of "WebServer" and "WebServer Port": the server is started, stopped, or
    // restarted on the new port.
    void ApplyWebServerSettings();

    // Reads the proxy settings and "UpServers" from the global options.
    void ApplyConnectionSettings();
    // Applies the static pages settings: with "StatisReports" on, the pages are written into
    // "StatisReports Folder" every "StatisReports Interval" seconds (600 when missing or not a
    // number; at least 1), at once when they were not written before; with it off, or with an
    // empty folder, none are written. Run at construction and after the settings changed.
    void ApplyStaticReportsSettings();
    // The on-demand summary report of all monitors for the local date-times from..to, written
    // into `folder` (see BuildSummaryReport of the reports unit, which this calls with the
    // project's monitors, folders and settings). Returns the file's path, or "" when the
    // summary template is missing or empty. Throws ETmlError when the template does not render
    // and EFileError when the file cannot be written.
    std::string BuildSummaryReport(const std::string& folder, TDateTime from, TDateTime to) const;
    // Copies the global options into `target`.
    void GetGlobalOptions(TOptionsList& target) const;
    // The global options as the workers read them, brought up to date first. Main thread; the
    // snapshot may be read from any thread and lives as long as the project.
    const TOptionsSnapshot& SharedGlobalOptions();

    // One round of the scheduler (normally run by the timer).
    void SchedulerTick();
    // Takes a finished check back (the workers' OnCheckDone): the status fields go into the
    // monitor of the same UIN (when it still exists), a statistics event is written for the
    // check's start time, a failure is kept for every status but OK, the failure pop-up is
    // asked for when the alert wants one (WantsFailurePopup), and OnCheckResult runs. A
    // worker of the pool (`worker`; may be null) is idle again and takes the first monitor
    // that waits.
    void OnCheckDone(TMonitorThread* worker, TWardlark& copy);

    // User operations on monitors: each is saved at once.
    TWardlark* AddMonitor(std::unique_ptr<TWardlark> monitor);
    // Adds `monitors` in order as AddMonitor does, with one save at the end (an import of
    // many monitors, or a list from the command line or the web API, would otherwise write the
    // whole list once per monitor). Returns the monitors added (a record a subscriber refused
    // is left out).
    std::vector<TWardlark*> AddMonitors(std::vector<std::unique_ptr<TWardlark>> monitors);
    void RemoveMonitor(TWardlark* monitor);
    void MonitorEdited(TWardlark* monitor);
    // Announces user changes of several monitors ("Changed" for each) and saves once.
    void MonitorsEdited(const std::vector<TWardlark*>& monitors);
    // Writes statistics event 2 or 3 and saves.
    void SetMonitorEnabled(TWardlark* monitor, bool enabled);

    // Replace `target`'s content by a copy of the project's list (through a memory stream).
    void CopyMonitors(TNamedObjectList& target) const;
    void CopyFailures(TNamedObjectList& target) const;
    void CopyReports(TNamedObjectList& target) const;
    // A scheduled report ran: its last-run day becomes today, its last-run log `log`.
    void ReportDone(const std::string& reportUin, const std::string& log);

    // A monitor editor is open: failure pop-ups are held back (OnFailurePopup is not called).
    void SetEditing(bool editing) { editing_ = editing; }
    bool Editing() const { return editing_; }

    TWardlarkList& Monitors() { return monitors_; }
    TMaintenanceList& Maintenances() { return maintenances_; }
    TReportList& Reports() { return reports_; }
    TFailureList& Failures() { return failures_; }
    TStatistics& Statistics() { return *statistics_; }
    // The reports thread, for its report log and counters.
    TStaticReportsThread& StaticReports() { return *reportsThread_; }
    // The project as the report writers (the reports thread, the web pages) see it.
    IReportsDataSource& ReportsSource();
    size_t WorkerCount() const { return workers_.size(); }
    // Due monitors waiting for a worker.
    size_t WaitingCount() const { return waiting_.size(); }
    // Runs of the save timer since the start (each saves the monitors when a run-time change is
    // pending and the status save interval has passed). Lets a test count them instead of
    // waiting for them.
    int SavePasses() const { return savePasses_; }
    // How long a change of run-time status alone may wait before the monitor list is saved,
    // counted from the list's last save; kStatusSaveIntervalMs unless set (a test sets less).
    void SetStatusSaveInterval(int milliseconds) { statusSaveIntervalMs_ = static_cast<uint32_t>(milliseconds); }
    // Whether a change of run-time status waits for its save.
    bool StatusSavePending() const { return monitorsDirty_; }
    const std::string& DataFolder() const { return dataFolder_; }
    // True for a project that works on the files without monitoring (see the constructor).
    bool Offline() const { return offline_; }

    // At most this many failures are kept in memory; the oldest go first.
    static constexpr int kMaxFailures = 10000;
    // The default status save interval: with 10,000 monitors the list is several megabytes,
    // which a save per check result would write over and over (and its backup with it).
    static constexpr int kStatusSaveIntervalMs = 60000;
    // A monitor list whose last save failed (a full disk, say) is tried again this often.
    static constexpr uint32_t kFailedSaveRetryMs = 5000;

private:
    int OnMonitorListChange(TNamedObject* record, int code);
    // Sends "Changed" for a change made by the scheduler or a check result.
    void NotifyRuntimeChange(TWardlark* monitor);
    // Saves the monitors when a run-time change is pending and, unless `now` is set, the status
    // save interval has passed since the last save.
    void SaveIfDirty(bool now = false);
    bool Suspend(TWardlark& monitor, uint32_t now, const std::vector<TMaintenance*>& active);
    // Starts the check of a due monitor, or queues it when no worker is free.
    void Assign(TWardlark& monitor);
    // Hands `monitor` to a worker of the pool; false when none is free (nothing changed).
    bool StartCheck(TWardlark& monitor);
    // An idle worker, or a new one while the pool is below its cap; null otherwise.
    TMonitorThread* TakeWorker();
    // Starts waiting monitors while workers are free.
    void StartWaiting();
    // Frees the workers that ended after their idle time.
    void ReleaseExpiredWorkers();
    // The monitor of that UIN, or null.
    TWardlark* FindMonitor(const std::string& uin);
    void IndexMonitor(TWardlark* monitor, int code);
    // Stops the reports thread in the shutdown order: static pages off, sending aborted,
    // thread ended and joined.
    void StopStaticReports();

    class TReportsSource;

    IMainThreadDispatcher& dispatcher_;
    const std::string dataFolder_;
    const std::string sharedFolder_;
    const std::string webBindAddress_;
    TOptionsList& globalOptions_;

    TMaintenanceList maintenances_;
    TWardlarkList monitors_;
    TFailureList failures_;
    TReportList reports_;
    TOptionsSnapshot sharedOptions_; // before the workers, which read it
    std::vector<std::unique_ptr<TMonitorThread>> workers_;
    std::vector<TMonitorThread*> idleWorkers_; // the last one finished last
    std::deque<std::string> waiting_;          // UINs of due monitors, in order
    std::unordered_set<std::string> waitingUins_;
    size_t maxWorkers_ = gs::kDefaultMaxWorkers;
    // Monitors by UIN; an entry may be stale (a renamed record), so a hit is compared.
    std::unordered_map<std::string, TWardlark*> monitorsByUin_;
    std::unique_ptr<TStatistics> statistics_;
    std::unique_ptr<TReportsSource> reportsSource_; // used by the pages and the thread below
    std::unique_ptr<TWebPages> webPages_;
    std::unique_ptr<TMetricsPage> metricsPage_;
    std::unique_ptr<TManagementAPI> api_;
    std::unique_ptr<THTTPServer> webServer_;
    std::string webServerBound_;
    std::string webServerError_;
    TCheckMetrics checkMetrics_;
    int64_t startUnixMs_ = 0;
    int webServerPort_ = 0; // the port the server was started for
    std::unique_ptr<TStaticReportsThread> reportsThread_;

    std::string proxyHost_, proxyPort_, proxyUser_, proxyPassword_;
    const bool offline_;
    bool editing_ = false;
    bool monitorsLoading_ = false;
    bool maintenancesLoading_ = false;
    bool reportsLoading_ = false;
    bool monitorsUnreadable_ = false; // the last load failed: run-time saves are held back
    bool runtimeChange_ = false;      // the current "Changed" comes from the scheduler or a result
    bool batchChange_ = false;        // MonitorsEdited runs: one save at its end
    bool monitorsDirty_ = false;      // a run-time change waits for its save
    uint32_t statusSaveIntervalMs_ = kStatusSaveIntervalMs;
    uint32_t lastMonitorsSave_ = 0; // tick of the last save of the monitor list (or of the start)
    TTimerId schedulerTimer_ = 0;
    TTimerId saveTimer_ = 0;
    int savePasses_ = 0;                                                    // main thread
    std::string monitorSaveError_, maintenanceSaveError_, reportSaveError_; // while saves fail
};

} // namespace wardlark
