#include "project/unitMonitorCommands.h"

#include "config/unitOptionsList.h"
#include "project/unitProject.h"
#include "reports/unitStatistics.h"
#include "support/unitMainThread.h"
#include "testFixtures.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace wardlark;

namespace
{

class MonitorCommands : public ::testing::Test
{
protected:
    void SetUp() override { project_ = std::make_unique<TProject>(loop_, folder_.Path(), globals_); }

    TWardlark* Add(const std::string& name, int type, const std::string& typeOptions = "",
                   const std::string& general = "")
    {
        auto monitor = NewMonitorOfType(type);
        monitor->DisplayName = name;
        monitor->DisplayHost = name + ".example";
        monitor->DisplayPort = 100 + type;
        monitor->DisplayAddress = "http://" + name + ".example/";
        monitor->Description = "about " + name;
        monitor->TypeOptions[static_cast<size_t>(type)] = typeOptions;
        monitor->GeneralOptions = general;
        return project_->AddMonitor(std::move(monitor));
    }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (int i = 0; i < project_->Monitors().Count(); ++i)
            names.push_back(project_->Monitors().Monitor(i)->DisplayName);
        return names;
    }

    test::TTempFolder folder_;
    THeadlessLoop loop_;
    TOptionsList globals_;
    std::unique_ptr<TProject> project_;
};

TEST(MergeOptionText, OnlyOptionsChangedBetweenBeforeAndAfterReachTheTarget)
{
    struct Case
    {
        const char* target;
        const char* before;
        const char* after;
        const char* expected; // "" with changed false: target kept
        bool changed;
    };
    const Case cases[] = {
        // Nothing changed in the editor: the target keeps its own values.
        {"A=1\r\nB=x", "A=5\r\nB=y", "A=5\r\nB=y", "A=1\r\nB=x", false},
        // One option changed: only that one is set, others stay.
        {"A=1\r\nB=x", "A=5\r\nB=y", "A=6\r\nB=y", "A=6\r\nB=x", true},
        // Removed in "after": set to empty, which removes the line.
        {"A=1\r\nB=x", "A=5\r\nB=y", "A=5", "A=1", true},
        // New in "after": added.
        {"A=1", "A=5", "A=5\r\nC=z", "A=1\r\nC=z", true},
        // The change equals what the target already has: text kept as it is.
        {"A=6", "A=5", "A=6", "A=6", false},
    };
    for (const Case& c : cases)
    {
        std::string target = c.target;
        EXPECT_EQ(MergeOptionText(target, c.before, c.after), c.changed) << c.target << " / " << c.after;
        EXPECT_EQ(target, c.expected) << c.target << " / " << c.after;
    }
}

TEST_F(MonitorCommands, BulkEditOfMixedTypesChangesOnlyTheInterval)
{
    TWardlark* ping = Add("ping", mtPing, "Count=3", "ShowPopup=TRUE");
    TWardlark* http = Add("http", mtHTTP, "Method=GET", "SendEmail=TRUE");
    TWardlark* agent = Add("agent", mtAgent, "Port=53280", "");
    ping->Interval = 60000;
    http->Interval = 120000;
    agent->Interval = 30000;
    TWardlark stored[3];
    for (int i = 0; i < 3; ++i)
    {
        stored[i].CopyConfiguration(*project_->Monitors().Monitor(i));
    }
    TWardlark before;
    before.CopyConfiguration(*http);
    TWardlark after;
    after.CopyConfiguration(*http);
    after.Interval = 300000;
    const auto changed = BulkEditMonitors(*project_, {ping, http, agent}, before, after, false);
    EXPECT_EQ(changed.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        const TWardlark& now = *project_->Monitors().Monitor(i);
        EXPECT_EQ(now.Interval, 300000);
        EXPECT_EQ(now.DisplayHost, stored[i].DisplayHost);
        EXPECT_EQ(now.DisplayPort, stored[i].DisplayPort);
        EXPECT_EQ(now.DisplayAddress, stored[i].DisplayAddress);
        EXPECT_EQ(now.Description, stored[i].Description);
        EXPECT_EQ(now.Timeout, stored[i].Timeout);
        EXPECT_EQ(now.TypeOptions, stored[i].TypeOptions);
        EXPECT_EQ(now.GeneralOptions, stored[i].GeneralOptions);
    }
    // Saved at once, and the ".bulk" backup of the day written before the change.
    TWardlarkList saved;
    saved.LoadFromFile(folder_.File("wardlarks.dat"), 1, 0);
    ASSERT_EQ(saved.Count(), 3);
    EXPECT_EQ(saved.Monitor(0)->Interval, 300000);
    TWardlarkList bulk;
    bulk.LoadFromFile(folder_.Path() + "bkp/" + FormatDateTime("yyyy-mm-dd", Now()) + ".bulk", 1, 0);
    ASSERT_EQ(bulk.Count(), 3);
    EXPECT_EQ(bulk.Monitor(0)->Interval, 60000);
}

