/*
 * Tests the project scheduler end to end against a temporary data folder, a headless event loop
 * and a global options list. Monitors are added as TCP checks on the loopback host. SchedulerTick
 * hands due checks to workers, and the loop runs until their results come back. Outcomes are read
 * from the monitor's fields, from the per-monitor statistics under "stats/" and from the failure
 * list. Other tests drive OnCheckDone directly with a copy of a monitor, so no worker is needed,
 * and some destroy the project to see what it writes on the way out.
 */
#include "project/unitProject.h"
#include "config/unitGlobalSettings.h"
#include "config/unitMonitorOptions.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "testFixtures.h"
#include "testServers.h"
#include "testWait.h"

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

using namespace wardlark;

namespace
{

// The folder, loop and options are constructed before SetUp builds the project from them. project_
// is declared last, so it is destroyed first, while the loop and folder it was given still exist.
class Project : public ::testing::Test
{
protected:
    void SetUp() override { project_ = std::make_unique<TProject>(loop_, folder_.Path(), globals_); }

    TWardlark* AddTcpMonitor(const std::string& name, int port = 1)
    {
        auto monitor = std::make_unique<TWardlark>();
        monitor->AssignNewIdentity();
        monitor->DisplayName = name;
        monitor->Type = mtCustom;
        monitor->TypeOptions[mtCustom] = "Host=127.0.0.1\r\nPort=" + std::to_string(port);
        return project_->AddMonitor(std::move(monitor));
    }

    // Reads the monitor's statistics through a fresh TStatistics, so it sees what reached the
    // files. It collects each record's Kind from index 0 until RecordAt returns false, giving the
    // event sequence such as {seStarted, seFailed}.
    std::vector<int> Kinds(const std::string& uin)
    {
        TStatistics statistics;
        statistics.SetFolder(folder_.Path() + "stats/");
        statistics.SelectMonitor(uin);
        std::vector<int> kinds;
        TStatRecord record;
        for (int32_t i = 0; statistics.RecordAt(i, record); ++i)
            kinds.push_back(record.Kind);
        return kinds;
    }

    std::string MonitorsFile() const { return folder_.File("wardlarks.dat"); }

