#include "engine/unitMonitorThread.h"

#include "config/unitGlobalSettings.h"
#include "config/unitMonitorOptions.h"
#include "engine/unitAlerts.h"
#include "engine/unitCheckLogs.h"
#include "engine/unitCheckTypes.h"
#include "engine/unitInternetCheck.h"
#include "net/unitBlockSocket.h"
#include "support/unitDateRoutines.h"
#include "support/unitErrors.h"
#include "support/unitExceptions.h"
#include "support/unitFileStream.h"
#include "support/unitKeypoint.h"
#include "support/unitStreams.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"

#include <chrono>
#include <cstdio>

namespace wardlark
{

namespace
{

// Stack of a worker thread: checks need little, and a thousand workers must stay cheap.
constexpr size_t kWorkerStackSize = 256 * 1024;
constexpr int kLogSaveAttempts = 10;
// An idle worker keeps at most this much of a check's buffers for the next one.
constexpr size_t kKeptContentCapacity = 16 * 1024;
constexpr size_t kKeptLogLines = 64;
// How long an expired worker waits for the main thread to take up its last events.
constexpr int kExpiryRecheckMs = 100;
constexpr int kLogSaveDelayMs = 10;

constexpr uint32_t kKeypointNoName = 0x51A0C301;
constexpr uint32_t kKeypointDisabled = 0x51A0C302;
constexpr uint32_t kKeypointUnknownType = 0x51A0C303;
constexpr uint32_t kKeypointLogFolder = 0x51A0C304;
constexpr uint32_t kKeypointLogWrite = 0x51A0C305;
constexpr uint32_t kKeypointEscaped = 0x51A0C306;
constexpr int32_t kCodeException = -1;
constexpr int32_t kCodeFolderNotCreated = -103;
constexpr int32_t kCodeFileNotWritten = -107;

using Clock = std::chrono::steady_clock;

// What a worker without a settings snapshot reads.
const TOptionsSnapshot::TVersion& EmptyOptions()
{
    static const TOptionsSnapshot::TVersion empty = std::make_shared<const TOptionsList>();
    return empty;
}

} // namespace

TMonitorThread::TMonitorThread(IMainThreadDispatcher& dispatcher, std::string dataFolder, uint32_t expiryMs)
    : events_(dispatcher), dataFolder_(std::move(dataFolder)), expiryMs_(expiryMs), globalOptions_(EmptyOptions())
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWorkerStackSize);
    const int error = pthread_create(&thread_, &attributes, &TMonitorThread::ThreadMain, this);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        throw EWardlarkError("Cannot create a monitor thread.");
}

TMonitorThread::~TMonitorThread()
{
    {
        TMutexLock guard(lock_);
        terminated_ = true;
    }
    // Events not run yet never run: they may refer to this worker.
    events_.Close();
    Abort();
    wake_.notify_all();
    pthread_join(thread_, nullptr);
}

void* TMonitorThread::ThreadMain(void* self)
{
    static_cast<TMonitorThread*>(self)->threadId_ = CurrentThreadId();
    InstallThreadAltStack();
    try
    {
        static_cast<TMonitorThread*>(self)->Loop();
    }
    catch (...)
    {
        AddKeypoint(kKeypointEscaped, kCodeException);
    }
    return nullptr;
}

void TMonitorThread::Loop()
{
    Clock::time_point idleStart = Clock::now();
    int failedRuns = 0;
    for (;;)
    {
        {
            TMutexLock guard(lock_);
            if (terminated_)
                return;
            if (state_ != wsAssigned)
            {
                Clock::time_point expiry = idleStart + std::chrono::milliseconds(expiryMs_);
                if (Clock::now() > expiry)
                {
                    // An owner frees an expired worker, which drops what it has not delivered:
                    // a result still on its way to the main thread would be lost.
                    if (!events_.Pending())
                    {
                        state_ = wsExpired;
                        return;
                    }
                    expiry = Clock::now() + std::chrono::milliseconds(kExpiryRecheckMs);
                }
                // Woken at once by an assignment or termination; otherwise sleeps to the expiry.
                guard.WaitUntil(wake_, expiry + std::chrono::milliseconds(1));
                continue;
            }
        }
        try
        {
            StartStep();
            RunCheck();
            FinishStep();
            failedRuns = 0;
        }
        catch (...)
        {
            // The check runs again at once; a second escape in a row ends it as a failure
            // rather than spinning on it for ever.
            AddKeypoint(kKeypointEscaped, kCodeException);
            if (++failedRuns < 2)
                continue;
            failedRuns = 0;
            monitor_->Status = msFailure;
            monitor_->Reason = "Internal error.";
            monitor_->InProgress = 0;
        }
        ReleaseCheckState();
        HandBack();
        idleStart = Clock::now();
    }
}