TEST_F(MonitorCommands, BulkEditOfOneTypeAlsoMergesHostAndTypeOptions)
{
    TWardlark* a = Add("a", mtHTTP, "Method=GET\r\nAgent=x");
    TWardlark* b = Add("b", mtHTTP, "Method=HEAD\r\nAgent=y");
    TWardlark before;
    before.CopyConfiguration(*a);
    TWardlark after;
    after.CopyConfiguration(*a);
    after.DisplayHost = "shared.example";
    after.TypeOptions[mtHTTP] = "Method=GET\r\nAgent=z";
    BulkEditMonitors(*project_, {a, b}, before, after, true);
    EXPECT_EQ(a->DisplayHost, "shared.example");
    EXPECT_EQ(b->DisplayHost, "shared.example");
    // Only "Agent" changed in the editor: b keeps its own method.
    EXPECT_EQ(b->TypeOptions[mtHTTP], "Method=HEAD\r\nAgent=z");
    EXPECT_EQ(a->TypeOptions[mtHTTP], "Method=GET\r\nAgent=z");
}

TEST_F(MonitorCommands, CloneGetsANewIdentityAndTheKeyOfIt)
{
    TWardlark* source = Add("source", mtFTP, "User=u");
    const auto clone = CloneMonitor(*source);
    EXPECT_NE(clone->Name, source->Name);
    EXPECT_EQ(clone->ID, MonitorIDOf(clone->Name));
    EXPECT_NE(clone->ID, source->ID);
    EXPECT_EQ(clone->TypeOptions[mtFTP], "User=u");
    EXPECT_EQ(clone->DisplayName, "source");
}

TEST_F(MonitorCommands, EditKeepsTheIdentityRecordsEnablingAndMakesTheMonitorDue)
{
    TWardlark* monitor = Add("m", mtPing);
    monitor->Enabled = 0;
    monitor->LastCheckTick = 12345;
    TWardlark edited;
    edited.CopyConfiguration(*monitor);
    edited.Name = "OTHER";
    edited.ID = 7;
    edited.Enabled = 1;
    edited.DisplayName = "renamed";
    const std::string uin = monitor->Name;
    ApplyMonitorEdit(*project_, *monitor, edited);
    EXPECT_EQ(monitor->Name, uin);
    EXPECT_EQ(monitor->ID, MonitorIDOf(uin));
    EXPECT_EQ(monitor->DisplayName, "renamed");
    EXPECT_EQ(monitor->LastCheckTick, 0u);
    TStatistics stats;
    stats.SetFolder(folder_.Path() + "stats/");
    stats.SelectMonitor(uin);
    TStatRecord last;
    ASSERT_TRUE(stats.RecordAt(stats.RecordCount() - 1, last));
    EXPECT_EQ(last.Kind, seEnabled);
}