    test::TTempFolder folder_;
    THeadlessLoop loop_;
    TOptionsList globals_;
    std::unique_ptr<TProject> project_;
};

TEST_F(Project, DueMonitorIsCheckedAndItsResultTakenBack)
{
    TWardlark* monitor = AddTcpMonitor("closed port");
    EXPECT_EQ(monitor->Status, msNotChecked);
    // A monitor that was never checked is due on the first tick. Its check runs on a worker, so
    // InProgress and WorkerCount are already set when the tick returns.
    project_->SchedulerTick();
    EXPECT_EQ(monitor->InProgress, 1);
    EXPECT_EQ(project_->WorkerCount(), 1u);
    // The result arrives only through the event loop, so the loop must run before Status, Reason,
    // statistics and failures can change.
    ASSERT_TRUE(loop_.RunUntil([&] { return monitor->InProgress == 0; }, 10000));
    EXPECT_EQ(monitor->Status, msFailure);
    EXPECT_EQ(monitor->Reason, "Socket error 111: Connection refused");
    EXPECT_EQ(Kinds(monitor->Name), (std::vector<int>{seStarted, seFailed}));
    ASSERT_EQ(project_->Failures().Count(), 1);
    EXPECT_EQ(project_->Failures().Failure(0)->MonitorUIN, monitor->Name);
    // Not due again before its interval.
    project_->SchedulerTick();
    EXPECT_EQ(monitor->InProgress, 0);
}

// Elapsed time is taken as unsigned now minus last. Wrapped case: now = 0xEA60 - 0x1000 = 55904,
// and 55904 - 0xFFFFF000 wraps to 55904 + 4096 = 60000, exactly the interval, so it is due. The
// last row wraps to 0x2000 = 8192 ms, which is not due. A last value of 0 is due at once even
// though only 5 ms passed.
TEST(ProjectSchedule, DueTestSurvivesTheTickCounterWrapping)
{
    const struct
    {
        uint32_t last;
        uint32_t now;
        uint32_t interval;
        bool due;
    } cases[] = {
        {0, 5, 60000, true},                               // never checked
        {1000, 60999, 60000, false},                       // one millisecond early
        {1000, 61000, 60000, true},                        // exactly the interval
        {0xFFFFF000u, 0x0000EA60u - 0x1000u, 60000, true}, // the counter wrapped in between
        {0xFFFFF000u, 0x00001000u, 60000, false},          // wrapped, but only 8 s later
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsCheckDue(c.last, c.now, c.interval), c.due) << c.last << " " << c.now;
}

// The monitor's own interval of 600000 would keep a check 61000 ms old waiting. Only when the
// override is TRUE does the failure interval decide: "0" and the unparsable "x" make it due, while
// "120" keeps it waiting.
TEST_F(Project, FailedMonitorsFollowTheRecheckInterval)
{
    TWardlark* monitor = AddTcpMonitor("failing");
    monitor->Interval = 600000;
    monitor->Status = msInetFailure;
    monitor->LastCheckTick = TickCount() - 61000;
    const struct
    {
        const char* override;
        const char* interval;
        bool due;
    } cases[] = {{"FALSE", "30", false}, {"TRUE", "0", true}, {"TRUE", "x", true}, {"TRUE", "120", false}};
    for (const auto& c : cases)
    {
        globals_.WriteString(gs::kICFOverride, c.override);
        globals_.WriteString(gs::kICFInterval, c.interval);
        project_->SchedulerTick();
        EXPECT_EQ(monitor->InProgress == 1, c.due) << c.override << " " << c.interval;
        // Each row starts from the same state: the check started by the previous row is allowed to
        // finish, then the failed status and the 61000 ms age are restored.
        loop_.RunUntil([&] { return monitor->InProgress == 0; }, 10000);
        monitor->Status = msInetFailure;
        monitor->LastCheckTick = TickCount() - 61000;
    }
}

TEST_F(Project, MaintenanceSuspendsMonitorsNamedInsideLongerText)
{
    TWardlark* monitor = AddTcpMonitor("in maintenance");
    auto window = std::make_unique<TMaintenance>();
    window->StartDate = 40000;
    window->Recurrence = rcDaily;
    // EndTime is a fraction of a day, so 86399/86400 reaches the last second. With a daily
    // recurrence the window covers the moment the test runs.
    window->EndTime = 86399.0 / 86400.0;
    // The monitor's name is matched even with other text around it in the window's monitor list.
    window->SetMonitors("prefix" + monitor->Name + "suffix");
    project_->Maintenances().Add(std::move(window));
    project_->SchedulerTick();
    EXPECT_EQ(monitor->InProgress, 0);
    EXPECT_EQ(monitor->Status, msMaintenance);
    EXPECT_EQ(monitor->Reason, "Scheduled maintenance");
    // The log holds two CRLF-separated entries, each "0|0|" plus an 8-character time and the
    // message. So a monitor in maintenance gets a finished log without a check.
    EXPECT_TRUE(std::regex_match(monitor->LastCheckLog,
                                 std::regex("0\\|0\\|[0-9:]{8}\\|The monitor check has been suspended due to the "
                                            "scheduled maintenance\\.\r\n0\\|0\\|[0-9:]{8}\\|Operation complete\\.")))
        << monitor->LastCheckLog;
    EXPECT_EQ(Kinds(monitor->Name), (std::vector<int>{seStarted, seMaintenance}));
    EXPECT_EQ(project_->WorkerCount(), 0u);
}

// The monitor as the file on disk holds it now (what a process killed at this moment leaves).
std::unique_ptr<TWardlark> SavedMonitor(const std::string& file, const std::string& uin)
{
    // Loads a list of its own straight from the file, independent of the project, so the test sees
    // only what is on disk.
    TWardlarkList saved(true);
    saved.LoadFromFile(file, 1, 0);
    const auto* found = static_cast<const TWardlark*>(saved.FindByName(uin));
    if (found == nullptr)
        return nullptr;
    // found points into the local list, which is destroyed on return, so the monitor is copied
    // into an object the caller owns.
    auto copy = std::make_unique<TWardlark>();
    copy->Assign(*found);
    return copy;
}

TEST_F(Project, ConfigurationIsSavedAtOnceStatusOnItsIntervalAndAtShutdown)
{
    TWardlark* monitor = AddTcpMonitor("saved");
    const std::string uin = monitor->Name;
    const std::string afterAdd = test::ReadWholeFile(MonitorsFile());
    ASSERT_FALSE(afterAdd.empty());

    // A real check and its result change the status only: the file stays as it was, also
    // after several passes of the save timer, until the status save interval has passed.
    project_->SchedulerTick();
    ASSERT_TRUE(
        loop_.RunUntil([&] { return monitor->InProgress == 0 && monitor->Status == msFailure; }, test::kWaitMs));
    // Waiting for two more save passes proves the save timer really ran after the result without
    // writing it.
    const int passes = project_->SavePasses();
    ASSERT_TRUE(loop_.RunUntil([&] { return project_->SavePasses() >= passes + 2; }, test::kWaitMs));
    EXPECT_EQ(test::ReadWholeFile(MonitorsFile()), afterAdd) << "a status change was saved at once";
    EXPECT_TRUE(project_->StatusSavePending());

    // A configuration change is saved at once, with the status known by then.
    monitor->DisplayName = "renamed";
    // The edit is saved synchronously: the file is read right after the call without running the
    // loop. That save also carries the pending status and clears the pending flag.
    project_->MonitorEdited(monitor);
    auto saved = SavedMonitor(MonitorsFile(), uin);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->DisplayName, "renamed");
    EXPECT_EQ(saved->Status, msFailure);
    EXPECT_FALSE(project_->StatusSavePending());

