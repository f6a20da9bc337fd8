#include "project/unitMonitorCommands.h"
#include "project/unitProject.h"
#include "testFixtures.h"
#include "text/unitMonitorImport.h"

#include <gtest/gtest.h>

namespace wardlark
{
namespace
{

TEST(AddImportedMonitors, CopiesResetTheirStateAndTakeANewIdentityWhenTheProjectHasTheirs)
{
    test::TTempFolder folder;
    THeadlessLoop loop;
    TOptionsList globals;
    TProject project(loop, folder.Path(), globals);
    TWardlark* existing = project.AddMonitor(NewMonitorOfType(mtPing));

    TImportResult parsed = ParseMonitorImport("a.example;b.example;", "{{Ping Host}};");
    ASSERT_EQ(parsed.Monitors.size(), 2U);
    TWardlark& clash = *parsed.Monitors[0];
    clash.Name = existing->Name; // an identifier the project already holds
    clash.ID = existing->ID;
    clash.Status = msFailure;
    clash.LastCheckLog = "0|0|10:00:00|old";
    clash.InProgress = 1;

    const std::vector<TWardlark*> added = AddImportedMonitors(project, parsed.Monitors);
    ASSERT_EQ(added.size(), 2U);
    ASSERT_EQ(project.Monitors().Count(), 3);
    EXPECT_NE(added[0]->Name, existing->Name);
    EXPECT_EQ(added[0]->ID, MonitorIDOf(added[0]->Name));
    EXPECT_EQ(added[0]->Status, msNotChecked);
    EXPECT_EQ(added[0]->InProgress, 0);
    EXPECT_EQ(added[0]->LastCheckLog, "");
    EXPECT_EQ(added[0]->TypeOptionList().ReadString("Host"), "a.example");
    EXPECT_EQ(added[1]->Name, parsed.Monitors[1]->Name); // a free identifier is kept
    EXPECT_NE(added[0], parsed.Monitors[0].get());       // copies: the result stays the caller's

    TWardlarkList stored(true);
    stored.LoadFromFile(folder.File("wardlarks.dat"), 1, 0);
    ASSERT_EQ(stored.Count(), 3);
    EXPECT_EQ(stored.Monitor(2)->TypeOptionList().ReadString("Host"), "b.example");
    EXPECT_TRUE(AddImportedMonitors(project, {}).empty());
    EXPECT_EQ(project.Monitors().Count(), 3);
}

} // namespace
} // namespace wardlark
