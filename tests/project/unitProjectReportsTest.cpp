#include "config/unitGlobalSettings.h"
#include "config/unitWardlark.h"
#include "project/unitProject.h"
#include "reports/reportFixtures.h"
#include "reports/unitReport.h"
#include "reports/unitTimeDiagram.h"
#include "reports/unitWeekSchedule.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "testBlocking.h"
#include "testFixtures.h"
#include "testWait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using namespace wardlark;
using wardlark::test::DueReport;
using wardlark::test::LogLines;

namespace
{

const std::string kResources = std::string(WARDLARK_SOURCE_DIR) + "resources/";

// A loopback TCP listener that never accepts: connections complete in its backlog and then
// hear nothing (an open port for a TCP check, a mail server that never greets).
class TSilentListener
{
public:
    TSilentListener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 64) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
    }
    ~TSilentListener() { close(fd_); }
    TSilentListener(const TSilentListener&) = delete;
    TSilentListener& operator=(const TSilentListener&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Decodes a PNG with Pillow: "width height", then the RRGGBB of each pixel "x,y" asked for.
std::vector<std::string> DecodePng(const std::string& path, const std::vector<std::string>& pixels)
{
    test::TTempFolder folder;
    test::WriteWholeFile(folder.File("decode.py"), "import sys\n"
                                                   "from PIL import Image\n"
                                                   "image = Image.open(sys.argv[1])\n"
                                                   "image.load()\n"
                                                   "rgb = image.convert('RGB')\n"
                                                   "print(image.width, image.height)\n"
                                                   "for p in sys.argv[2:]:\n"
                                                   "    x, y = map(int, p.split(','))\n"
                                                   "    print('%02X%02X%02X' % rgb.getpixel((x, y)))\n");
    std::string command = "/usr/bin/python3 '" + folder.File("decode.py") + "' '" + path + "'";
    for (const std::string& pixel : pixels)
        command += " " + pixel;
    std::vector<std::string> lines;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return lines;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
    {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
    }
    pclose(pipe);
    return lines;
}

bool HavePillow()
{
    return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}

std::unique_ptr<TWardlark> TcpMonitor(const std::string& name, int port)
{
    auto monitor = std::make_unique<TWardlark>();
    monitor->AssignNewIdentity();
    monitor->DisplayName = name;
    monitor->Type = mtCustom;
    monitor->TypeOptions[mtCustom] = "Host=127.0.0.1\r\nPort=" + std::to_string(port);
    return monitor;
}

class ProjectReports : public ::testing::Test
{
protected:
    void Start() { project_ = std::make_unique<TProject>(loop_, data_, globals_, kResources); }

    test::TTempFolder folder_;
    const std::string data_ = folder_.Path() + "data/";
    const std::string site_ = folder_.Path() + "www/";
    THeadlessLoop loop_;
    TOptionsList globals_;
    std::unique_ptr<TProject> project_;
};

TEST_F(ProjectReports, StaticPagesSettingsAreReadAndReapplied)
{
    struct TCase
    {
        const char* on;
        const char* folder;
        const char* interval; // nullptr: missing
        bool enabled;
        uint32_t periodMs;
    };
    const std::vector<TCase> cases = {
        {"TRUE", "/srv/www", "120", true, 120000},   // as written
        {"TRUE", "/srv/www", nullptr, true, 600000}, // missing
        {"TRUE", "/srv/www", "ten", true, 600000},   // not a number
        {"TRUE", "/srv/www", "0", true, 1000},       // at least a second
        {"FALSE", "/srv/www", "120", false, 0},      // switched off
        {"TRUE", "", "120", false, 0},               // nowhere to write
    };
    Start();
    EXPECT_FALSE(project_->StaticReports().StaticPagesEnabled()) << "off when the settings say nothing";
    for (const TCase& c : cases)
    {
        globals_.WriteString(gs::kStatisReports, c.on);
        globals_.WriteString(gs::kStatisReportsFolder, c.folder);
        if (c.interval != nullptr)
            globals_.WriteString(gs::kStatisReportsInterval, c.interval);
        else if (globals_.HasName(gs::kStatisReportsInterval))
            globals_.DeleteLine(globals_.IndexOfName(gs::kStatisReportsInterval));
        project_->ApplyStaticReportsSettings();
        EXPECT_EQ(project_->StaticReports().StaticPagesEnabled(), c.enabled) << c.on << " " << c.folder;
        if (c.enabled)
        {
            EXPECT_EQ(project_->StaticReports().StaticFolder(), "/srv/www/");
            EXPECT_EQ(project_->StaticReports().StaticPeriodMs(), c.periodMs) << (c.interval ? c.interval : "missing");
        }
    }
    // The settings of the start apply at construction.
    globals_.WriteString(gs::kStatisReports, "TRUE");
    globals_.WriteString(gs::kStatisReportsFolder, site_);
    globals_.WriteString(gs::kStatisReportsInterval, "3600");
    project_.reset();
    Start();
    EXPECT_TRUE(project_->StaticReports().StaticPagesEnabled());
    EXPECT_EQ(project_->StaticReports().StaticFolder(), site_);
    EXPECT_EQ(project_->StaticReports().StaticPeriodMs(), 3600000u);
}

TEST_F(ProjectReports, StaticPagesShowTheChecksOfTheProject)
{
    TSilentListener open;
    globals_.WriteString(gs::kStatisReports, "TRUE");
    globals_.WriteString(gs::kStatisReportsFolder, site_);
    globals_.WriteString(gs::kStatisReportsInterval, "1");
    Start();
    auto up = TcpMonitor("Open port", open.Port());
    auto down = TcpMonitor("Closed port", 1);
    const std::string upUin = LowerCase(up->Name);
    const std::string downUin = LowerCase(down->Name);
    // The open port's earlier day, in its statistics file before the project starts it: 10 h
    // up, 5 h down, 4 h up, stopped an hour ago.
    const uint32_t now = LocalUnixNow();
    project_->Statistics().AddEvent(up->Name, seOK, now - 20 * 3600, 100);
    project_->Statistics().AddEvent(up->Name, seFailed, now - 10 * 3600, 0);
    project_->Statistics().AddEvent(up->Name, seOK, now - 5 * 3600, 300);
    project_->Statistics().AddEvent(up->Name, seStopped, now - 3600, 0);
    TWardlark* upMonitor = project_->AddMonitor(std::move(up));
    TWardlark* downMonitor = project_->AddMonitor(std::move(down));

    ASSERT_TRUE(loop_.RunUntil([&] { return upMonitor->Status != msNotChecked && downMonitor->Status != msNotChecked; },
                               20000));
    EXPECT_EQ(upMonitor->Status, msOK) << upMonitor->Reason;
    EXPECT_EQ(downMonitor->Status, msFailure);
    // A generation that began after both results came back.
    const int generations = project_->StaticReports().StaticGenerations();
    ASSERT_TRUE(loop_.RunUntil([&] { return project_->StaticReports().StaticGenerations() >= generations + 2; }, 30000))
        << project_->StaticReports().ReportLogText();
    project_.reset();

    const std::string index = test::ReadWholeFile(site_ + "index.htm");
    for (const std::string& expected :
         {std::string("Open port"), std::string("Closed port"), upUin + ".htm", downUin + ".htm",
          std::string("normal.png"), std::string("failed.png"), std::string("Socket error 111: Connection refused")})
        EXPECT_NE(index.find(expected), std::string::npos) << expected;
    const std::string page = test::ReadWholeFile(site_ + upUin + ".htm");
    EXPECT_TRUE(std::regex_search(page, std::regex(">14h( [0-9]+s)? \\(58%\\)<"))) << "uptime of the last 24 hours";
    EXPECT_NE(page.find(">5h (21%)<"), std::string::npos) << "downtime of the last 24 hours";
    EXPECT_NE(page.find("images/" + upUin + ".png"), std::string::npos);
    EXPECT_NE(test::ReadWholeFile(site_ + downUin + ".htm").find("Connection refused"), std::string::npos);
    EXPECT_NE(test::ReadWholeFile(site_ + "default.css").find("color: #"), std::string::npos);
    for (const char* icon :
         {"normal", "failed", "config", "internet", "maintenance", "unknown", "disabled", "checked", "unchecked"})
        EXPECT_TRUE(FileExists(site_ + "images/" + icon + ".png")) << icon;

    if (!HavePillow())
        WARDLARK_SKIP_WITHOUT("no Pillow to decode the charts");
    for (const std::string& uin : {upUin, downUin})
    {
        const std::vector<std::string> decoded = DecodePng(site_ + "images/" + uin + ".png", {"0,0"});
        ASSERT_EQ(decoded.size(), 2u) << uin;
        EXPECT_EQ(decoded[0], std::to_string(kReportChartWidth) + " " + std::to_string(kReportChartHeight));
        EXPECT_EQ(decoded[1], "F0F0F0") << "the chart's background in the corner";
    }
}

TEST_F(ProjectReports, ScheduledReportEndsInTheReportsFile)
{
    Start();
    project_->AddMonitor(TcpMonitor("Gateway", 1))->Enabled = 0;
    auto report = DueReport("R1");
    report->SaveReport = true;
    report->SaveFolder = folder_.Path() + "saved";
    TReport* added = static_cast<TReport*>(project_->Reports().Add(std::move(report)));
    ASSERT_TRUE(project_->SaveReports());
    const int32_t today = static_cast<int32_t>(std::floor(Now()));
    ASSERT_TRUE(loop_.RunUntil([&] { return added->LastRunDay == today; }, 60000))
        << project_->StaticReports().ReportLogText();
    project_.reset();

    TReportList stored(true);
    stored.LoadFromFile(data_ + "reports.dat", 1, 0);
    ASSERT_EQ(stored.Count(), 1);
    EXPECT_EQ(stored.Report(0)->LastRunDay, today);
    const std::string zipName = "report_" + FormatDateTime("yyyy-mm-dd", Now()) + ".zip";
    EXPECT_EQ(LogLines(stored.Report(0)->LastRunLog),
              (std::vector<std::string>{"0|0|Generating report.", "0|0|Creating " + zipName,
                                        "0|0|Saving report to " + folder_.Path() + "saved/"}));
    const std::string archive = test::ReadWholeFile(folder_.Path() + "saved/" + zipName);
    EXPECT_EQ(archive.compare(0, 4, "PK\x03\x04"), 0);
    EXPECT_FALSE(FileExists(data_ + zipName)) << "the archive is moved out of the data folder";
}

TEST_F(ProjectReports, ShutdownDuringAGenerationLeavesNothingRunning)
{
    // Many disabled monitors (nothing is checked), so that a generation takes a while.
    TWardlarkList monitors(true);
    for (int i = 0; i < 400; ++i)
    {
        auto monitor = TcpMonitor("Monitor " + std::to_string(i), 1);
        monitor->Enabled = 0;
        monitors.Add(std::move(monitor));
    }
    ForceDirectories(data_);
    monitors.SaveToFile(data_ + "wardlarks.dat", 1, 0);
    globals_.WriteString(gs::kStatisReports, "TRUE");
    globals_.WriteString(gs::kStatisReportsFolder, site_);
    const size_t threadsBefore = test::ThreadCount();
    Start();
    ASSERT_TRUE(project_->LoadMonitors());
    ASSERT_TRUE(loop_.RunUntil([&] { return FileExists(site_ + "index.htm"); }, 30000));
    EXPECT_EQ(project_->StaticReports().StaticGenerations(), 0) << "the shutdown is meant to meet the generation";
    project_.reset();
    EXPECT_EQ(test::WaitForThreadCount(threadsBefore), threadsBefore);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(site_))
        EXPECT_FALSE(entry.path().string().ends_with(".tmp~")) << entry.path();
}

