/*
 * Owns the project's lists (monitors, maintenance windows, reports and recent failures), loads and
 * saves them in the data folder, and runs the scheduler that hands due monitors to a pool of
 * worker threads. Each second SchedulerTick finds the enabled monitors that are due, suspends
 * those named by an active maintenance window, and starts the rest on a worker or queues them in
 * waiting_. A worker's result comes back through OnCheckDone, which copies the status into the
 * project's monitor, records statistics and failures, raises the pop-up and serves the queue.
 * Every change to the monitor list passes through OnMonitorListChange, which keeps the UIN index
 * current and either saves at once or, for run-time and batch changes, marks the list dirty for
 * the save timer. The web server, the metrics page and the reports thread read the project through
 * TReportsSource and the copy methods.
 */
#include "project/unitProject.h"

#include "config/unitGlobalSettings.h"
#include "config/unitMonitorOptions.h"
#include "engine/unitAlerts.h"
#include "engine/unitInternetCheck.h"
#include "net/unitTlsSession.h"
#include "project/unitManagementAPI.h"
#include "reports/unitTimeDiagram.h"
#include "server/unitHTTPServer.h"
#include "support/unitDateRoutines.h"
#include "support/unitErrors.h"
#include "support/unitKeypoint.h"
#include "support/unitLog.h"
#include "support/unitMemory.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "support/unitTrustedFile.h"
#include "web/unitMetrics.h"
#include "web/unitWebPages.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace wardlark
{

namespace
{

// Period of the scheduler timer; a monitor's interval is therefore only honoured to within about
// one tick.
constexpr int kSchedulerIntervalMs = 1000;
// The save timer only polls: SaveIfDirty decides whether enough time has passed since the last
// attempt.
constexpr int kSaveIntervalMs = 1000;
// Passed to LoadFromFile with kFileDelayMs as the delay. A save gets a single attempt, because a
// failed monitor save leaves the list dirty and SaveIfDirty tries it again.
constexpr int kLoadAttempts = 10;
constexpr int kSaveAttempts = 1;
constexpr int kFileDelayMs = 100;
// Recorded as the keypoint's code: reads use the first value and writes the second, so a keypoint
// tells the direction of the failure.
constexpr int32_t kCodeReadError = -106;
constexpr int32_t kCodeWriteError = -107;
// Each load and save site has its own keypoint, so a recorded failure also names the file it
// concerns.
constexpr uint32_t kKeypointLoadMonitors = 0x6A11E001;
constexpr uint32_t kKeypointLoadMaintenances = 0x6A11E002;
constexpr uint32_t kKeypointLoadReports = 0x6A11E003;
constexpr uint32_t kKeypointSaveMonitors = 0x6A11E004;
constexpr uint32_t kKeypointSaveMaintenances = 0x6A11E005;
constexpr uint32_t kKeypointSaveReports = 0x6A11E006;
constexpr uint32_t kKeypointFailureRecord = 0x6A11E007;

// Loads one project file; on failure records the keypoint and says so in the application log.
bool LoadList(TNamedObjectList& list, const std::string& path, bool& loading, uint32_t keypoint)
{
    // While this flag is true for the monitor list, OnMonitorListChange does not save for the
    // records arriving from the file, so the file being read is never rewritten halfway.
    loading = true;
    bool ok = true;
    try
    {
        list.LoadFromFile(path, kLoadAttempts, kFileDelayMs);
    }
    catch (const EUntrustedFileError& error)
    {
        // A file refused as untrusted is reported through ReportUntrustedFile instead of the plain
        // log line below.
        AddKeypoint(keypoint, kCodeReadError);
        ReportUntrustedFile(error.what());
        ok = false;
    }
    catch (const std::exception& error)
    {
        AddKeypoint(keypoint, kCodeReadError);
        // The records already read stay in the list; the log line gives their count.
        LogMessage("Cannot load " + path + ": " + error.what() + " (" + std::to_string(list.Count()) +
                   " records kept)");
        ok = false;
    }
    // Reached on success and after each caught failure alike, so the flag never stays set.
    loading = false;
    return ok;
}

// Saves `list`; `failing` holds the error of the last save of that file while saves fail. A
// failure is logged (and written to standard error, since the log file may sit on the same full
// disk) once until a save succeeds again, so that the run-time saves of every second cannot
// fill the log.
bool SaveList(TNamedObjectList& list, const std::string& path, uint32_t keypoint, std::string& failing)
{
    try
    {
        list.SaveToFile(path, kSaveAttempts, kFileDelayMs);
        // A non-empty `failing` means the previous save of this file failed, so the recovery is
        // logged once.
        if (!failing.empty())
            LogMessage("Saved " + path + " again");
        failing.clear();
        return true;
    }
    catch (const std::exception& error)
    {
        AddKeypoint(keypoint, kCodeWriteError);
        if (failing.empty())
        {
            const std::string line = "Cannot save " + path + ": " + error.what();
            LogMessage(line + " (repeated failures are not logged until a save succeeds)");
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        // Stored after the emptiness test, so only the first failure of a series is logged. For
        // example: the first failure logs, the second and third stay silent, and the next success
        // logs "again" and clears the text.
        failing = error.what();
        return false;
    }
}

// Wall-clock milliseconds since the Unix epoch, unlike TickCount. It is used for the metrics start
// time and the finish time of each check.
int64_t UnixNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A relative path of the settings, taken from the data folder.
std::string InDataFolder(const std::string& dataFolder, const std::string& path)
{
    // Empty and absolute paths are kept as they are. A relative one is appended directly, so
    // "key.pem" becomes dataFolder + "key.pem"; the data folder is therefore expected to end in
    // '/', as "stats/" and "wardlarks.dat" are joined the same way.
    return path.empty() || path.front() == '/' ? path : dataFolder + path;
}

// Replaces `target` by copies of the records of `source` from `first` on.
void CopyList(const TNamedObjectList& source, TNamedObjectList& target, int first = 0)
{
    // The source's save brackets would notify its subscribers; copy the records directly.
    TMemoryStream buffer;
    // A negative `first` counts from 0; a `first` at or past Count() leaves the buffer empty, so
    // `target` ends up empty.
    for (int i = std::max(first, 0); i < source.Count(); ++i)
        source.Item(i)->SaveToStream(buffer);
    // The stream is rewound so that LoadFromStream reads from the first record written.
    buffer.Seek(0, soBeginning);
    // Cleared even when nothing was copied, so `target` never keeps records from an earlier copy.
    target.Clear();
    target.LoadFromStream(buffer);
}

} // namespace

// The project as the reports thread sees it. The copies, the settings and ReportDone run on
// the main thread (the thread waits for them); DrawChart runs on the reports thread, with the
// thread's own reader, so that a generation of many charts does not hold up the scheduler.
class TProject::TReportsSource : public IReportsDataSource
{
public:
    explicit TReportsSource(TProject& project) : project_(project) {}

    void CopyReports(TReportList& target) override { project_.CopyReports(target); }
    void CopyFailures(TFailureList& target) override { project_.CopyFailures(target); }
    void CopyMonitors(TWardlarkList& target) override { project_.CopyMonitors(target); }
    bool CopyMonitor(const std::string& uin, TWardlark& target) override
    {
        // Looks the UIN up through the list's FindByName, not the project's index. The target gets
        // a full copy, so the reports thread never holds a pointer into the project's list.
        const auto* known = dynamic_cast<const TWardlark*>(project_.Monitors().FindByName(uin));
        if (known == nullptr)
            return false;
        target.Assign(*known);
        return true;
    }
    int CopyRecentFailures(TFailureList& target, int count) override
    {
        // Index of the first failure copied, which is also the return value. With 500 failures and
        // count 100, before is 400 and the last 100 are copied. With count 600, before is 0 and
        // all are copied.
        const int before = std::max(0, project_.failures_.Count() - count);
        CopyList(project_.failures_, target, before);
        return before;
    }
    void CopyIndexMonitors(std::vector<TIndexMonitor>& target) override
    {
        const TWardlarkList& monitors = project_.Monitors();
        target.clear();
        target.reserve(static_cast<size_t>(monitors.Count()));
        // Null entries are skipped, so the target may hold fewer entries than the list has
        // monitors.
        for (int i = 0; i < monitors.Count(); ++i)
            if (const TWardlark* monitor = monitors.Monitor(i))
                target.push_back(IndexMonitorOf(*monitor));
    }
    void GetGlobalOptions(TOptionsList& target) override { project_.GetGlobalOptions(target); }
    void ReportDone(const std::string& reportName, const std::string& log) override
    {
        project_.ReportDone(reportName, log);
    }
    std::string DrawChart(TStatistics& reader) override
    {
        // A chart that cannot be drawn yields an empty string instead of an exception crossing
        // into the reports thread.
        try
        {
            // The reader holds the monitor and the period of the page just written.
            return DrawMonitorChartPNG(reader, reader.CurrentUIN(), 0, 0, kReportChartWidth, kReportChartHeight);
        }
        catch (const std::exception&)
        {
            return "";
        }
    }

private:
    TProject& project_;
};

// A tick of 0 means the monitor was never checked or was just enabled, so it is due at once. The
// unsigned subtraction survives the tick counter's wrap-around: with last 0xFFFFFF00 and now 0x100
// the difference is 0x200, which is 512 ms. An interval of 0 makes a monitor due on every tick.
bool IsCheckDue(uint32_t lastCheckTick, uint32_t now, uint32_t intervalMs)
{
    return lastCheckTick == 0 || now - lastCheckTick >= intervalMs;
}

TProject::TProject(IMainThreadDispatcher& dispatcher, std::string dataFolder, TOptionsList& globalOptions,
                   std::string sharedFolder, std::string webBindAddress, bool offline)
    : dispatcher_(dispatcher), dataFolder_(std::move(dataFolder)), sharedFolder_(std::move(sharedFolder)),
      webBindAddress_(std::move(webBindAddress)), globalOptions_(globalOptions), maintenances_(true), monitors_(true),
      reports_(true), offline_(offline)
{
    // Subscribed before any load, so every record of LoadMonitors passes through
    // OnMonitorListChange and enters the UIN index.
    monitors_.Subscribe(this,
                        [this](void*, TNamedObject* record, int code) { return OnMonitorListChange(record, code); });
    startUnixMs_ = UnixNowMs();
    // The first periodic save counts from construction, not from tick 0.
    lastMonitorsSave_ = TickCount();
    statistics_ = std::make_unique<TStatistics>();
    statistics_->SetFolder(dataFolder_ + "stats/");
    // Created before the web server and the reports thread, both of which keep a reference to it.
    reportsSource_ = std::make_unique<TReportsSource>(*this);
    // The workers read the global options through this snapshot, never the live list;
    // SchedulerTick refreshes it every second.
    sharedOptions_.Publish(globalOptions_);
    if (!offline_)
        StartWebServer();
    reportsThread_ = std::make_unique<TStaticReportsThread>(dispatcher_, *reportsSource_, sharedFolder_, dataFolder_);
    // An offline project still has a reports thread, but it gets no web server, no static report
    // settings and no timers, so nothing is ever checked or saved periodically.
    if (offline_)
        return;
    ApplyStaticReportsSettings();
    SetUpServers(globalOptions_.ReadString(gs::kUpServers));
    schedulerTimer_ = dispatcher_.AddTimer(kSchedulerIntervalMs, [this] { SchedulerTick(); });
    saveTimer_ = dispatcher_.AddTimer(kSaveIntervalMs,
                                      [this]
                                      {
                                          SaveIfDirty();
                                          ++savePasses_;
                                      });
}

TProject::~TProject()
{
    const uint32_t now = LocalUnixNow();
    // An enabled monitor gets a "stopped" statistics event, matching the "started" event it got
    // when it was added. Offline projects record neither.
    for (int i = 0; i < monitors_.Count() && !offline_; ++i)
        if (monitors_.Monitor(i)->Enabled != 0)
            statistics_->AddEvent(monitors_.Monitor(i)->Name, seStopped, now, 0);
    // The timers go first, so no tick or periodic save can run while the project is being taken
    // apart.
    dispatcher_.RemoveTimer(schedulerTimer_);
    dispatcher_.RemoveTimer(saveTimer_);
    // A forced save of a dirty list. It is still skipped when the list is clean or was never read
    // successfully.
    SaveIfDirty(true);
    StopStaticReports();
    StopWebServer();
    statistics_.reset();
    // Every worker is asked to abort before the first one is destroyed, so no join waits on a
    // worker that has not yet been told to stop.
    for (auto it = workers_.rbegin(); it != workers_.rend(); ++it)
        (*it)->Abort();
    // The idle list holds raw pointers into workers_ and is emptied before the owners go.
    idleWorkers_.clear();
    while (!workers_.empty())
        workers_.pop_back(); // terminates and joins; events not delivered are dropped
    waiting_.clear();
    waitingUins_.clear();
    monitors_.UnsubscribeAll();
}

void TProject::StartWebServer()
{
    if (!globalOptions_.ReadBool(gs::kWebServer) || webServer_)
        return;
    webServerError_.clear();
    std::shared_ptr<TTlsServerContext> tls;
    if (globalOptions_.ReadBool(gs::kWebServerTLS))
    {
        // Without its certificate the server stays off: falling back to plain HTTP would send
        // the password in the clear where the user asked for TLS.
        tls = std::make_shared<TTlsServerContext>();
        std::string error;
        const std::string keyFile = InDataFolder(dataFolder_, globalOptions_.ReadString(gs::kWebServerKey));
        if (!tls->Load(InDataFolder(dataFolder_, globalOptions_.ReadString(gs::kWebServerCertificate)), keyFile, "",
                       error))
        {
            webServerError_ = "TLS: " + error;
            LogMessage("Web server: " + webServerError_);
            return;
        }
        // Zero-initialised, so only the fields filled by a successful stat are read.
        struct stat key
        {
        };
        // 077 are the group and other permission bits. The server still starts; this is only a
        // warning.
        if (stat(keyFile.c_str(), &key) == 0 && (key.st_mode & 077) != 0)
            LogMessage("Web server: the key " + keyFile + " can be read by other users; make it private (chmod 600)");
    }
    webPages_ = std::make_unique<TWebPages>(dispatcher_, *reportsSource_, sharedFolder_, dataFolder_);
    metricsPage_ = std::make_unique<TMetricsPage>(dispatcher_, [this](TMetricsSnapshot& snapshot)
                                                  { TakeMetricsSnapshot(snapshot); });
    // Kept so that ApplyWebServerSettings can tell when the configured port changed.
    webServerPort_ = WebServerPort(globalOptions_);
    webServer_ = std::make_unique<THTTPServer>(webServerPort_);
    webServerBound_ = webBindAddress_;
    if (webServerBound_.empty())
        webServerBound_ = Trim(globalOptions_.ReadString(gs::kWebServerBind));
    if (webServerBound_.empty())
        webServerBound_ = "0.0.0.0";
    webServer_->SetBindAddress(webServerBound_);
    // Basic authentication is set only when a user name is configured; an empty name leaves every
    // route open.
    if (const std::string user = globalOptions_.ReadString(gs::kWebServerUser); !user.empty())
        webServer_->SetAuthentication(
            std::make_shared<TBasicAuthGate>(user, globalOptions_.ReadPassword(gs::kWebServerPassword)));
    webServer_->SetTls(tls);
    webServer_->OnLog = [](const std::string& message, int) { LogMessage("Web server: " + message); };
    // The JSON API goes first; the report pages take GET and POST only, as they always have.
    api_ = std::make_unique<TManagementAPI>(dispatcher_, *this, globalOptions_);
    // Methods other than GET and POST, and the larger request body, are enabled only when the
    // management API is configured.
    if (TManagementAPI::Configured(globalOptions_))
    {
        webServer_->SetWriteMethods(true);
        webServer_->SetMaxRequestBody(TManagementAPI::kApiMaxBody);
        webServer_->SetRefusalBody(&TManagementAPI::RefusalBody);
    }
    // The server's authentication stands in front of every route.
    webServer_->SetHandler(
        [pages = webPages_.get(), api = api_.get(), metrics = metricsPage_.get()](THTTPBackendInfo& info)
        {
            // API paths are matched first, so they may use any method. Every other path answers
            // 405 to anything but GET and POST before it reaches the metrics or report pages.
            if (TManagementAPI::IsApiPath(info.URL))
                api->Handle(info);
            else if (info.Method != "GET" && info.Method != "POST")
                info.StatusCode = 405;
            else if (TMetricsPage::Handles(info.URL))
                metrics->Serve(info);
            else
                pages->HandleWebRequest(info);
        });
    // A start failure is only logged. webServer_ stays set, so StartWebServer returns early until
    // the server is stopped by a settings change.
    try
    {
        webServer_->Start();
    }
    catch (const std::exception& error)
    {
        LogMessage(std::string("Web server: ") + error.what());
    }
    // Checked after a failed start too; the text is what WebServerError-style callers can show.
    if (!webServer_->Listening())
        webServerError_ = "cannot listen on " + webServerBound_ + " port " + webServer_->Port();
}

bool TProject::WebServerAsksPassword() const
{
    return webServer_ && webServer_->Authentication() != nullptr;
}

bool TProject::WebServerUsesTls() const
{
    return webServer_ && webServer_->UsesTls();
}

void TProject::TakeMetricsSnapshot(TMetricsSnapshot& snapshot) const
{
    snapshot.Monitors.clear();
    snapshot.Monitors.resize(static_cast<size_t>(monitors_.Count()));
    snapshot.ChecksInFlight = 0;
    for (int i = 0; i < monitors_.Count(); ++i)
    {
        const TWardlark& monitor = *monitors_.Monitor(i);
        TMonitorSample& sample = snapshot.Monitors[static_cast<size_t>(i)];
        sample.Uin = monitor.Name;
        sample.Name = monitor.DisplayName;
        sample.Host = monitor.DisplayHost;
        sample.Type = monitor.Type;
        sample.Status = monitor.Status;
        // -1 marks a monitor that has never been checked, so that no response time is reported for
        // it.
        sample.ResponseTimeMs = monitor.Status == msNotChecked ? -1 : monitor.ResponseTime;
        sample.Enabled = monitor.Enabled != 0;
        // Counts the monitors currently handed to a worker.
        snapshot.ChecksInFlight += monitor.InProgress != 0 ? 1 : 0;
    }
    snapshot.Workers = static_cast<int>(workers_.size());
    snapshot.StartUnixMs = startUnixMs_;
    snapshot.Durations = checkMetrics_.Durations();
    checkMetrics_.CopyCounters(snapshot.Counters);
}

void TProject::StopWebServer()
{
    if (!webServer_)
        return;
    // Requests waiting for this (the main) thread are released first, or the server's threads
    // could never end while it waits for them.
    webPages_->Cancel();
    metricsPage_->Cancel();
    api_->Cancel();
    // The handler holds raw pointers to the pages, the API and the metrics page, so the server is
    // shut down and destroyed before any of them.
    webServer_->Shutdown();
    webServer_.reset();
    metricsPage_.reset();
    webPages_.reset();
    webServerBound_.clear();
    api_.reset();
}

void TProject::ApplyStaticReportsSettings()
{
    const std::string folder = globalOptions_.ReadString(gs::kStatisReportsFolder);
    // Static pages run only when they are switched on and a folder is set; in every other case
    // they are disabled.
    if (globalOptions_.ReadBool(gs::kStatisReports) && !folder.empty())
        reportsThread_->EnableStaticPages(
            folder, globalOptions_.ReadInteger(gs::kStatisReportsInterval, gs::kDefaultStatisReportsInterval));
    else
        reportsThread_->DisableStaticPages();
}

void TProject::StopStaticReports()
{
    // reportsThread_ is null after a first stop, so a second call does nothing.
    if (!reportsThread_)
        return;
    reportsThread_->DisableStaticPages();
    reportsThread_->AbortSending();
    // Releases a wait of the thread for this (the main) thread, then joins it.
    reportsThread_->Stop();
    reportsThread_.reset();
}

IReportsDataSource& TProject::ReportsSource()
{
    return *reportsSource_;
}

std::string TProject::BuildSummaryReport(const std::string& folder, TDateTime from, TDateTime to) const
{
    return wardlark::BuildSummaryReport(folder, from, to, monitors_,
                                        MakeReportContext(sharedFolder_, dataFolder_, globalOptions_));
}

int TProject::WebServerListeningPort() const
{
    return webServer_ ? webServer_->ListeningPort() : 0;
}

void TProject::ApplyWebServerSettings()
{
    const bool wanted = globalOptions_.ReadBool(gs::kWebServer);
    // Only the enabled flag and the port are compared. A running server on the same port is left
    // as it is; a changed port means a stop followed by a fresh start.
    if (webServer_ && (!wanted || webServerPort_ != WebServerPort(globalOptions_)))
        StopWebServer();
    if (wanted && !webServer_)
        StartWebServer();
}

bool TProject::LoadMonitors()
{
    const bool ok = LoadList(monitors_, dataFolder_ + "wardlarks.dat", monitorsLoading_, kKeypointLoadMonitors);
    // While set, SaveIfDirty skips the periodic save, so a list that failed to load does not
    // overwrite its file. A successful SaveMonitors clears it.
    monitorsUnreadable_ = !ok;
    // The file's bytes were held whole while the records were read.
    ReleaseFreeMemory();
    return ok;
}

bool TProject::LoadMaintenances()
{
    return LoadList(maintenances_, dataFolder_ + "maintenances.dat", maintenancesLoading_, kKeypointLoadMaintenances);
}

bool TProject::LoadReports()
{
    return LoadList(reports_, dataFolder_ + "reports.dat", reportsLoading_, kKeypointLoadReports);
}

bool TProject::SaveMonitors()
{
    // Cleared before the write and set again on failure, so the list is dirty exactly when its
    // last save failed or a change came afterwards.
    monitorsDirty_ = false;
    // Counted from the attempt: a list that cannot be written is not tried again every second.
    lastMonitorsSave_ = TickCount();
    const bool ok = SaveList(monitors_, dataFolder_ + "wardlarks.dat", kKeypointSaveMonitors, monitorSaveError_);
    if (ok)
        monitorsUnreadable_ = false;
    else
        monitorsDirty_ = true; // what could not be written (a configuration change too) is tried again
    // The list's bytes were held whole while the file and its backup were written.
    ReleaseFreeMemory();
    return ok;
}

bool TProject::SaveMaintenances()
{
    return SaveList(maintenances_, dataFolder_ + "maintenances.dat", kKeypointSaveMaintenances, maintenanceSaveError_);
}

bool TProject::SaveReports()
{
    return SaveList(reports_, dataFolder_ + "reports.dat", kKeypointSaveReports, reportSaveError_);
}

void TProject::SaveIfDirty(bool now)
{
    // A clean list, or one whose file could not be read, is never written by the timer.
    if (!monitorsDirty_ || monitorsUnreadable_)
        return;
    // After a failed save the list may hold a configuration change that is not on disk: it is
    // tried again soon, not only when the status interval has passed.
    const uint32_t wait =
        monitorSaveError_.empty() ? statusSaveIntervalMs_ : std::min(statusSaveIntervalMs_, kFailedSaveRetryMs);
    // `now` skips the wait, as the destructor does for its final save.
    if (now || TickCount() - lastMonitorsSave_ >= wait)
        SaveMonitors();
}

void TProject::ApplyConnectionSettings()
{
    // When the proxy is off its fields are emptied; StartCheck hands these fields to every worker
    // assignment, so the change applies from the next check.
    if (globalOptions_.ReadBool(gs::kUseProxy))
    {
        proxyHost_ = globalOptions_.ReadString(gs::kProxyHost);
        proxyPort_ = globalOptions_.ReadString(gs::kProxyPort);
        proxyUser_ = globalOptions_.ReadString(gs::kProxyUser);
        proxyPassword_ = globalOptions_.ReadPassword(gs::kProxyPass);
    }
    else
    {
        proxyHost_.clear();
        proxyPort_.clear();
        proxyUser_.clear();
        proxyPassword_.clear();
    }
    SetUpServers(globalOptions_.ReadString(gs::kUpServers));
    // Workers see the new options through the snapshot from their next read.
    sharedOptions_.Refresh(globalOptions_);
}

void TProject::GetGlobalOptions(TOptionsList& target) const
{
    target = globalOptions_;
}

const TOptionsSnapshot& TProject::SharedGlobalOptions()
{
    sharedOptions_.Refresh(globalOptions_);
    return sharedOptions_;
}

int TProject::OnMonitorListChange(TNamedObject* record, int code)
{
    auto* monitor = dynamic_cast<TWardlark*>(record);
    // Every notification updates the UIN index, a list clear included.
    IndexMonitor(monitor, code);
    if (code == nfAdded && monitor != nullptr)
    {
        // An added record starts with its run-time status reset, records read by LoadMonitors
        // included. An enabled one also gets a "started" event unless the project is offline.
        monitor->ResetStatus();
        if (monitor->Enabled != 0 && !offline_)
            statistics_->AddEvent(monitor->Name, seStarted, LocalUnixNow(), 0);
    }
    if (code == nfRemoved && monitor != nullptr)
        checkMetrics_.Forget(monitor->Name);
    // Changes made while the monitor file is loading are never saved. Run-time and batch changes
    // only mark the list dirty; any other add, remove or change saves the file at once.
    if ((code == nfAdded || code == nfRemoved || code == nfChanged) && !monitorsLoading_)
    {
        if (runtimeChange_ || batchChange_)
            monitorsDirty_ = true;
        else
            SaveMonitors();
    }
    return naContinue;
}

void TProject::NotifyRuntimeChange(TWardlark* monitor)
{
    // With this flag set around the notification, a status change marks the list dirty instead of
    // writing the file for every check result.
    runtimeChange_ = true;
    monitors_.Notify(monitor, nfChanged);
    runtimeChange_ = false;
}

TWardlark* TProject::AddMonitor(std::unique_ptr<TWardlark> monitor)
{
    return static_cast<TWardlark*>(monitors_.Add(std::move(monitor)));
}

std::vector<TWardlark*> TProject::AddMonitors(std::vector<std::unique_ptr<TWardlark>> monitors)
{
    std::vector<TWardlark*> added;
    if (monitors.empty())
        return added;
    added.reserve(monitors.size());
    // With the batch flag set, each Add only marks the list dirty, so the whole import costs one
    // save.
    batchChange_ = true;
    try
    {
        for (std::unique_ptr<TWardlark>& monitor : monitors)
            if (auto* record = static_cast<TWardlark*>(monitors_.Add(std::move(monitor))))
                added.push_back(record);
    }
    catch (...)
    {
        // On an exception the monitors already added are saved before the exception goes on.
        batchChange_ = false;
        SaveMonitors();
        throw;
    }
    batchChange_ = false;
    SaveMonitors();
    return added;
}

void TProject::RemoveMonitor(TWardlark* monitor)
{
    monitors_.Remove(monitor);
}

void TProject::MonitorEdited(TWardlark* monitor)
{
    monitors_.Notify(monitor, nfChanged);
}

void TProject::MonitorsEdited(const std::vector<TWardlark*>& monitors)
{
    if (monitors.empty())
        return;
    // Same batching as AddMonitors: one save for all the edits.
    batchChange_ = true;
    for (TWardlark* monitor : monitors)
        monitors_.Notify(monitor, nfChanged);
    batchChange_ = false;
    SaveMonitors();
}

void TProject::SetMonitorEnabled(TWardlark* monitor, bool enabled)
{
    // Does nothing for a null monitor or for a flag that already has the wanted value, so no
    // duplicate event is recorded.
    if (monitor == nullptr || (monitor->Enabled != 0) == enabled)
        return;
    monitor->Enabled = enabled ? 1 : 0;
    if (enabled)
        monitor->LastCheckTick = 0; // due on the next tick
    statistics_->AddEvent(monitor->Name, enabled ? seEnabled : seDisabled, LocalUnixNow(), 0);
    // Not a run-time change, so the list is saved at once.
    monitors_.Notify(monitor, nfChanged);
}

bool TProject::Suspend(TWardlark& monitor, uint32_t now, const std::vector<TMaintenance*>& active)
{
    // The first active window naming the monitor suspends it; the remaining windows are not looked
    // at.
    for (const TMaintenance* window : active)
    {
        // A plain substring test: a UIN inside a longer line still counts.
        if (window->Monitors().find(monitor.Name) == std::string::npos)
            continue;
        // Counts as a check: the monitor is not due again until its interval has passed, so a
        // window suspends it once per interval.
        monitor.LastCheckTick = now;
        statistics_->AddEvent(monitor.Name, seMaintenance, LocalUnixNow(), 0);
        monitor.Status = msMaintenance;
        monitor.Reason = "Scheduled maintenance";
        const std::string time = LongTimeText();
        // Two log lines in the check log format, fields separated by '|' and lines by CRLF.
        monitor.LastCheckLog = "0|0|" + time +
                               "|The monitor check has been suspended due to the scheduled maintenance.\r\n0|0|" +
                               time + "|Operation complete.";
        NotifyRuntimeChange(&monitor);
        return true;
    }
    return false;
}

void TProject::IndexMonitor(TWardlark* monitor, int code)
{
    if (code == nfClear)
        monitorsByUin_.clear();
    if (monitor == nullptr)
        return;
    if (code == nfAdded || code == nfChanged)
        monitorsByUin_.emplace(monitor->Name, monitor); // the first of equal UINs stays, as FindByName finds it
    else if (code == nfRemoved)
    {
        const auto found = monitorsByUin_.find(monitor->Name);
        // An entry is erased only when it belongs to this monitor, so removing a duplicate does
        // not drop the entry of the monitor that remains.
        if (found != monitorsByUin_.end() && found->second == monitor)
            monitorsByUin_.erase(found);
    }
}

TWardlark* TProject::FindMonitor(const std::string& uin)
{
    const auto found = monitorsByUin_.find(uin);
    // An entry counts only while the monitor's Name still equals the key. For example, after a
    // rename from A to B, FindMonitor("A") rejects the entry and asks the list instead.
    if (found != monitorsByUin_.end() && found->second->Name == uin)
        return found->second;
    // Not indexed under that UIN (removed, or renamed in place): the list decides.
    auto* monitor = static_cast<TWardlark*>(monitors_.FindByName(uin));
    // The stale entry is dropped, and the list's answer, if any, is indexed in its place.
    if (found != monitorsByUin_.end())
        monitorsByUin_.erase(found);
    if (monitor != nullptr)
        monitorsByUin_.emplace(uin, monitor);
    return monitor;
}

void TProject::ReleaseExpiredWorkers()
{
    // Expired workers leave the idle list first, because it holds raw pointers into workers_.
    const auto expired = [](const TMonitorThread* worker) { return worker->State() == wsExpired; };
    std::erase_if(idleWorkers_, expired);
    // The worker's destructor joins its ended thread.
    std::erase_if(workers_,
                  [&expired](const std::unique_ptr<TMonitorThread>& worker) { return expired(worker.get()); });
}

TMonitorThread* TProject::TakeWorker()
{
    // Idle workers are reused last-in first-out; a new thread is created only while the pool is
    // below maxWorkers_.
    if (!idleWorkers_.empty())
    {
        TMonitorThread* worker = idleWorkers_.back();
        idleWorkers_.pop_back();
        return worker;
    }
    if (workers_.size() >= maxWorkers_)
        return nullptr;
    try
    {
        auto worker = std::make_unique<TMonitorThread>(dispatcher_, dataFolder_);
        worker->SetGlobalOptions(&sharedOptions_);
        worker->OnCheckDone = [this](TMonitorThread& from, TWardlark& copy) { OnCheckDone(&from, copy); };
        workers_.push_back(std::move(worker));
    }
    catch (const std::exception&)
    {
        // No thread now: the monitor waits for one to free.
        return nullptr;
    }
    return workers_.back().get();
}

bool TProject::StartCheck(TWardlark& monitor)
{
    // An expired worker is destroyed and the next one tried, so the loop ends only when a worker
    // accepts, refuses or none is left.
    for (;;)
    {
        TMonitorThread* worker = TakeWorker();
        if (worker == nullptr)
            return false;
        const int answer = worker->AssignMonitor(monitor, proxyHost_, proxyPassword_, proxyUser_, proxyPort_);
        if (answer == kAssignAccepted)
        {
            // InProgress keeps the scheduler and the queue from starting the monitor again until
            // OnCheckDone.
            checkMetrics_.CheckStarted(monitor.Name, TickCount());
            monitor.InProgress = 1;
            NotifyRuntimeChange(&monitor);
            return true;
        }
        if (answer == kAssignExpired)
        {
            std::erase_if(workers_,
                          [worker](const std::unique_ptr<TMonitorThread>& item) { return item.get() == worker; });
            continue;
        }
        // A worker that could not take the monitor now: it stays in the pool, and the monitor
        // waits rather than the scheduler retrying without end.
        if (answer == kAssignError)
            idleWorkers_.push_back(worker);
        return false;
    }
}

void TProject::Assign(TWardlark& monitor)
{
    // Monitors that became due earlier go first.
    if (waiting_.empty() && StartCheck(monitor))
        return;
    waiting_.push_back(monitor.Name);
    // The set mirrors the queue, so SchedulerTick can test membership without walking the deque.
    waitingUins_.insert(monitor.Name);
}

void TProject::StartWaiting()
{
    std::vector<TMaintenance*> active;
    bool activeKnown = false;
    while (!waiting_.empty())
    {
        TWardlark* monitor = FindMonitor(waiting_.front());
        // Entries for monitors that were removed, disabled or are already running are dropped
        // without a check.
        if (monitor != nullptr && monitor->Enabled != 0 && monitor->InProgress == 0)
        {
            // The active windows are worked out at most once per call, and only when some
            // maintenance exists.
            if (!activeKnown && maintenances_.Count() > 0)
                active = maintenances_.ActiveAt(Now());
            activeKnown = true;
            if (active.empty() || !Suspend(*monitor, TickCount(), active))
                if (!StartCheck(*monitor))
                    return;
        }
        waitingUins_.erase(waiting_.front());
        waiting_.pop_front();
    }
}

void TProject::SchedulerTick()
{
    ReleaseExpiredWorkers();
    sharedOptions_.Refresh(globalOptions_);
    // The cap is read every tick; lowering it does not stop running workers, it only prevents new
    // ones.
    maxWorkers_ = static_cast<size_t>(MaxWorkers(globalOptions_));

    const uint32_t now = TickCount();
    const bool icfOverride = globalOptions_.ReadBool(gs::kICFOverride);
    // The setting is in seconds and the intervals are in milliseconds.
    const uint32_t icfInterval = static_cast<uint32_t>(ICFIntervalSeconds(globalOptions_)) * 1000u;
    // The maintenance windows active now, worked out once per tick.
    std::vector<TMaintenance*> active;
    bool activeKnown = false;
    for (int i = 0; i < monitors_.Count(); ++i)
    {
        TWardlark& monitor = *monitors_.Monitor(i);
        if (monitor.Enabled == 0 || monitor.InProgress != 0)
            continue;
        // A negative interval counts as 0, making the monitor due on every tick. Example: interval
        // 30000, last tick 1000, now 31000 gives a difference of 30000, so the monitor is due.
        uint32_t interval = static_cast<uint32_t>(std::max(monitor.Interval, 0));
        // With the override, monitors in a failure state are checked at the shared ICF interval
        // instead of their own.
        if (icfOverride &&
            (monitor.Status == msFailure || monitor.Status == msInetFailure || monitor.Status == msInetFailureQuiet))
            interval = icfInterval;
        if (!IsCheckDue(monitor.LastCheckTick, now, interval))
            continue;
        // A monitor already queued is not queued twice.
        if (!waitingUins_.empty() && waitingUins_.contains(monitor.Name))
            continue;
        // Worked out only when some monitor is due, so quiet ticks never compute the maintenance
        // windows.
        if (!activeKnown)
        {
            active = maintenances_.ActiveAt(Now());
            activeKnown = true;
        }
        if (!active.empty() && Suspend(monitor, now, active))
            continue;
        Assign(monitor);
    }
    // Workers freed without a result (a raised cap, expired ones replaced) serve the queue.
    StartWaiting();
}

bool WantsFailurePopup(const TWardlark& monitor)
{
    // A quiet internet failure never pops up. Any other status needs one of the two pop-up alert
    // states and, after that, the monitor's show-pop-up option.
    if (monitor.Status == msInetFailureQuiet ||
        (monitor.AlertState != kAlertPopup && monitor.AlertState != kAlertPopupMailPending))
        return false;
    TOptionsList general;
    general.SetText(monitor.GeneralOptions);
    return general.ReadBool(mo::kShowPopup);
}

void TProject::OnCheckDone(TMonitorThread* worker, TWardlark& copy)
{
    // First, so that nothing below can keep the worker out of the pool.
    if (worker != nullptr)
        idleWorkers_.push_back(worker);
    TWardlark* monitor = FindMonitor(copy.Name);
    if (monitor != nullptr)
    {
        // The monitor may have been removed during the check; its result then updates nothing in
        // the list, but metrics, statistics and the failure record still follow.
        monitor->CopyStatus(copy);
        NotifyRuntimeChange(monitor);
    }
    const uint32_t tick = TickCount();
    checkMetrics_.CheckDone(copy.Name, copy.Status, tick, UnixNowMs());
    // The check's start in ticks. Example: LastCheckTick 50000 and ResponseTime 1200 give 48800.
    // At tick 50300 the start lies 1500 ms back, and Now() minus 1500/86400000 days is converted
    // to local seconds.
    const uint32_t started = copy.LastCheckTick - static_cast<uint32_t>(std::max(copy.ResponseTime, 0));
    // Statistics count seconds of the local clock: the start is now minus the time since it.
    const uint32_t startTime = LocalUnixSeconds(Now() - static_cast<double>(tick - started) / 86400000.0);
    // The event code is the status's offset from msOK added to seOK, which relies on the event and
    // status enumerations running in the same order over this range.
    if (copy.Status >= msOK && copy.Status <= msInetFailureQuiet)
        statistics_->AddEvent(copy.Name, seOK + copy.Status - msOK, startTime, std::max<int64_t>(copy.ResponseTime, 0));
    // Every non-OK result is kept in the failure list, the newest last.
    if (copy.Status != msOK)
    {
        try
        {
            auto failure = std::make_unique<TFailure>();
            failure->Status = copy.Status;
            failure->Time = Now();
            failure->StartTime = static_cast<int32_t>(startTime);
            failure->MonitorUIN = copy.Name;
            failure->MonitorName = copy.DisplayName;
            failure->Reason = copy.Reason;
            failure->CheckLog = copy.LastCheckLog;
            failures_.Add(std::move(failure));
            // Memory stays bounded over a long run: the oldest failures go first.
            while (failures_.Count() > kMaxFailures)
                failures_.Remove(failures_.Item(0));
        }
        catch (...)
        {
            // A failure that cannot be recorded only leaves a keypoint; the result is still
            // delivered below.
            AddKeypoint(kKeypointFailureRecord, -1);
        }
    }
    // While a monitor editor is open the pop-up is held back; the e-mail and launch alerts
    // have run on the worker regardless.
    if (OnFailurePopup && !editing_ && WantsFailurePopup(copy))
    {
        TOptionsList general;
        general.SetText(copy.GeneralOptions);
        try
        {
            OnFailurePopup(copy, general.ReadBool(mo::kPlaySound));
        }
        catch (...)
        {
            // The pop-up's errors are ignored.
        }
    }
    // Called after the project's copy and statistics are updated, so a handler sees the stored
    // state.
    if (OnCheckResult)
        OnCheckResult(copy);
    // This worker has just returned to the idle list, so the queue gets a chance to start the next
    // monitor.
    StartWaiting();
}

void TProject::CopyMonitors(TNamedObjectList& target) const
{
    // Copied through CopyList, which notifies no subscriber, so a copy never triggers a save or an
    // index update.
    CopyList(monitors_, target);
}

void TProject::CopyFailures(TNamedObjectList& target) const
{
    CopyList(failures_, target);
}

void TProject::CopyReports(TNamedObjectList& target) const
{
    CopyList(reports_, target);
}

void TProject::ReportDone(const std::string& reportUin, const std::string& log)
{
    // A report removed while it was running is ignored.
    auto* report = static_cast<TReport*>(reports_.FindByName(reportUin));
    if (report == nullptr)
        return;
    // The whole day number of the current TDateTime; the reports list is then saved at once.
    report->LastRunDay = static_cast<int32_t>(std::floor(Now()));
    report->LastRunLog = log;
    SaveReports();
}

} // namespace wardlark
