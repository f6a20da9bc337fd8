// The static report pages as a browser shows them: written by the project into a folder and
// opened from there (file://), as a user opens a folder that another web server publishes.

#include "config/unitGlobalSettings.h"
#include "config/unitWardlark.h"
#include "project/unitProject.h"
#include "reports/unitStatistics.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "testBrowser.h"
#include "testFixtures.h"

#include <gtest/gtest.h>

#include <string>

using namespace wardlark;

namespace
{

// The resources folder under the source tree, handed to each project as its resources path.
const std::string kResources = std::string(WARDLARK_SOURCE_DIR) + "resources/";

class StaticPagesInBrowser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without an installed browser the test is reported as skipped with the reason, rather
        // than failing.
        if (!test::TBrowser::Installed())
            WARDLARK_SKIP_WITHOUT(test::TBrowser::MissingText());
    }

    // Adds a monitor whose last check ended with `status`, with a day of statistics behind it.
    TWardlark* AddChecked(TProject& project, const std::string& name, int type, const std::string& host, int status,
                          const std::string& reason)
    {
        auto monitor = std::make_unique<TWardlark>();
        monitor->AssignNewIdentity();
        monitor->DisplayName = name;
        monitor->Type = type;
        monitor->Interval = 3600000; // not checked again while the test runs
        monitor->TypeOptions[static_cast<size_t>(type)] = "Host=" + host + "\r\nPort=8080";
        monitor->GeneralOptions = "ShowPopup=TRUE\r\nSendEmail=TRUE";
        monitor->DisplayHost = host; // as the monitor editor stores them
        monitor->DisplayPort = 8080;
        monitor->DisplayAddress = host + ":8080";
        const uint32_t now = LocalUnixNow();
        // Steps back from 1440 to 10 minutes in tens, 144 events over the last day; 1440 is a
        // multiple of 10, so the unsigned counter reaches exactly 0 and stops instead of wrapping.
        for (uint32_t minutes = 24 * 60; minutes > 0; minutes -= 10)
        {
            // A monitor that is not OK fails only in its last 80 minutes (minutes 80 down to 10,
            // eight events), so its chart shows a recent outage after a good day.
            const bool failed = status != msOK && minutes < 90;
            // Successful response times run 80 to 199; at 1440 minutes, 10080 % 120 is 0, giving
            // 80, and at 10 minutes, 70 % 120 gives 150.
            project.Statistics().AddEvent(monitor->Name, failed ? seFailed : seOK, now - minutes * 60,
                                          failed ? 0 : 80 + (minutes * 7) % 120);
        }
        // The name is read through the returned pointer because `monitor` is empty after the move.
        TWardlark* added = project.AddMonitor(std::move(monitor));
        // A finished check keyed by the added monitor's name, fed to OnCheckDone with no checker
        // so the project records the status, reason and log as its last result.
        TWardlark result;
        result.Name = added->Name;
        result.DisplayName = name;
        result.Status = status;
        result.Reason = reason;
        result.ResponseTime = status == msOK ? 95 : 3000;
        result.LastCheckTick = TickCount();
        result.LastCheckLog = "0|0|10:00:00|Connecting to " + host + "\r\n" +
                              (status == msOK ? "0|0|10:00:01|Operation complete." : "1|2|10:00:03|" + reason);
        project.OnCheckDone(nullptr, result);
        return added;
    }

    test::TTempFolder folder_;
    test::TBrowser browser_;
};

TEST_F(StaticPagesInBrowser, IndexAndMonitorPageLoadCleanly)
{
    const std::string data = folder_.Path() + "data/";
    const std::string site = folder_.Path() + "www/";
    THeadlessLoop loop;
    TOptionsList globals;
    globals.WriteString(gs::kStatisReports, "TRUE");
    globals.WriteString(gs::kStatisReportsFolder, site);
    std::string failedUin;
    {
        // The project lives only in this block, so it is destroyed before the browser opens the
        // written pages.
        TProject project(loop, data, globals, kResources);
        AddChecked(project, "Web shop", mtHTTP, "shop.example.com", msOK, "");
        // Kept lowercased because the monitor's page and chart are opened under the lowercased
        // name; the angle brackets in its display name test that the page text is escaped.
        failedUin = LowerCase(AddChecked(project, "Mail gateway <primary>", mtSMTP, "mail.example.com", msFailure,
                                         "Socket error 111: Connection refused")
                                  ->Name);
        AddChecked(project, "Build agent", mtAgent, "agent.example.com", msOK, "");
        TWardlark* off = AddChecked(project, "Old file server", mtFTP, "files.example.com", msOK, "");
        // The disabled monitor is what makes the index show the disabled icon checked at the end.
        project.SetMonitorEnabled(off, false);
        // Waits up to 60000 for at least one static generation, printing the reports log if none
        // happened.
        ASSERT_TRUE(loop.RunUntil([&] { return project.StaticReports().StaticGenerations() >= 1; }, 60000))
            << project.StaticReports().ReportLogText();
    }

    const std::string shots = test::ScreenshotFolder();
    struct TView
    {
        std::string file;
        std::string shot;
        test::TBrowserOptions options;
    };
    // Each page is shown at a wide and a phone size, each with its own screenshot.
    const TView views[] = {
        {"index.htm", "static-index-wide.png", test::kWideView},
        {"index.htm", "static-index-phone.png", test::kPhoneView},
        {failedUin + ".htm", "static-monitor-wide.png", test::kWideView},
        {failedUin + ".htm", "static-monitor-phone.png", test::kPhoneView},
    };
    for (const TView& view : views)
    {
        const test::TBrowserPage page = browser_.Load("file://" + site + view.file, shots + view.shot, view.options);
        ASSERT_TRUE(page.Loaded()) << view.file << ": " << page.error << "\n" << browser_.BrowserLog();
        EXPECT_FALSE(page.title.empty()) << view.file;
        EXPECT_TRUE(page.Errors().empty()) << view.file << "\n" << page.ErrorsText();
        for (const test::TBrowserResource& resource : page.resources)
            EXPECT_TRUE(resource.error.empty()) << view.file << ": " << resource.url << " " << resource.error;
        // Exactly one stylesheet load per page, so default.css is neither missing nor pulled
        // twice.
        EXPECT_EQ(page.ResourcesEndingWith("/default.css").size(), 1u) << view.file;
        int width = 0;
        int height = 0;
        // Only that the screenshot is a readable PNG is checked; its size is not compared.
        EXPECT_TRUE(test::ReadPngSize(page.screenshot, width, height)) << view.shot;
    }
    // The monitor page shows its chart, the index its status icons.
    const test::TBrowserPage page = browser_.Load("file://" + site + failedUin + ".htm");
    // The chart image is named after the same lowercased name as the page.
    EXPECT_EQ(page.ResourcesEndingWith("/images/" + failedUin + ".png").size(), 1u);
    const test::TBrowserPage index = browser_.Load("file://" + site + "index.htm");
    for (const char* icon : {"/images/normal.png", "/images/failed.png", "/images/disabled.png"})
        EXPECT_FALSE(index.ResourcesEndingWith(icon).empty()) << icon;
}

} // namespace