    // A later status change is missing from the file (a kill now loses that status, and only
    // that) until the interval has passed.
    TWardlark result;
    result.Assign(*monitor);
    result.Status = msOK;
    result.Reason = "interval";
    // A null worker with a copy stands for a finished check. The project takes the result from the
    // copy's fields.
    project_->OnCheckDone(nullptr, result);
    saved = SavedMonitor(MonitorsFile(), uin);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->Status, msFailure);
    EXPECT_EQ(saved->DisplayName, "renamed");
    // A 50 ms interval lets the pending status save happen within the wait.
    project_->SetStatusSaveInterval(50);
    ASSERT_TRUE(loop_.RunUntil([&] { return !project_->StatusSavePending(); }, test::kWaitMs));
    saved = SavedMonitor(MonitorsFile(), uin);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->Reason, "interval");

    // The status of the last moments is written when the project ends in order.
    project_->SetStatusSaveInterval(TProject::kStatusSaveIntervalMs);
    result.Reason = "shutdown";
    project_->OnCheckDone(nullptr, result);
    project_.reset();
    saved = SavedMonitor(MonitorsFile(), uin);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->Reason, "shutdown");
    EXPECT_EQ(saved->DisplayName, "renamed");
}

TEST_F(Project, UnreadableMonitorFileIsNotOverwrittenByRuntimeChanges)
{
    // A file cut short in its second record, without the checksum that would bring in the
    // backup: the first monitor is kept, the file is unreadable.
    AddTcpMonitor("kept");
    // The file size with one monitor saved marks where the second record begins.
    const size_t oneRecord = test::ReadWholeFile(MonitorsFile()).size();
    AddTcpMonitor("cut off");
    project_.reset();
    std::string cut = test::ReadWholeFile(MonitorsFile());
    // Cutting halfway between the one-record and two-record sizes ends the file inside the second
    // record. For example, 400 and 800 bytes give 600.
    cut.resize((oneRecord + cut.size()) / 2);
    test::WriteWholeFile(MonitorsFile(), cut);
    // Without the checksum file, the damaged file is loaded as it is instead of being replaced by
    // the backup.
    std::filesystem::remove(MonitorsFile() + ".crc");
    const std::string unreadable = test::ReadWholeFile(MonitorsFile());
    project_ = std::make_unique<TProject>(loop_, folder_.Path(), globals_);
    // LoadMonitors reports failure, yet the monitor read before the cut stays in the list.
    EXPECT_FALSE(project_->LoadMonitors());
    ASSERT_EQ(project_->Monitors().Count(), 1);
    // The check of the kept monitor and its result are run-time changes; the save timer that
    // runs after them must leave the file alone.
    TWardlark* kept = project_->Monitors().Monitor(0);
    // An interval of 0 means the first save pass after the check would write the status if
    // run-time saves were allowed at all.
    project_->SetStatusSaveInterval(0);
    project_->SchedulerTick();
    ASSERT_TRUE(loop_.RunUntil([&] { return kept->InProgress == 0 && kept->Status != msNotChecked; }, test::kWaitMs));
    const int passes = project_->SavePasses();
    ASSERT_TRUE(loop_.RunUntil([&] { return project_->SavePasses() > passes; }, test::kWaitMs));
    EXPECT_TRUE(test::ReadWholeFile(MonitorsFile()) == unreadable) << "a run-time save overwrote the unreadable file";
    // Adding a monitor is a user change, and it is saved even over the unreadable file.
    AddTcpMonitor("the user's change is saved");
    EXPECT_NE(test::ReadWholeFile(MonitorsFile()), unreadable);
}

