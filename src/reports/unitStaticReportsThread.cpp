/*
 * Runs a background thread that, about once a second, decides whether static web pages or a
 * scheduled report are due, then builds the index, stylesheet and per-monitor pages. Reports,
 * failures, monitors and global options are copied from the data source through calls run on the
 * main thread into the thread's own members. Static pages go to the configured folder with
 * published modes. A scheduled report is built in a scratch folder with private modes, then
 * zipped, optionally saved and mailed, and handed back through ReportDone. lock_ guards the static
 * settings and the stop flag, and logLock_ guards the report log.
 */
#include "reports/unitStaticReportsThread.h"

#include "config/unitGlobalSettings.h"
#include "net/unitEmailMessage.h"
#include "net/unitMailSend.h"
#include "net/unitSMTPSend.h"
#include "reports/unitDateSpec.h"
#include "reports/unitReportArchive.h"
#include "reports/unitReportPeriod.h"
#include "reports/unitStatistics.h"
#include "reports/unitWeekSchedule.h"
#include "support/unitAtomicFile.h"
#include "support/unitErrors.h"
#include "support/unitExceptions.h"
#include "support/unitKeypoint.h"
#include "support/unitLog.h"
#include "support/unitMainThread.h"
#include "support/unitStreams.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "text/unitDateMacros.h"
#include "text/unitOLInserter.h"
#include "text/unitSubstitutions.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace wardlark
{

namespace
{

namespace fs = std::filesystem;

// These are keypoint ids given to AddKeypoint, one for each place where a pass, page, zip or mail
// step can fail.
constexpr uint32_t kKeypointPass = 0x5A7E0001;
constexpr uint32_t kKeypointMonitor = 0x5A7E0002;
constexpr uint32_t kKeypointSmtpHost = 0x5A7E0011;
constexpr uint32_t kKeypointSender = 0x5A7E0012;
constexpr uint32_t kKeypointSenderInvalid = 0x5A7E0013;
constexpr uint32_t kKeypointRecipient = 0x5A7E0014;
constexpr uint32_t kKeypointSend = 0x5A7E0015;
constexpr uint32_t kKeypointZip = 0x5A7E0020;
// This code goes with the mail keypoints whenever a setting is missing or invalid, or a send
// fails.
constexpr int32_t kCodeBadSetting = -2;

// The pause between passes. Wait ends it early when Stop is called.
constexpr int kPassDelayMs = 1000;
constexpr const char* kDefaultSubject = "Wardlark Report ({{DateTime}})";
constexpr const char* kWebSite = "https://www.wardlark.example/";

// The number written at the start of each report log line. Only rlError lines are also copied to
// the program log.
enum TReportLogKind : int
{
    rlInfo = 0,
    rlError = 1,
    rlWarning = 2,
};

// Used as the mail body when the report's message trims to empty.
std::string DefaultBody()
{
    return std::string("Hello,\r\n\r\nPlease see the attached report.\r\n\r\n--\r\nBest regards,\r\n"
                       "  Server monitoring software,\r\n") +
           kWebSite;
}

// Replaces `path` whole, so that a reader (another web server publishing the folder) never
// sees a half-written page, and a link planted in a shared folder is never written through.
bool WriteFileWhole(const std::string& path, std::string_view bytes, mode_t mode)
{
    // Any exception from the replace becomes false, so a failing page write is logged by the
    // caller instead of ending the pass.
    try
    {
        ReplaceFileContent(path, bytes, mode, TFileModeRule::KeepTarget, false);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// The text a builder wrote into a memory stream.
std::string StreamText(TMemoryStream& stream)
{
    // Rewinds first, so the whole stream is read wherever the builder left its position. An empty
    // stream skips the read.
    std::string text(static_cast<size_t>(stream.Size()), '\0');
    stream.SetPosition(0);
    if (!text.empty())
        stream.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
    return text;
}

// A monitor name that becomes a file name must not be empty, "." or "..", and must not hold '/' or
// NUL, so its page and chart stay inside the report folder.
bool IsFileNameSafe(std::string_view uin)
{
    return !uin.empty() && uin != "." && uin != ".." && uin.find('/') == std::string_view::npos &&
           uin.find('\0') == std::string_view::npos;
}

// Splits the report's recipient list at commas; empty entries are left out.
std::vector<std::string> SplitRecipients(const std::string& recipients)
{
    std::vector<std::string> list;
    // For "a, ,b" the blank middle field trims to empty and is dropped, leaving "a" and "b".
    const int count = FieldCount(recipients, ',');
    for (int i = 0; i < count; ++i)
    {
        std::string address = Trim(Field(recipients, i, ','));
        if (!address.empty())
            list.push_back(std::move(address));
    }
    return list;
}

} // namespace

std::string BuildSummaryReport(const std::string& folder, TDateTime from, TDateTime to, const TWardlarkList& monitors,
                               const TReportContext& context)
{
    const std::string templateText = ReadReportTemplate(context.SharedFolder, kSummaryTemplate);
    // An empty template text ends here with an empty path, and no file is written.
    if (templateText.empty())
        return "";
    const uint32_t fromSeconds = LocalUnixSeconds(from);
    const uint32_t toSeconds = LocalUnixSeconds(to);
    TOptionsList fields;
    fields.WriteString("FrDate", LocalDateTimeText(from));
    fields.WriteString("ToDate", LocalDateTimeText(to));
    // Guards the unsigned subtraction: a reversed range gives a zero duration instead of wrapping
    // round.
    fields.WriteString("Period", StatDurationText(toSeconds > fromSeconds ? toSeconds - fromSeconds : 0, 0));
    // If RFC822Date throws, the local date-time text is used for the generation date instead.
    try
    {
        fields.WriteString("GenerationDate", RFC822Date(Now()));
    }
    catch (const std::exception&)
    {
        fields.WriteString("GenerationDate", LocalDateTimeText(Now()));
    }
    std::vector<std::pair<std::string, const TWardlark*>> sorted;
    for (int i = 0; i < monitors.Count(); ++i)
        if (const TWardlark* monitor = monitors.Monitor(i))
            sorted.emplace_back(LowerCase(monitor->DisplayName), monitor);
    // stable_sort keeps list order among display names that are equal once lower-cased.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!sorted.empty())
        fields.WriteString("MonitorsList", "TRUE");
    for (size_t i = 0; i < sorted.size(); ++i)
    {
        const TWardlark& monitor = *sorted[i].second;
        const int row = static_cast<int>(i) + 1;
        // Rows are numbered from 1. Row 1 (i = 0) is "Even", row 2 is "Odd", and so on,
        // alternating.
        fields.WriteString("Row_" + std::to_string(row), i % 2 == 1 ? "Odd" : "Even");
        fields.WriteString("MonitorName_" + std::to_string(row), HtmlEscape(monitor.DisplayName));
        // A monitor whose name is unsafe as a file name keeps its row and name but gets no
        // statistics fields.
        if (!IsFileNameSafe(monitor.Name))
            continue;
        // Each monitor gets a fresh reader that reads its statistics from fromSeconds on.
        TStatistics reader;
        reader.SetFolder(context.DataFolder + "stats/");
        reader.SelectMonitorSince(monitor.Name, fromSeconds);
        reader.Summarize(fromSeconds, toSeconds, row, &fields);
    }
    AddColourFields(fields);
    const std::string text = ReplaceAll(RenderTml(templateText, fields), "N/A", "&ndash;");
    // Both ends of the range are in the file name, so summaries for different periods sit side by
    // side, while a rerun of the same period replaces its file.
    const std::string path = WithTrailingDelimiter(folder) + "Wardlark Summary Report " +
                             FormatDateTime("yyyy.mm.dd", from) + "-" + FormatDateTime("yyyy.mm.dd", to) + ".htm";
    ReplaceFileContent(path, text, kPublishedFileMode, TFileModeRule::KeepTarget, false);
    return path;
}

// ---------------------------------------------------------------------------------------------

TStaticReportsThread::TStaticReportsThread(IMainThreadDispatcher& dispatcher, IReportsDataSource& source,
                                           std::string sharedFolder, std::string dataFolder, uint32_t scheduleCheckMs)
    : source_(source), sharedFolder_(WithTrailingDelimiter(sharedFolder)),
      dataFolder_(WithTrailingDelimiter(dataFolder)), scheduleCheckMs_(scheduleCheckMs), caller_(dispatcher)
{
    // The thread starts only after the initialiser list has run, so the members it reads are
    // already set.
    thread_ = std::thread([this] { Run(); });
}

TStaticReportsThread::~TStaticReportsThread()
{
    Stop();
}

void TStaticReportsThread::EnableStaticPages(const std::string& folder, int seconds)
{
    TMutexLock guard(lock_);
    staticFolder_ = WithTrailingDelimiter(folder);
    // Seconds become milliseconds clamped to 1000 .. 0x7FFFFFFF. For example, 0 or a negative
    // value gives 1000 ms, and 300 gives 300000 ms. The 64-bit product keeps a large seconds value
    // from overflowing int.
    staticPeriodMs_ = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{seconds} * 1000, 1000, 0x7FFFFFFF));
    staticOn_ = true;
}

void TStaticReportsThread::DisableStaticPages()
{
    TMutexLock guard(lock_);
    staticOn_ = false;
}

bool TStaticReportsThread::StaticPagesEnabled() const
{
    TMutexLock guard(lock_);
    return staticOn_;
}

std::string TStaticReportsThread::StaticFolder() const
{
    TMutexLock guard(lock_);
    return staticFolder_;
}

uint32_t TStaticReportsThread::StaticPeriodMs() const
{
    TMutexLock guard(lock_);
    return staticPeriodMs_;
}

void TStaticReportsThread::AbortSending()
{
    // Interrupts a mail send in progress. SendReport resets abort_ before each send, so an abort
    // does not carry over to the next report.
    abort_.Abort();
}

void TStaticReportsThread::Stop()
{
    {
        TMutexLock guard(lock_);
        staticOn_ = false;
        terminated_ = true;
        // abort_ is raised under lock_. SendReport resets it under the same lock only when
        // terminated_ is false, so a stop can never be undone.
        abort_.Abort();
    }
    // A call queued for the main thread is released; it does nothing when the main thread
    // reaches it later.
    caller_.Cancel();
    // The notify ends a pending Wait early, and the join waits for the current pass to finish.
    // Because of that join, Stop (and the destructor) must not run on the reports thread itself.
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

std::string TStaticReportsThread::ReportLogText() const
{
    // Joins the log lines with CRLF, with no separator after the last line.
    TMutexLock guard(logLock_);
    std::string text;
    for (const std::string& line : reportLog_)
    {
        if (!text.empty())
            text += "\r\n";
        text += line;
    }
    return text;
}

bool TStaticReportsThread::Terminated() const
{
    TMutexLock guard(lock_);
    return terminated_;
}

void TStaticReportsThread::Wait(int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    TMutexLock guard(lock_);
    // Returns at the deadline or once Stop has set terminated_. A wakeup without a stop just waits
    // again until the same deadline.
    while (!terminated_)
        if (!guard.WaitUntil(wake_, deadline))
            return;
}

bool TStaticReportsThread::CallOnMainThread(const std::function<void()>& call)
{
    // Once stopped, no call is queued and false is returned. Otherwise caller_ runs the call on
    // the main thread and its result is returned.
    if (Terminated())
        return false;
    return caller_.Call(call);
}

void TStaticReportsThread::Run()
{
    threadId_ = CurrentThreadId();
    InstallThreadAltStack();
    while (!Terminated())
    {
        try
        {
            // An exception from a pass is recorded as a keypoint and the loop goes on. passes_
            // counts every pass, failed or not.
            Pass();
        }
        catch (...)
        {
            AddKeypoint(kKeypointPass, kKeypointException, 10);
        }
        ++passes_;
        Wait(kPassDelayMs);
    }
}

void TStaticReportsThread::AddReportLog(const std::string& message, int kind, bool append, int indent)
{
    {
        TMutexLock guard(logLock_);
        // append adds the message to the last line. With an empty log it starts a new line
        // "kind|indent|time|message" instead.
        if (append && !reportLog_.empty())
            reportLog_.back() += message;
        else
            reportLog_.push_back(std::to_string(kind) + "|" + std::to_string(indent) + "|" + LongTimeText() + "|" +
                                 message);
    }
    if (kind == rlError)
        LogMessage(message);
}

void TStaticReportsThread::ClearReportLog()
{
    TMutexLock guard(logLock_);
    reportLog_.clear();
}

TStaticReportsThread::TMode TStaticReportsThread::DueMode()
{
    TMode mode = TMode::None;
    {
        TMutexLock guard(lock_);
        // Static pages are due when they are enabled with a folder, and either none has been
        // generated yet or staticPeriodMs_ has passed since the last success.
        if (staticOn_ && !staticFolder_.empty() &&
            (!generatedStatic_ || TickCount() - lastStaticTick_ >= staticPeriodMs_))
            mode = TMode::Static;
    }
    // The schedule is checked at most once per scheduleCheckMs_. Between checks only the static
    // decision is returned.
    if (checkedSchedule_ && TickCount() - lastScheduleTick_ < scheduleCheckMs_)
        return mode;
    checkedSchedule_ = true;
    lastScheduleTick_ = TickCount();
    // If the copy cannot run because of a stop, nothing is due, not even static pages.
    if (!CallOnMainThread([this] { source_.CopyReports(reports_); }))
        return TMode::None;
    const TDateTime now = Now();
    // A due scheduled report takes priority over static pages. Only the first due report in list
    // order is taken, and it is copied into report_.
    for (int i = 0; i < reports_.Count(); ++i)
    {
        const TReport* report = reports_.Report(i);
        if (report != nullptr && report->IsDue(now))
        {
            report_.Assign(*report);
            return TMode::Scheduled;
        }
    }
    return mode;
}

void TStaticReportsThread::PrepareStatic(std::string& folder)
{
    fields_.Clear();
    const TDateTime today = std::floor(Now());
    fields_.WriteString("DateDesc", "&nbsp;for the last 30 days");
    fields_.WriteString("StatDateDesc", "&nbsp;for the last 24 hours");
    fields_.WriteString("FrDate", LocalDateTimeText(today - 30));
    fields_.WriteString("ToDate", LocalDateTimeText(today));
    // A zero scheduledFrom_ tells GenerateMonitor to read only the last day.
    scheduledFrom_ = 0;
    fileMode_ = kPublishedFileMode;
    folderMode_ = kPublishedFolderMode;
    TMutexLock guard(lock_);
    folder = staticFolder_;
}

void TStaticReportsThread::PrepareScheduled(std::string& folder)
{
    fields_.Clear();
    TDateTime from = 0;
    TDateTime to = 0;
    ReportPeriod(report_, Now(), from, to);
    // Kept at least 1, because 0 means static mode to GenerateMonitor. Without the clamp, a period
    // starting at the epoch would be treated as static.
    scheduledFrom_ = std::max<uint32_t>(LocalUnixSeconds(from), 1);
    fileMode_ = kPrivateFileMode;
    folderMode_ = kPrivateFolderMode;
    const std::string fromText = LocalDateTimeText(from);
    const std::string toText = LocalDateTimeText(to);
    fields_.WriteString("FrDate", fromText);
    fields_.WriteString("ToDate", toText);
    fields_.WriteString("ReportType", "Scheduled");
    if (!report_.Title.empty())
        fields_.WriteString("ReportName", "&nbsp;(" + HtmlEscape(report_.Title) + ")");
    fields_.WriteString("StatDateDesc", ": " + fromText + " - " + toText);
    folder = dataFolder_ + "report/";
    // The scratch folder is emptied so that the zip holds only this report's files.
    ClearScratchFolder(folder);
}

void TStaticReportsThread::ClearScratchFolder(const std::string& folder)
{
    // Depth first; the first file that cannot be deleted ends the clearing.
    std::function<bool(const fs::path&)> clear = [&clear](const fs::path& path)
    {
        std::error_code error;
        fs::directory_iterator it(path, error);
        // A folder that cannot be opened counts as cleared.
        if (error)
            return true;
        std::vector<fs::path> children;
        // Children are collected before any is removed, so removal does not disturb the iteration.
        // An iteration error stops the collecting.
        for (; it != fs::directory_iterator() && !error; it.increment(error))
            children.push_back(it->path());
        for (const fs::path& child : children)
        {
            std::error_code statusError;
            // symlink_status means a link to a folder is removed as a file and never followed.
            const fs::file_status status = fs::symlink_status(child, statusError);
            if (fs::is_directory(status))
            {
                if (!clear(child))
                    return false;
                std::error_code removeError;
                // A folder that cannot be removed is only logged, and clearing goes on.
                if (!fs::remove(child, removeError) || removeError)
                    LogMessage(removeError ? removeError.message() : "Cannot remove folder: " + child.string());
            }
            else
            {
                std::error_code removeError;
                fs::remove(child, removeError);
                if (removeError)
                {
                    LogMessage("Cannot delete file: " + child.string());
                    // A file that cannot be deleted makes every enclosing level return false. The
                    // top folder itself is never removed, and the final result is ignored.
                    return false;
                }
            }
        }
        return true;
    };
    clear(fs::path(folder));
}

void TStaticReportsThread::Pass()
{
    const TMode mode = DueMode();
    if (mode == TMode::None)
        return;
    std::string folder;
    if (mode == TMode::Static)
        PrepareStatic(folder);
    else
        PrepareScheduled(folder);
    // The log is cleared on each due pass, so ReportLogText shows only the latest generation.
    ClearReportLog();
    // These results are not checked. After a stop, GeneratePages returns false at its first
    // Terminated check.
    CallOnMainThread([this] { source_.CopyFailures(failures_); });
    CallOnMainThread([this] { source_.CopyMonitors(monitors_); });
    CallOnMainThread([this] { source_.GetGlobalOptions(globalOptions_); });
    AddReportLog("Generating report.", rlInfo, false, 0);
    if (!GeneratePages(folder))
    {
        AddReportLog("Operation failed.", rlError, false, 2);
        return;
    }
    // Static bookkeeping changes only after a successful generation, so a failed static run is due
    // again on the next pass.
    if (mode == TMode::Static)
    {
        generatedStatic_ = true;
        lastStaticTick_ = TickCount();
        ++staticGenerations_;
        return;
    }
    FinishScheduled(Now());
}

bool TStaticReportsThread::GeneratePages(const std::string& folder)
{
    if (Terminated())
        return false;
    const TReportContext context = MakeReportContext(sharedFolder_, dataFolder_, globalOptions_);
    // Missing images only add a warning. A stylesheet that fails to build is skipped silently,
    // while the index page is required.
    if (CopyReportImages(folder, sharedFolder_, fileMode_, folderMode_) != kImagesOk)
        AddReportLog("Cannot save some report images.", rlWarning, false, 2);

    AddColourFields(fields_);
    {
        TMemoryStream css;
        if (BuildStyleSheet(css, fields_, context) == kPageOk)
            WriteFileWhole(folder + "default.css", StreamText(css), fileMode_);
    }
    {
        TMemoryStream index;
        if (BuildIndexPage(index, monitors_, failures_, fields_, context) != kPageOk ||
            !WriteFileWhole(folder + "index.htm", StreamText(index), fileMode_))
        {
            AddReportLog("Cannot save index.htm", rlError, false, 2);
            return false;
        }
    }
    // Without a page template no monitor page can be built, so the whole generation fails.
    const std::string pageTemplate = ReadReportTemplate(sharedFolder_, kPageTemplate);
    if (pageTemplate.empty())
    {
        AddReportLog("Page template is empty.", rlError, false, 2);
        return false;
    }
    bool ok = true;
    for (int i = 0; i < monitors_.Count(); ++i)
    {
        // Stop is checked before each monitor. A monitor that throws fails the pass but the rest
        // are still generated. GenerateMonitor's false result does not fail the pass.
        if (Terminated())
            return false;
        const TWardlark* monitor = monitors_.Monitor(i);
        if (monitor == nullptr)
            continue;
        try
        {
            GenerateMonitor(*monitor, folder, pageTemplate, context);
        }
        catch (...)
        {
            AddKeypoint(kKeypointMonitor, kKeypointException, 10);
            ok = false;
        }
    }
    return ok;
}

bool TStaticReportsThread::GenerateMonitor(const TWardlark& monitor, const std::string& folder,
                                           const std::string& pageTemplate, const TReportContext& context)
{
    const std::string quotedName = "\"" + monitor.DisplayName + "\"";
    if (!IsFileNameSafe(monitor.Name))
    {
        AddReportLog("Cannot save page for " + quotedName, rlWarning, false, 2);
        return false;
    }
    // Files use the lower-cased Name. For example, "AB12" gives ab12.htm and images/ab12.png.
    const std::string name = LowerCase(monitor.Name);
    TStatistics reader;
    reader.SetFolder(dataFolder_ + "stats/");
    // The page and its chart show the last day (static pages) or the report's period: only
    // that end of the file is read.
    reader.SelectMonitorSince(monitor.Name, scheduledFrom_ != 0 ? scheduledFrom_ : LocalUnixSeconds(Now() - 1));
    TMemoryStream page;
    // A page that fails to build or write only adds a warning and the chart is still drawn. Only a
    // chart failure returns false.
    if (BuildMonitorPage(page, monitor, &reader, fields_, pageTemplate, context) != kPageOk ||
        !WriteFileWhole(folder + name + ".htm", StreamText(page), fileMode_))
        AddReportLog("Cannot save page for " + quotedName, rlWarning, false, 2);
    // DrawChart runs on this thread, using the reader as positioned above.
    const std::string chart = source_.DrawChart(reader);
    if (chart.empty() || !WriteFileWhole(folder + "images/" + name + ".png", chart, fileMode_))
    {
        AddReportLog("Cannot save statistics chart for " + quotedName, rlWarning, false, 2);
        return false;
    }
    return true;
}

void TStaticReportsThread::FinishScheduled(TDateTime t)
{
    std::string zipName = ExpandDateMacros(report_.ArchiveName, t) + ".zip";
    // The name comes from the user: it must not lead out of the folders it is meant for.
    std::replace(zipName.begin(), zipName.end(), '/', '_');
    std::replace(zipName.begin(), zipName.end(), '\0', '_');
    fields_.WriteString("ZipName", zipName);
    AddReportLog("Creating " + zipName, rlInfo, false, 0);
    const std::string archive = dataFolder_ + zipName;
    // The scratch folder is zipped into the data folder, where the archive is removed again at the
    // end.
    const bool zipped = ZipFolder(dataFolder_ + "report/", archive);
    if (!zipped)
    {
        AddKeypoint(kKeypointZip, kKeypointFileNotWritten, 10);
        AddReportLog("Error zipping the report.", rlError, false, 2);
    }
    if (zipped && report_.SaveReport)
    {
        const std::string destination = WithTrailingDelimiter(report_.SaveFolder);
        AddReportLog("Saving report to " + destination, rlInfo, false, 0);
        // A failed save is logged, but the report is still sent.
        if (destination.empty() || !ForceDirectories(destination, kPublishedFolderMode))
            AddReportLog("Cannot create destination folder.", rlError, false, 2);
        else
        {
            try
            {
                CopyFileReplacing(archive, destination + zipName, kPublishedFileMode);
            }
            catch (const std::exception&)
            {
                AddReportLog("Cannot save " + destination + zipName, rlError, false, 2);
            }
        }
    }
    // The send result only affects the log and keypoints here.
    if (zipped && report_.SendReport)
        SendReport(archive, t);
    std::error_code error;
    // After saving and sending, only the saved copy remains.
    if (FileExists(archive) && !fs::remove(archive, error))
        LogMessage("Cannot delete " + archive);
    // Restarts the schedule timer, so the next check comes a full scheduleCheckMs_ after the
    // report finished.
    lastScheduleTick_ = TickCount();
    const std::string log = ReportLogText();
    const std::string reportName = report_.Name;
    // The lambda captures locals by reference. That is sound only because the caller waits for the
    // main thread. After a stop the call is skipped and ReportDone does not run.
    CallOnMainThread([this, &reportName, &log] { source_.ReportDone(reportName, log); });
    ++scheduledReports_;
}

bool TStaticReportsThread::SendReport(const std::string& archive, TDateTime t)
{
    AddReportLog("Sending report to " + report_.Recipients, rlInfo, false, 0);
    TOptionsList global;
    // The options are read again at send time rather than taken from the pass's copy.
    CallOnMainThread([this, &global] { source_.GetGlobalOptions(global); });
    {
        // An abort meant for an earlier report is dropped; a stop is kept (both under the lock,
        // so a stop that comes now is never lowered).
        TMutexLock guard(lock_);
        if (!terminated_)
            abort_.Reset();
    }
    bool sent = false;
    try
    {
        // Exceptions from composing or sending become an error log line. Every failure also adds a
        // keypoint and a program log message.
        sent = SendWith(global, archive, t);
    }
    catch (const std::exception& error)
    {
        AddReportLog(error.what(), rlError, false, 2);
    }
    if (!sent)
    {
        AddKeypoint(kKeypointSend, kCodeBadSetting, 10);
        LogMessage("Error sending the report.");
    }
    return sent;
}

bool TStaticReportsThread::SendWith(const TOptionsList& global, const std::string& archive, TDateTime t)
{
    const auto refuse = [this](const std::string& message, uint32_t keypoint)
    {
        AddReportLog(message, rlError, false, 2);
        AddKeypoint(keypoint, kCodeBadSetting, 10);
        return false;
    };
    // The checks run in order: host, sender present, sender valid, then recipients. The first
    // failure ends the send.
    const std::string host = Trim(global.ReadString(gs::kSMTPHost));
    if (host.empty())
        return refuse("SMTP server is not specified", kKeypointSmtpHost);
    const std::string sender = Trim(global.ReadString(gs::kSender));
    if (sender.empty())
        return refuse("Sender e-mail address is not specified", kKeypointSender);
    if (!IsValidEmailAddress(sender))
        return refuse("Sender e-mail address is not valid: " + sender, kKeypointSenderInvalid);
    const std::vector<std::string> recipients = SplitRecipients(report_.Recipients);
    if (recipients.empty())
    {
        AddReportLog("Recipient e-mail address is not valid: " + Trim(report_.Recipients), rlInfo, false, 0);
        AddKeypoint(kKeypointRecipient, kCodeBadSetting, 10);
        return false;
    }
    for (const std::string& recipient : recipients)
        if (!IsValidEmailAddress(recipient))
        {
            AddReportLog("Recipient e-mail address is not valid: " + recipient, rlInfo, false, 0);
            AddKeypoint(kKeypointRecipient, kCodeBadSetting, 10);
            return false;
        }

    std::string subject = Trim(report_.Subject);
    if (subject.empty())
        subject = kDefaultSubject;
    std::string body = Trim(report_.Message);
    if (body.empty())
        body = DefaultBody();
    TEmailMessage message;
    message.SetCharset("utf-8");
    message.SetBody(ExpandDateMacros(body, t));
    message.SetSubject(ExpandDateMacros(subject, t));
    // The header gets the recipient text as typed, while the envelope uses the split, validated
    // addresses.
    message.SetTo(report_.Recipients);
    message.SetFrom(sender);
    message.SetReplyTo(sender);
    message.Attachments.AddFile(archive, "application/zip");
    const std::string text = message.ComposeText();

    // Passing &abort_ lets AbortSending or Stop interrupt the transfer.
    const TMailOutcome outcome = SendComposedMail(MailServerOf(global), sender, recipients, text, &abort_);
    if (outcome.Sent)
        return true;
    // A socket error's text is preferred over the server reply. With neither, a generic "SMTP
    // error." line is logged.
    const std::string reason = outcome.SocketError != 0 ? outcome.SocketErrorText : outcome.Reply;
    AddReportLog(reason.empty() ? "SMTP error." : reason, rlError, false, 2);
    return false;
}

} // namespace wardlark