void TMonitorThread::HandBack()
{
    std::shared_ptr<TWardlark> result;
    {
        TMutexLock guard(lock_);
        result = std::move(monitor_);
        state_ = wsIdle;
        // No client waits on the token any more. Lowered together with the state, under the
        // lock, so that an abort of this check never reaches the next one.
        abort_.Reset();
    }
    // Posted after the worker became idle: an owner that runs OnCheckDone finds it ready for
    // the next monitor. The copy travels with the event.
    if (OnCheckDone)
        events_.Post([this, result] { OnCheckDone(*this, *result); });
}

void TMonitorThread::ReleaseCheckState()
{
    if (contentText_.capacity() > kKeptContentCapacity)
        std::string().swap(contentText_);
    else
        contentText_.clear();
    if (fullLog_.capacity() > kKeptLogLines)
    {
        std::vector<std::string>().swap(fullLog_);
        std::vector<std::string>().swap(shortLog_);
    }
    fullLog_.clear();
    shortLog_.clear();
    currentOptions_.Clear();
    variables_.Clear();
    agentData_.Clear();
    ownGlobalOptions_.reset();
}

int TMonitorThread::AssignMonitor(const TWardlark& monitor, const std::string& proxyHost,
                                  const std::string& proxyPassword, const std::string& proxyUser,
                                  const std::string& proxyPort)
{
    try
    {
        {
            TMutexLock guard(lock_);
            if (state_ == wsExpired || terminated_)
                return kAssignExpired;
            if (state_ != wsIdle)
                return kAssignBusy;
            auto copy = std::make_unique<TWardlark>();
            copy->Assign(monitor);
            copy->Owner = nullptr;
            copy->LastCheckLog.clear();
            copy->Status = msConfigError;
            copy->Reason.clear();
            monitor_ = std::move(copy);
            proxyHost_ = proxyHost;
            proxyPassword_ = proxyPassword;
            proxyUser_ = proxyUser;
            proxyPort_ = proxyPort;
            state_ = wsAssigned;
        }
        wake_.notify_all();
        return kAssignAccepted;
    }
    catch (...)
    {
        return kAssignError;
    }
}

void TMonitorThread::Abort()
{
    TMutexLock guard(lock_);
    if (state_ != wsExpired)
        state_ = wsAborting;
    abort_.Abort();
}

int TMonitorThread::State() const
{
    TMutexLock guard(lock_);
    return state_;
}

std::string TMonitorThread::MonitorUIN() const
{
    TMutexLock guard(lock_);
    return state_ == wsAssigned && monitor_ ? monitor_->Name : std::string();
}

std::string TMonitorThread::ProxyHost() const
{
    TMutexLock guard(lock_);
    return proxyHost_;
}

std::string TMonitorThread::ProxyPort() const
{
    TMutexLock guard(lock_);
    return proxyPort_;
}

std::string TMonitorThread::ProxyUser() const
{
    TMutexLock guard(lock_);
    return proxyUser_;
}

std::string TMonitorThread::ProxyPassword() const
{
    TMutexLock guard(lock_);
    return proxyPassword_;
}

void TMonitorThread::AddLogLine(const std::string& message, int kind, int indent, bool append)
{
    if (append && !fullLog_.empty())
    {
        fullLog_.back() += message;
        if (kind != lkDebug && !shortLog_.empty())
            shortLog_.back() += message;
    }
    else
    {
        char prefix[48];
        std::snprintf(prefix, sizeof prefix, "%d|%d|", kind, indent);
        std::string line = prefix + LongTimeText() + "|" + message;
        if (kind != lkDebug)
            shortLog_.push_back(line);
        fullLog_.push_back(std::move(line));
    }
    if (OnLog)
        events_.Post([this, message, indent, append, kind] { OnLog(*this, message, indent, append, kind); });
}

void TMonitorThread::SetOutcome(const std::string& message, int kind, int indent, bool append)
{
    AddLogLine(message, kind, indent, append);
    if (kind == lkInfo)
        monitor_->Status = msOK;
    else if (kind == lkError)
        monitor_->Status = msFailure;
    else if (kind == lkWarning)
        monitor_->Status = msConfigError;
    monitor_->Reason = message;
}

std::string TMonitorThread::NetworkFailureText(int socketError, const std::string& socketErrorText,
                                               const std::string& protocol, const std::string& reply) const
{
    if (AbortRequested())
        return "Aborted by the user.";
    if (socketError != 0)
    {
        char prefix[48];
        std::snprintf(prefix, sizeof prefix, "Socket error %d: ", socketError);
        return prefix + socketErrorText;
    }
    return protocol + " error: " + reply;
}

void TMonitorThread::ReportNetworkFailure(const TTCPBlockSocket& socket, const std::string& protocol,
                                          const std::string& reply)
{
    SetOutcome(NetworkFailureText(socket.LastError(), socket.LastErrorDesc(), protocol, reply), lkError, 0);
}

void TMonitorThread::LogNetworkFailure(const TTCPBlockSocket& socket, const std::string& protocol,
                                       const std::string& reply, int indent)
{
    LogNetworkFailure(socket.LastError(), socket.LastErrorDesc(), protocol, reply, indent);
}

