#pragma once

#include "config/unitFailure.h"
#include "config/unitOptionsList.h"
#include "config/unitWardlark.h"
#include "reports/unitReport.h"
#include "reports/unitReportPages.h"
#include "reports/unitReportsDataSource.h"
#include "support/unitAbortToken.h"
#include "support/unitDateRoutines.h"
#include "support/unitMainThread.h"
#include "support/unitMutex.h"
#include "support/unitSystem.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace wardlark
{

class TStatistics;

// How often the thread looks for due scheduled reports.
inline constexpr uint32_t kScheduleCheckMs = 30000;

// The summary report of `monitors` for the local date-times from .. to, written into `folder`
// as "Wardlark Summary Report yyyy.mm.dd-yyyy.mm.dd.htm" from the template "summary.htm.tml":
// "FrDate", "ToDate", "Period", "GenerationDate", "MonitorsList", per monitor (sorted by
// display name, ASCII case ignored) "Row_<n>", "MonitorName_<n>" and the statistics fields of
// the period with row n, and the colour fields; every "N/A" becomes "&ndash;". Returns the
// file's path, or "" when the template is missing or empty (nothing is written). The file is
// replaced whole; a new one gets the usual permissions less the umask. Throws
// ETmlError when the template does not render and EFileError when the file cannot be written
// (one attempt). Runs on any thread; the list must not change during the call.
std::string BuildSummaryReport(const std::string& folder, TDateTime from, TDateTime to, const TWardlarkList& monitors,
                               const TReportContext& context);

// The background thread that writes the static report pages every "StatisReports Interval"
// seconds into a folder, and generates each enabled scheduled report once on every date its
// recurrence matches after its time of day: the same pages for the report's period, zipped,
// saved to the report's folder and/or mailed.
//
// Each generation writes into a destination folder D: "index.htm", "default.css", one
// "<uin>.htm" per monitor (lower-case UIN), "images/" with the report icons and one
// "<uin>.png" chart per monitor. Pages are replaced whole (TAtomicFile: written beside and
// renamed, never through a link). A scheduled report is generated in the data folder's
// "report/" (emptied first) and zipped into the data folder, from where the archive is copied
// and/or mailed and then deleted. What stays in the data folder is private to the user; the
// static pages, the copied archive and its folder are published, so new ones get the usual
// permissions less the umask (files and folders that exist keep theirs).
//
// The report log of a generation (check-log style lines "kind|indent|time|message") goes to
// the report's LastRunLog through ReportDone; its error lines also go to the application log.
// A failed generation is retried: static pages a second later, a scheduled report at the next
// schedule check. No exception leaves the thread: every pass is guarded.
//
// Thread safety: EnableStaticPages, DisableStaticPages, the static pages getters, AbortSending,
// ReportLogText and the counters may be called from any thread. Stop (and the destructor) must be called on the main
// thread or another thread that is not the reports thread; the dispatcher must outlive the
// object, and so must the data source.
class TStaticReportsThread
{
public:
    // Starts the thread at once, with static pages off. Folders end with "/": `sharedFolder`
    // holds "reports/" (templates and images), `dataFolder` "stats/", "logs/" and "report/".
    // `scheduleCheckMs` is the pause between two looks for due scheduled reports.
    TStaticReportsThread(IMainThreadDispatcher& dispatcher, IReportsDataSource& source, std::string sharedFolder,
                         std::string dataFolder, uint32_t scheduleCheckMs = kScheduleCheckMs);
    // Stop().
    ~TStaticReportsThread();
    TStaticReportsThread(const TStaticReportsThread&) = delete;
    TStaticReportsThread& operator=(const TStaticReportsThread&) = delete;

    // Static pages into `folder` ("/" appended) every `seconds` seconds (at least 1), due at
    // once when they were never generated. An empty folder generates nothing.
    void EnableStaticPages(const std::string& folder, int seconds);
    void DisableStaticPages();
    // The static pages settings as they stand: switched on, folder (with "/"), period.
    bool StaticPagesEnabled() const;
    std::string StaticFolder() const;
    uint32_t StaticPeriodMs() const;
    // Breaks the SMTP connection of a report being mailed, if any (raises the thread's abort
    // token, which is lowered again before the next report is mailed).
    void AbortSending();
    // Ends the thread: static pages off, sending aborted, a wait for the main thread released
    // (the call is then not made), thread joined. Idempotent.
    void Stop();

    // The report log of the current or last generation, lines joined by CR LF.
    std::string ReportLogText() const;
    // Successful static generations and finished scheduled reports since the start.
    int StaticGenerations() const { return staticGenerations_.load(); }
    int ScheduledReports() const { return scheduledReports_.load(); }
    // Passes the thread has finished since the start: each looks for due static pages and due
    // scheduled reports (at most every `scheduleCheckMs`) and generates what is due. Lets a
    // test count passes instead of waiting for them.
    int Passes() const { return passes_.load(); }
    // The kernel's id of the thread once it runs, 0 before. Lets a test see where it blocks.
    uint32_t ThreadId() const { return threadId_.load(); }

private:
    enum class TMode
    {
        None,
        Static,
        Scheduled,
    };

    void Run();
    void Pass();
    TMode DueMode();
    // Runs `call` on the main thread and waits; false when it was not run.
    bool CallOnMainThread(const std::function<void()>& call);
    bool Terminated() const;
    // Waits `ms` or until the thread is told to end.
    void Wait(int ms);

    void AddReportLog(const std::string& message, int kind, bool append, int indent);
    void ClearReportLog();
    void PrepareStatic(std::string& folder);
    void PrepareScheduled(std::string& folder);
    void ClearScratchFolder(const std::string& folder);
    bool GeneratePages(const std::string& folder);
    bool GenerateMonitor(const TWardlark& monitor, const std::string& folder, const std::string& pageTemplate,
                         const TReportContext& context);
    void FinishScheduled(TDateTime t);
    bool SendReport(const std::string& archive, TDateTime t);
    bool SendWith(const TOptionsList& global, const std::string& archive, TDateTime t);

    IReportsDataSource& source_;
    const std::string sharedFolder_;
    const std::string dataFolder_;
    const uint32_t scheduleCheckMs_;

    // Calls into the project; Stop cancels a call the thread waits for.
    TMainThreadCaller caller_;
    // Guards the settings and the termination flag.
    mutable TMutex lock_;
    std::condition_variable wake_;
    bool terminated_ GUARDED_BY(lock_) = false;
    bool staticOn_ GUARDED_BY(lock_) = false;
    std::string staticFolder_ GUARDED_BY(lock_);
    uint32_t staticPeriodMs_ GUARDED_BY(lock_) = 0;
    // Lent to the mail client. Raised by AbortSending and Stop; lowered before a report is
    // mailed, unless the thread is stopping.
    TAbortToken abort_;

    mutable TMutex logLock_;
    std::vector<std::string> reportLog_ GUARDED_BY(logLock_);

    // Thread-owned state.
    bool generatedStatic_ = false;
    uint32_t lastStaticTick_ = 0;
    bool checkedSchedule_ = false;
    uint32_t lastScheduleTick_ = 0;
    TOptionsList fields_;
    uint32_t scheduledFrom_ = 0; // start of a scheduled report's period; 0 for static pages
    // Permissions of the pages being written: the static pages are published from a folder of
    // the user's choice, a scheduled report's pages stay in the data folder.
    mode_t fileMode_ = kPrivateFileMode;
    mode_t folderMode_ = kPrivateFolderMode;
    TOptionsList globalOptions_;
    TReportList reports_;
    TFailureList failures_;
    TWardlarkList monitors_;
    TReport report_;
    std::atomic<int> staticGenerations_{0};
    std::atomic<int> scheduledReports_{0};
    std::atomic<int> passes_{0};
    std::atomic<uint32_t> threadId_{0};

    std::thread thread_;
};

} // namespace wardlark