TEST_F(ProjectReports, ShutdownAbortsAReportBeingMailed)
{
    TSilentListener mute; // accepts the connection, never greets
    globals_.WriteString(gs::kSMTPHost, "127.0.0.1");
    globals_.WriteString(gs::kSMTPPort, std::to_string(mute.Port()));
    globals_.WriteString(gs::kSender, "reports@example.com");
    const size_t threadsBefore = test::ThreadCount();
    Start();
    auto report = DueReport("R1");
    report->SendReport = true;
    report->Recipients = "ops@example.com";
    project_->Reports().Add(std::move(report));
    ASSERT_TRUE(loop_.RunUntil(
        [&] { return project_->StaticReports().ReportLogText().find("Sending report to") != std::string::npos; },
        30000));
    // Into the wait for the greeting.
    const auto reports = static_cast<pid_t>(project_->StaticReports().ThreadId());
    ASSERT_TRUE(loop_.RunUntil([&] { return test::IsBlockedInPoll(reports); }, test::kWaitMs));
    {
        // Without the abort the shutdown would wait for the mail client's 60 s time-out.
        test::TReturnsWithin guard("the shutdown during the mail");
        project_.reset();
    }
    EXPECT_EQ(test::WaitForThreadCount(threadsBefore), threadsBefore);
}