TEST_F(MonitorCommands, DailyBackupIsPrivateAndTheBulkOneIsWrittenOncePerDay)
{
    Add("one", mtPing);
    const double day = EncodeDateTime(2026, 3, 4);
    const std::string path = WriteDailyBackup(*project_, ".bkp", false, day);
    EXPECT_EQ(path, folder_.Path() + "bkp/2026-03-04.bkp");
    struct stat info
    {
    };
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((folder_.Path() + "bkp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_NE(WriteDailyBackup(*project_, ".bulk", true, day), "");
    Add("two", mtPing);
    // A second bulk edit on the same day keeps the first copy (one monitor).
    EXPECT_EQ(WriteDailyBackup(*project_, ".bulk", true, day), "");
    TWardlarkList bulk;
    bulk.LoadFromFile(folder_.Path() + "bkp/2026-03-04.bulk", 1, 0);
    EXPECT_EQ(bulk.Count(), 1);
    // The ".bkp" one is overwritten by every edit.
    EXPECT_NE(WriteDailyBackup(*project_, ".bkp", false, day), "");
    TWardlarkList daily;
    daily.LoadFromFile(path, 1, 0);
    EXPECT_EQ(daily.Count(), 2);
}

TEST_F(MonitorCommands, RestoreAsksOnceAndHonoursTheAnswer)
{
    for (const bool overwrite : {false, true})
    {
        SCOPED_TRACE(overwrite ? "Yes" : "No");
        project_->Monitors().Clear();
        // The file: a and b (which will conflict) and two monitors the project lacks.
        TWardlark* a = Add("a (file)", mtPing);
        TWardlark* b = Add("b (file)", mtPing);
        Add("c", mtHTTP);
        Add("d", mtFTP);
        std::string error;
        const std::string file = folder_.File("backup.wlb");
        ASSERT_TRUE(BackupMonitors(*project_, file, error)) << error;
        project_->RemoveMonitor(project_->Monitors().Monitor(3));
        project_->RemoveMonitor(project_->Monitors().Monitor(2));
        a->DisplayName = "a";
        b->DisplayName = "b";
        int asked = 0;
        const TRestoreOutcome outcome = RestoreMonitors(*project_, file,
                                                        [&]
                                                        {
                                                            ++asked;
                                                            return overwrite;
                                                        });
        EXPECT_TRUE(outcome.Read);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(outcome.Added, 2);
        if (overwrite)
            EXPECT_EQ(Names(), (std::vector<std::string>{"a (file)", "b (file)", "c", "d"}));
        else
            EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c", "d"}));
        // Added monitors start as not checked yet.
        EXPECT_EQ(project_->Monitors().Monitor(2)->Status, msNotChecked);
    }
}

// The question waits in a nested event loop on the desktop, where the command line or the web
// API may remove the conflicting monitor: the restore must not touch the removed record.
TEST_F(MonitorCommands, RestoreLooksTheMonitorUpAgainAfterTheQuestion)
{
    Add("a", mtPing);
    std::string error;
    const std::string file = folder_.File("backup.wlb");
    ASSERT_TRUE(BackupMonitors(*project_, file, error)) << error;
    const TRestoreOutcome outcome = RestoreMonitors(*project_, file,
                                                    [&]
                                                    {
                                                        project_->RemoveMonitor(project_->Monitors().Monitor(0));
                                                        return true;
                                                    });
    EXPECT_EQ(outcome.Overwritten, 0);
    EXPECT_EQ(outcome.Added, 1);
    EXPECT_EQ(Names(), std::vector<std::string>{"a"});
}

TEST_F(MonitorCommands, UnreadableOrEmptyBackupChangesNothing)
{
    Add("keep", mtPing);
    std::string error;
    const std::string file = folder_.File("backup.wlb");
    Add("extra", mtPing);
    ASSERT_TRUE(BackupMonitors(*project_, file, error));
    project_->RemoveMonitor(project_->Monitors().Monitor(1));
    const std::string before = test::ReadWholeFile(folder_.File("wardlarks.dat"));
    // Cut in the middle of the second record: nothing of the file is taken.
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - 7);
    for (const std::string& path : {file, folder_.File("missing.wlb")})
    {
        int asked = 0;
        const TRestoreOutcome outcome = RestoreMonitors(*project_, path,
                                                        [&]
                                                        {
                                                            ++asked;
                                                            return true;
                                                        });
        EXPECT_FALSE(outcome.Read && outcome.Added > 0) << path;
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(Names(), std::vector<std::string>{"keep"});
    }
    EXPECT_EQ(test::ReadWholeFile(folder_.File("wardlarks.dat")), before);
    // A backup that cannot be written reports it and leaves the list alone.
    EXPECT_FALSE(BackupMonitors(*project_, folder_.Path() + "no/such/folder/x.wlb", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Names(), std::vector<std::string>{"keep"});
}

} // namespace

#include "project/unitAutostart.h"

namespace
{

TEST(Autostart, EntryLivesInTheConfigFolderAndQuotesTheProgram)
{
    test::TTempFolder folder;
    test::TScopedEnvironment config("XDG_CONFIG_HOME", folder.Path() + "cfg");
    EXPECT_EQ(AutostartEntryPath(), folder.Path() + "cfg/autostart/Wardlark.desktop");
    ASSERT_TRUE(AddToAutostart("/opt/my apps/$x/Wardlark"));
    const std::string entry = test::ReadWholeFile(AutostartEntryPath());
    EXPECT_NE(entry.find("Exec=\"/opt/my apps/\\\\$x/Wardlark\"\n"), std::string::npos) << entry;
    struct stat info
    {
    };
    ASSERT_EQ(stat(AutostartEntryPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(IsInAutostart());
    // The entry names this program (case aside), not another one.
    EXPECT_TRUE(AutostartRunsProgram("/opt/my apps/$x/Wardlark"));
    EXPECT_TRUE(AutostartRunsProgram("/OPT/my apps/$x/wardlark"));
    EXPECT_FALSE(AutostartRunsProgram("/opt/my apps/$x/Wardlark2"));
    EXPECT_FALSE(AutostartRunsProgram("/opt/my apps/Wardlark"));
    EXPECT_TRUE(RemoveFromAutostart());
    EXPECT_FALSE(IsInAutostart());
    EXPECT_FALSE(AutostartRunsProgram("/opt/my apps/$x/Wardlark"));
}

} // namespace
