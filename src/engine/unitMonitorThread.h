#pragma once

#include "config/unitMultiOptions.h"
#include "config/unitOptionsList.h"
#include "config/unitOptionsSnapshot.h"
#include "config/unitWardlark.h"
#include "support/unitAbortToken.h"
#include "support/unitMainThread.h"
#include "support/unitMutex.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <pthread.h>
#include <string>
#include <vector>

namespace wardlark
{

class TTCPBlockSocket;

// Worker states.
enum TWorkerState : int
{
    wsIdle = 0,     // may accept a monitor
    wsAssigned = 1, // a check is pending or running
    wsAborting = 2, // the running check is to stop; no monitor is accepted until it ends
    wsExpired = 3,  // idle for more than 60 s; the loop has ended and the owner must free it
};

// Kinds of check-log lines (the first field of a line).
enum TLogKind : int
{
    lkInfo = 0,
    lkError = 1,
    lkWarning = 2, // also configuration problems
    lkDebug = 3,   // kept in the full log and the log file only
};

// Answers of AssignMonitor.
inline constexpr int kAssignAccepted = 0;
inline constexpr int kAssignBusy = -2;
inline constexpr int kAssignExpired = -201;
inline constexpr int kAssignError = -1;

// Milliseconds a worker waits without work before it expires.
inline constexpr uint32_t kWorkerExpiryMs = 60000;

// One worker thread that checks one monitor at a time: it runs the check of the monitor's
// type on a private copy, the Internet connection check, and then hands the copy back
// through OnCheckDone. Workers are pooled by their owner (the project, or the editor's test
// page) and end by themselves after 60 s without work.
//
// Events run on the main thread, in the order the worker raised them; the worker does not
// wait for them (it posts them and goes on), so each carries its own copy of what it reports:
// OnCheckStart the monitor as the check starts, OnLog the line, OnCheckDone the finished copy,
// which no later check touches. Whatever an event throws is ignored. Set the events and the
// global options before the first AssignMonitor. A worker may be destroyed on the main thread
// at any time: events it raised that have not run by then never run.
//
// The worker is idle (and accepts the next monitor) as soon as it has posted OnCheckDone, so
// an owner that hands out monitors from OnCheckDone finds it ready. A worker expires only once
// every event it raised has run.
//
// Global options: a check reads the settings from the snapshot given to SetGlobalOptions,
// taken once per check without a call to the main thread; without one it sees an empty list.
//
// Abort: the worker owns one abort token and lends it to every client a check uses (HTTP,
// socket, ping, SMTP, name lookups, commands). Abort raises it, which breaks whatever call
// blocks at that moment and makes every later one fail at once; the worker lowers it again
// once the check has ended and before it accepts the next monitor.
//
// Thread safety: AssignMonitor, Abort, State, MonitorUIN and AbortRequested may be called from
// any thread (the owner calls them on the main thread). The check-side calls (AddLogLine,
// SetOutcome, Monitor, the options) belong to the worker thread while a check runs. The
// worker's lock guards its state, the monitor copy's place and the proxy texts.
class TMonitorThread
{
public:
    using TMonitorEvent = std::function<void(TMonitorThread& worker, TWardlark& monitor)>;
    using TLogEvent =
        std::function<void(TMonitorThread& worker, const std::string& message, int indent, bool append, int kind)>;

    TMonitorEvent OnCheckStart;
    TLogEvent OnLog;
    TMonitorEvent OnCheckDone;

    // Starts the worker thread at once, idle. `dataFolder` (with "/") receives the check logs
    // in "logs/". The worker expires after `expiryMs` without work. The dispatcher must
    // outlive the worker. Throws EWardlarkError when the thread cannot be created.
    TMonitorThread(IMainThreadDispatcher& dispatcher, std::string dataFolder, uint32_t expiryMs = kWorkerExpiryMs);
    // Terminates the worker: aborts a running check, wakes and joins the thread.
    ~TMonitorThread();
    TMonitorThread(const TMonitorThread&) = delete;
    TMonitorThread& operator=(const TMonitorThread&) = delete;

    // The settings the checks read; `source` must outlive the worker. Before the first
    // AssignMonitor.
    void SetGlobalOptions(const TOptionsSnapshot* source) { globalSource_ = source; }

    // Offers a monitor. kAssignAccepted: the worker copied it (last check log emptied, status
    // 2, reason emptied), stored the default proxy and starts the check at once;
    // kAssignBusy while a check runs or is being aborted; kAssignExpired once expired;
    // kAssignError when something failed (the worker is unchanged).
    int AssignMonitor(const TWardlark& monitor, const std::string& proxyHost, const std::string& proxyPassword,
                      const std::string& proxyUser, const std::string& proxyPort);
    // Breaks off the running check: sets the state to wsAborting (unless expired) and raises
    // the worker's abort token.
    void Abort();
    int State() const;
    // The UIN of the monitor being checked while the state is wsAssigned, else empty.
    std::string MonitorUIN() const;
    // The kernel's id of the worker thread once it runs, 0 before; any thread. Lets a test
    // see where the worker blocks.
    uint32_t ThreadId() const { return threadId_.load(); }

    // --- the check's side (worker thread) ---------------------------------------------