TEST_F(Project, ResultsOfDeletedMonitorsAndOddStatuses)
{
    TWardlark copy;
    copy.AssignNewIdentity();
    copy.DisplayName = "deleted meanwhile";
    copy.LastCheckTick = TickCount();
    copy.ResponseTime = 5;
    const struct
    {
        int status;
        size_t statistics;
        int failures;
    } cases[] = {{msFailure, 1, 1}, {msOK, 2, 1}, {msNotChecked, 2, 2}, {msMaintenance, 2, 3}};
    for (const auto& c : cases)
    {
        copy.Status = c.status;
        project_->OnCheckDone(nullptr, copy);
        EXPECT_EQ(Kinds(copy.Name).size(), c.statistics) << c.status;
        EXPECT_EQ(project_->Failures().Count(), c.failures) << c.status;
    }
    // Results for a monitor the project does not hold never add it to the list.
    EXPECT_EQ(project_->Monitors().Count(), 0);
}

TEST_F(Project, FailureListKeepsTheMostRecent)
{
    TWardlark copy;
    copy.AssignNewIdentity();
    copy.Status = msFailure;
    // kMaxFailures + 5 results push the five oldest out, those with reasons "0" to "4". Index 0
    // then holds the oldest kept, reason "5".
    for (int i = 0; i < TProject::kMaxFailures + 5; ++i)
    {
        copy.Reason = std::to_string(i);
        project_->OnCheckDone(nullptr, copy);
    }
    ASSERT_EQ(project_->Failures().Count(), TProject::kMaxFailures);
    EXPECT_EQ(project_->Failures().Failure(0)->Reason, "5");
}

// The pool never runs more checks than "MaxWorkers": due monitors beyond it wait in the order
// they became due, each once however many ticks pass, and take the worker a finished check
// frees. What happened to a waiting monitor meanwhile counts when its turn comes: removed,
// disabled or in maintenance it is not checked, edited it is checked as it is now.
TEST_F(Project, MaxWorkersCapsThePoolAndDueMonitorsWaitInOrder)
{
    globals_.WriteInteger(gs::kMaxWorkers, 1);
    const std::string gate = folder_.File("gate");
    auto blocking = std::make_unique<TWardlark>();
    blocking->AssignNewIdentity();
    blocking->DisplayName = "holds the only worker";
    blocking->Type = mtConsole;
    // The shell loop polls every 10 ms until the gate file exists, so the only worker stays busy
    // for as long as the test needs.
    blocking->TypeOptions[mtConsole] = "CommandLine=while [ ! -e '" + gate + "' ]; do sleep 0.01; done";
    TWardlark* holder = project_->AddMonitor(std::move(blocking));
    TWardlark* removed = AddTcpMonitor("removed while waiting");
    TWardlark* disabled = AddTcpMonitor("disabled while waiting");
    TWardlark* suspended = AddTcpMonitor("in maintenance when its turn comes");
    TWardlark* edited = AddTcpMonitor("edited while waiting");
    TWardlark* plain = AddTcpMonitor("waits");
    std::vector<std::string> results;
    // Called for each result that is taken back. It records the order and checks at each result
    // that the pool never exceeded one worker.
    project_->OnCheckResult = [&](const TWardlark& monitor)
    {
        results.push_back(monitor.Name);
        EXPECT_LE(project_->WorkerCount(), 1u);
    };

    // Repeated ticks leave the waiting count at 5, so a monitor already waiting is not queued
    // again.
    for (int tick = 0; tick < 3; ++tick)
    {
        project_->SchedulerTick();
        EXPECT_EQ(project_->WorkerCount(), 1u);
        EXPECT_EQ(project_->WaitingCount(), 5u) << "tick " << tick;
    }
    EXPECT_EQ(holder->InProgress, 1);
    EXPECT_EQ(plain->InProgress, 0);

    const std::string removedUin = removed->Name;
    project_->RemoveMonitor(removed);
    project_->SetMonitorEnabled(disabled, false);
    auto window = std::make_unique<TMaintenance>();
    window->StartDate = 40000;
    window->Recurrence = rcDaily;
    window->EndTime = 86399.0 / 86400.0;
    window->SetMonitors(suspended->Name);
    project_->Maintenances().Add(std::move(window));
    // A port different from before makes the log show whether the check used the options as edited
    // or as queued.
    const std::string editedPort = std::to_string(test::FreeLoopbackPort());
    edited->TypeOptions[mtCustom] = "Host=127.0.0.1\r\nPort=" + editedPort;
    project_->MonitorEdited(edited);

    // Creating the gate lets the holding check end, and its worker is freed for the waiting
    // monitors in turn.
    test::WriteWholeFile(gate, "");
    ASSERT_TRUE(loop_.RunUntil([&] { return results.size() == 3 && project_->WaitingCount() == 0; }, test::kWaitMs))
        << results.size();
    EXPECT_EQ(results, (std::vector<std::string>{holder->Name, edited->Name, plain->Name}));
    EXPECT_NE(edited->LastCheckLog.find("|Connecting to 127.0.0.1:" + editedPort), std::string::npos)
        << edited->LastCheckLog;
    EXPECT_EQ(disabled->Status, msNotChecked);
    EXPECT_EQ(suspended->Status, msMaintenance);
    // The removed monitor left only its start record: it never got a check result.
    EXPECT_EQ(Kinds(removedUin), (std::vector<int>{seStarted}));
}