TEST_F(ProjectReports, SummaryReportOfTheProjectsMonitors)
{
    Start();
    TWardlark* monitor = project_->AddMonitor(TcpMonitor("Gateway", 1));
    const TDateTime from = EncodeDateTime(2024, 3, 10);
    const TDateTime to = EncodeDateTime(2024, 3, 11);
    const uint32_t t0 = LocalUnixSeconds(from);
    TStatistics writer;
    writer.SetFolder(data_ + "stats/");
    // 6 h up, 12 h down, 6 h up.
    writer.AddEvent(monitor->Name, seOK, t0, 100);
    writer.AddEvent(monitor->Name, seFailed, t0 + 6 * 3600, 0);
    writer.AddEvent(monitor->Name, seOK, t0 + 18 * 3600, 300);
    writer.AddEvent(monitor->Name, seStopped, t0 + 24 * 3600, 0);
    const std::string path = project_->BuildSummaryReport(folder_.Path(), from, to);
    EXPECT_EQ(path, folder_.Path() + "Wardlark Summary Report 2024.03.10-2024.03.11.htm");
    const std::string text = test::ReadWholeFile(path);
    for (const char* expected : {"Gateway", "12h (50%)", "1d (100%)"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    EXPECT_EQ(text.find("N/A"), std::string::npos);
}

} // namespace