    // Appends "kind|indent|hh:nn:ss|message" to the full log and, unless kind is lkDebug, to
    // the short log; with `append` the message extends the last line instead. Then OnLog.
    void AddLogLine(const std::string& message, int kind, int indent, bool append = false);
    // AddLogLine, then status 1 for lkInfo, 3 for lkError, 2 for lkWarning (lkDebug keeps
    // it), and the reason becomes `message`.
    void SetOutcome(const std::string& message, int kind, int indent, bool append = false);
    // Outcome after a failed network step: "Aborted by the user." when an abort was
    // requested, "Socket error %d: %s" when `socket` (the step's) holds an error, otherwise
    // "%s error: %s" with the protocol name and the server's reply.
    void ReportNetworkFailure(const TTCPBlockSocket& socket, const std::string& protocol, const std::string& reply);
    // The same texts as a log line of kind lkError at `indent`; the status is not changed.
    void LogNetworkFailure(const TTCPBlockSocket& socket, const std::string& protocol, const std::string& reply,
                           int indent);
    // The same for an error already read off its socket (`socketError` 0: the socket had none).
    void LogNetworkFailure(int socketError, const std::string& socketErrorText, const std::string& protocol,
                           const std::string& reply, int indent);
    // Takes the current version of the global options, once per check (the cycle does it
    // before the check's clock starts; later calls keep that version).
    void FetchGlobalOptions();

    // The copy of the monitor being checked.
    TWardlark& Monitor() { return *monitor_; }
    TOptionsList& CurrentOptions() { return currentOptions_; }
    // The global options of this check (taken by FetchGlobalOptions), with the monitor's
    // overrides once WritableGlobalOptions wrote them.
    const TOptionsList& GlobalOptionsCopy() const { return ownGlobalOptions_ ? *ownGlobalOptions_ : *globalOptions_; }
    // A private copy of the global options for this check only, made on the first call, into
    // which alerts write the monitor's overrides.
    TOptionsList& WritableGlobalOptions();
    TOptionsList& Variables() { return variables_; }
    TMultiOptions& AgentData() { return agentData_; }
    std::string& ContentText() { return contentText_; }
    const std::vector<std::string>& FullLog() const { return fullLog_; }
    const std::vector<std::string>& ShortLog() const { return shortLog_; }

    // True when an abort of the running check was requested.
    bool AbortRequested() const { return abort_.IsAborted(); }
    // The worker's abort token, to be lent to every client the check uses. It lives as long as
    // the worker; only the worker raises and lowers it.
    const TAbortToken& AbortToken() const { return abort_; }
    // The default proxy handed over with the assignment.
    std::string ProxyHost() const;
    std::string ProxyPort() const;
    std::string ProxyUser() const;
    std::string ProxyPassword() const;
    // Marks the end of the network part of the check; ResponseTime ends here.
    void SetEndTick(uint32_t tick) { endTick_ = tick; }
    const std::string& DataFolder() const { return dataFolder_; }

private:
    static void* ThreadMain(void* self);
    void Loop();
    void StartStep();
    void RunCheck();
    void CloseTiming();
    void FinishStep();
    void SaveFullLog();
    // Ends the check: the worker becomes idle, and the finished copy goes to OnCheckDone.
    void HandBack();
    // Frees what only the check needed, so that an idle worker holds little.
    void ReleaseCheckState();
    std::string NetworkFailureText(int socketError, const std::string& socketErrorText, const std::string& protocol,
                                   const std::string& reply) const;

    TMainThreadEvents events_;
    const TOptionsSnapshot* globalSource_ = nullptr;
    const std::string dataFolder_;
    const uint32_t expiryMs_;
    pthread_t thread_{};
    std::atomic<uint32_t> threadId_{0};

    mutable TMutex lock_;
    std::condition_variable wake_;
    int state_ GUARDED_BY(lock_) = wsIdle;
    bool terminated_ GUARDED_BY(lock_) = false;
    std::string proxyHost_ GUARDED_BY(lock_);
    std::string proxyPort_ GUARDED_BY(lock_);
    std::string proxyUser_ GUARDED_BY(lock_);
    std::string proxyPassword_ GUARDED_BY(lock_);
    // Raised by Abort, lowered under the lock when a check has ended.
    TAbortToken abort_;

    // The copy being checked: set by AssignMonitor, handed to OnCheckDone at the end (null in
    // between). The place is guarded by the lock; the record belongs to the check.
    std::unique_ptr<TWardlark> monitor_;
    std::vector<std::string> fullLog_;
    std::vector<std::string> shortLog_;
    TOptionsList currentOptions_;
    TOptionsSnapshot::TVersion globalOptions_;
    std::unique_ptr<TOptionsList> ownGlobalOptions_; // made by WritableGlobalOptions
    TOptionsList variables_;
    TMultiOptions agentData_;
    std::string contentText_;
    bool optionsFetched_ = false;
    uint32_t startTick_ = 0;
    uint32_t endTick_ = 0;
};

// Whether a check over TLS verifies the server's certificate: the monitor's own
// "VerifyCertificate" in `typeOptions` when it is set, else the global "VerifyCertificates"
// (fetched into the worker's copy of the global options). Worker thread.
bool VerifiesCertificate(TMonitorThread& worker, const TOptionsList& typeOptions);

} // namespace wardlark