TEST_F(Project, ShutdownWritesStoppedForEnabledMonitors)
{
    TWardlark* enabled = AddTcpMonitor("enabled");
    TWardlark* disabled = AddTcpMonitor("disabled");
    project_->SetMonitorEnabled(disabled, false);
    const std::string enabledUin = enabled->Name;
    const std::string disabledUin = disabled->Name;
    project_.reset();
    // An enabled monitor gets seStopped at shutdown. The disabled one has seDisabled and no
    // seStopped.
    EXPECT_EQ(Kinds(enabledUin), (std::vector<int>{seStarted, seStopped}));
    EXPECT_EQ(Kinds(disabledUin), (std::vector<int>{seStarted, seDisabled}));
}

} // namespace

TEST_F(Project, FailurePopupIsAskedForWhenTheAlertWantsIt)
{
    const struct
    {
        int status;
        int alertState;
        const char* general;
        bool popup;
        bool sound;
    } cases[] = {
        {msFailure, -3, "ShowPopup=TRUE\r\nPlaySound=TRUE", true, true},
        {msInetFailure, -4, "ShowPopup=TRUE", true, false},
        {msInetFailureQuiet, -3, "ShowPopup=TRUE", false, false}, // Internet failure without alerts
        {msFailure, -1, "ShowPopup=TRUE", false, false},          // already shown
        {msFailure, -2, "ShowPopup=TRUE", false, false},
        {msFailure, -3, "ShowPopup=FALSE", false, false},
        {msFailure, 1, "ShowPopup=TRUE", false, false},
    };
    std::vector<std::pair<std::string, bool>> shown;
    project_->OnFailurePopup = [&](const TWardlark& monitor, bool playSound)
    { shown.emplace_back(monitor.Name, playSound); };
    for (const auto& c : cases)
    {
        TWardlark copy;
        copy.AssignNewIdentity();
        copy.Status = c.status;
        copy.AlertState = c.alertState;
        copy.GeneralOptions = c.general;
        shown.clear();
        project_->OnCheckDone(nullptr, copy);
        // The free function and the callback the project fires must agree for each row.
        EXPECT_EQ(WantsFailurePopup(copy), c.popup) << c.status << " " << c.alertState << " " << c.general;
        ASSERT_EQ(shown.size(), c.popup ? 1u : 0u) << c.status << " " << c.alertState;
        if (c.popup)
        {
            EXPECT_EQ(shown[0].first, copy.Name);
            EXPECT_EQ(shown[0].second, c.sound);
        }
    }
    // With a monitor editor open the pop-up is held back.
    project_->SetEditing(true);
    TWardlark copy;
    copy.AssignNewIdentity();
    copy.Status = msFailure;
    copy.AlertState = -3;
    copy.GeneralOptions = "ShowPopup=TRUE";
    shown.clear();
    // While editing, the failure result brings no pop-up. The next result after editing ends shows
    // exactly one.
    project_->OnCheckDone(nullptr, copy);
    EXPECT_TRUE(shown.empty());
    project_->SetEditing(false);
    project_->OnCheckDone(nullptr, copy);
    EXPECT_EQ(shown.size(), 1u);
}