void TMonitorThread::LogNetworkFailure(int socketError, const std::string& socketErrorText, const std::string& protocol,
                                       const std::string& reply, int indent)
{
    AddLogLine(NetworkFailureText(socketError, socketErrorText, protocol, reply), lkError, indent);
}

void TMonitorThread::FetchGlobalOptions()
{
    if (optionsFetched_)
        return;
    optionsFetched_ = true;
    ownGlobalOptions_.reset();
    globalOptions_ = globalSource_ != nullptr ? globalSource_->Current() : EmptyOptions();
}

TOptionsList& TMonitorThread::WritableGlobalOptions()
{
    if (!ownGlobalOptions_)
        ownGlobalOptions_ = std::make_unique<TOptionsList>(*globalOptions_);
    return *ownGlobalOptions_;
}

void TMonitorThread::StartStep()
{
    fullLog_.clear();
    shortLog_.clear();
    if (OnCheckStart)
    {
        auto started = std::make_shared<TWardlark>();
        started->Assign(*monitor_);
        events_.Post([this, started] { OnCheckStart(*this, *started); });
    }
}

void TMonitorThread::CloseTiming()
{
    const uint32_t now = TickCount();
    if (endTick_ == 0)
        endTick_ = now;
    monitor_->ResponseTime = static_cast<int32_t>(endTick_ - startTick_);
    monitor_->LastCheckTick = now;
}

void TMonitorThread::RunCheck()
{
    // Checks read global defaults (certificate verification) and every checked monitor's
    // history log reads the settings: they are fetched before the clock starts, so that a busy
    // main thread never counts as the server's response time.
    optionsFetched_ = false;
    FetchGlobalOptions();
    endTick_ = 0;
    startTick_ = TickCount();
    variables_.Clear();
    agentData_.Clear();
    contentText_.clear();

    bool checked = false;
    if (monitor_->DisplayName.empty())
    {
        SetOutcome("Monitor name is not specified.", lkWarning, 0);
        AddKeypoint(kKeypointNoName, kCodeException);
    }
    else if (monitor_->Enabled == 0)
    {
        SetOutcome("Monitor is disabled.", lkWarning, 0);
        AddKeypoint(kKeypointDisabled, kCodeException);
    }
    else
    {
        checked = RunCheckOfType(*this);
        if (!checked)
        {
            SetOutcome("Unknown monitor type.", lkError, 0);
            AddKeypoint(kKeypointUnknownType, kCodeException);
        }
    }
    CloseTiming();
    if (checked)
    {
        RunInternetConnectionCheck(*this);
        currentOptions_.SetText(monitor_->GeneralOptions);
        WriteHistoryLog(*this);
        RunAlertStep(*this);
    }
    if (monitor_->Status == msOK)
        AddLogLine("Operation complete.", lkInfo, 0);
    else
        AddLogLine("Operation failed.", lkError, 0);
    monitor_->InProgress = 0;
}

void TMonitorThread::FinishStep()
{
    std::string text;
    for (size_t i = 0; i < shortLog_.size(); ++i)
    {
        if (i > 0)
            text += "\r\n";
        text += shortLog_[i];
    }
    monitor_->LastCheckLog = std::move(text);
    SaveFullLog();
}

void TMonitorThread::SaveFullLog()
{
    const std::string folder = dataFolder_ + "logs/";
    if (!DirectoryExists(folder) && !ForceDirectories(folder))
    {
        AddKeypoint(kKeypointLogFolder, kCodeFolderNotCreated);
        return;
    }
    TMemoryStream content;
    for (const std::string& line : fullLog_)
    {
        content.WriteBuffer(line.data(), static_cast<int32_t>(line.size()));
        content.WriteBuffer("\r\n", 2);
    }
    const std::string path = folder + LowerCase(monitor_->Name) + ".log";
    for (int attempt = 0; attempt < kLogSaveAttempts; ++attempt)
    {
        try
        {
            // Rewritten in place: a check log needs neither the atomic replacement nor the
            // flush that project files get, and creating files would serialise the workers
            // on the folder's lock. A reader may see the old log's tail for a moment.
            TFileStream file(path, TFileMode::Rewrite);
            content.SaveToStream(file);
            file.SetSize(file.Position());
            return;
        }
        catch (...)
        {
            AddKeypoint(kKeypointLogWrite, kCodeFileNotWritten);
            SleepMs(kLogSaveDelayMs);
        }
    }
}

bool VerifiesCertificate(TMonitorThread& worker, const TOptionsList& typeOptions)
{
    const std::string own = Trim(typeOptions.ReadString(mo::kVerifyCertificate));
    if (!own.empty())
        return own == "TRUE";
    worker.FetchGlobalOptions();
    return worker.GlobalOptionsCopy().ReadBool(gs::kVerifyCertificates);
}

} // namespace wardlark
