/*
 * Tests the reports thread and the functions it uses: ZIP archives, report images, the summary
 * report from a template, static pages, scheduled reports that are saved and mailed, the order of
 * due reports, mail checks, aborting a send, and stopping. TFakeSource plays the project side: it
 * holds the lists the thread copies, records finished reports, counts calls and notes any call
 * made off the main thread. The thread's calls to the main thread queue on THeadlessLoop and run
 * only while a test drives loop.RunUntil. Statistics are written beforehand through a TStatistics
 * writer, and archives are checked independently with Python's zipfile.
 */
#include "reports/unitStaticReportsThread.h"
#include "config/unitFailure.h"
#include "config/unitGlobalSettings.h"
#include "config/unitWardlark.h"
#include "reports/reportFixtures.h"
#include "reports/unitReport.h"
#include "reports/unitReportArchive.h"
#include "reports/unitStatistics.h"
#include "reports/unitTimeDiagram.h"
#include "reports/unitWeekSchedule.h"
#include "support/unitErrors.h"
#include "support/unitMainThread.h"
#include "support/unitStreams.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "testFixtures.h"
#include "testServers.h"
#include "testSmtpServer.h"
#include "testWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace wardlark;
using wardlark::test::DueReport;
using wardlark::test::LogLines;

namespace
{

// WARDLARK_SOURCE_DIR is joined directly to "resources/", so it has to end with a slash.
const std::string kResources = std::string(WARDLARK_SOURCE_DIR) + "resources/";

// Runs a Python script with the arguments and returns what it printed.
std::string RunPython(const std::string& script, const std::vector<std::string>& arguments)
{
    test::TTempFolder folder;
    test::WriteWholeFile(folder.File("script.py"), script);
    // Each argument is wrapped in single quotes, so a path with spaces reaches the script as one
    // argument.
    std::string command = "python3 '" + folder.File("script.py") + "'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    std::string output;
    // Output is read until end of file. If popen fails, or the script stops early (for example on
    // the testzip assert), the caller gets empty or short output, and its comparison fails.
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t count = 0;
        while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, count);
        pclose(pipe);
    }
    return output;
}

// The entries of a ZIP archive as Python's zipfile reads them: "name compress_type" lines.
std::string ZipListing(const std::string& path)
{
    // Entries are sorted by name, so the listing does not depend on their order in the archive.
    // compress_type is zipfile's number: 8 for deflated and 0 for stored. testzip checks every
    // member's CRC.
    return RunPython("import sys, zipfile\n"
                     "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                     "    assert z.testzip() is None\n"
                     "    for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
                     "        print(i.filename, i.compress_type)\n",
                     {path});
}

std::string ZipMember(const std::string& path, const std::string& name)
{
    // The member is decoded as UTF-8, so only text members can be read this way.
    return RunPython("import sys, zipfile\n"
                     "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode('utf-8'))\n",
                     {path, name});
}

// Copies a list by serializing it: save, rewind to 0 (the save leaves the position at the end),
// clear the target, then load.
template <class TList>
void CopyList(TList& source, TNamedObjectList& target)
{
    TMemoryStream stream;
    source.SaveToStream(stream);
    stream.SetPosition(0);
    target.Clear();
    target.LoadFromStream(stream);
}

// The project's side, as the program's project provides it.
class TFakeSource : public IReportsDataSource
{
public:
    // Every interface method calls Check first, so the counters and the off-main-thread flag cover
    // all traffic from the thread.
    explicit TFakeSource(IMainThreadDispatcher& dispatcher) : dispatcher_(dispatcher) {}

    void CopyReports(TReportList& target) override
    {
        Check();
        // Reports are copied with AssignFrom, while failures and monitors go through a stream
        // round trip.
        target.AssignFrom(reports);
    }
    void CopyFailures(TFailureList& target) override
    {
        Check();
        CopyList(failures, target);
    }
    void CopyMonitors(TWardlarkList& target) override
    {
        Check();
        CopyList(monitors, target);
    }
    void GetGlobalOptions(TOptionsList& target) override
    {
        Check();
        target = global;
    }
    // Records the name and log, then marks the named report as run today. The next copy the thread
    // takes therefore sees it done and does not run it again.
    void ReportDone(const std::string& name, const std::string& log) override
    {
        Check();
        done.emplace_back(name, log);
        if (TReport* report = static_cast<TReport*>(reports.FindByName(name)))
            report->LastRunDay = static_cast<int32_t>(std::floor(Now()));
    }
    std::string DrawChart(TStatistics& reader) override
    {
        // charts counts the calls; a test with no monitors expects zero.
        ++charts;
        return DrawMonitorChartPNG(reader, reader.CurrentUIN(), 0, 0);
    }

    TWardlarkList monitors;
    TFailureList failures;
    TReportList reports;
    TOptionsList global;
    std::vector<std::pair<std::string, std::string>> done;
    std::atomic<int> calls{0};
    std::atomic<int> charts{0};
    // Set if any call arrives on another thread; the tests assert it stays false.
    bool offMainThread = false;

private:
    void Check()
    {
        ++calls;
        if (!dispatcher_.IsMainThread())
            offMainThread = true;
    }
    IMainThreadDispatcher& dispatcher_;
};

// Name holds the UIN, which the pages use lowercased as file names (W1 gives w1.htm), and
// DisplayName is the shown name.
std::unique_ptr<TWardlark> MakeMonitor(const std::string& uin, const std::string& name, int type)
{
    auto monitor = std::make_unique<TWardlark>();
    monitor->Name = uin;
    monitor->DisplayName = name;
    monitor->Type = type;
    monitor->Status = msOK;
    return monitor;
}

// Checks the 8-byte PNG signature, then the IHDR width and height, read big-endian at offsets 16
// and 20. A width of 0 skips the size check, so icons pass on their signature alone.
bool IsPng(const std::string& bytes, uint32_t width, uint32_t height)
{
    // At least 24 bytes are needed to read the height, which ends at byte 23.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return false;
    const auto be32 = [&](size_t at)
    {
        return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) |
               (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
    };
    return width == 0 || (be32(16) == width && be32(20) == height);
}

class StaticReportsThreadTest : public testing::Test
{
protected:
    // The data folder is created, and the writer pointed at its stats/ subfolder, before any test
    // starts the thread.
    StaticReportsThreadTest() : source(loop)
    {
        ForceDirectories(data);
        writer.SetFolder(data + "stats/");
    }

    // Tests pass a short schedule check, such as 200 or 300 ms, so passes come quickly.
    std::unique_ptr<TStaticReportsThread> Start(uint32_t scheduleCheckMs = kScheduleCheckMs)
    {
        return std::make_unique<TStaticReportsThread>(loop, source, kResources, data, scheduleCheckMs);
    }

    // Members are built in declaration order, and the order matters: data uses temp.Path(), and
    // source keeps a reference to loop.
    test::TTempFolder temp;
    const std::string data = temp.Path() + "data/";
    THeadlessLoop loop;
    TFakeSource source;
    TStatistics writer;
};

TEST(ReportArchive, ZipHoldsTheTreeWithRelativePaths)
{
    test::TTempFolder temp;
    ForceDirectories(temp.File("tree/sub"));
    ForceDirectories(temp.File("tree/empty"));
    test::WriteWholeFile(temp.File("tree/a.txt"), std::string(5000, 'a'));
    test::WriteWholeFile(temp.File("tree/sub/b.png"), "\x89PNG-ish");
    // Paths are stored relative to the folder, and empty folders get "name/" entries. The listing
    // shows the repetitive text deflated and the small PNG stored.
    ASSERT_TRUE(ZipFolder(temp.File("tree/"), temp.File("out.zip")));
    EXPECT_EQ(ZipListing(temp.File("out.zip")), "a.txt 8\nempty/ 0\nsub/ 0\nsub/b.png 0\n");
    EXPECT_EQ(ZipMember(temp.File("out.zip"), "a.txt"), std::string(5000, 'a'));
    // A folder that is not there gives no archive.
    EXPECT_FALSE(ZipFolder(temp.File("missing/"), temp.File("none.zip")));
    EXPECT_FALSE(FileExists(temp.File("none.zip")));
    // Images: a folder that cannot be made, and a copy into a folder that exists.
    test::WriteWholeFile(temp.File("file"), "x");
    EXPECT_EQ(CopyReportImages(temp.File("file/"), kResources), kImagesFolderNotCreated);
    // The target has no trailing slash, yet the images still land in site/images/.
    EXPECT_EQ(CopyReportImages(temp.File("site"), kResources), kImagesOk);
    EXPECT_TRUE(IsPng(test::ReadWholeFile(temp.File("site/images/normal.png")), 32, 32));
    EXPECT_TRUE(FileExists(temp.File("site/images/unchecked.png")));
}

TEST(SummaryReport, FiguresOfEveryMonitorForThePeriod)
{
    test::TTempFolder temp;
    ForceDirectories(temp.File("shared/reports"));
    TReportContext context;
    context.SharedFolder = temp.File("shared/");
    context.DataFolder = temp.File("data/");
    TWardlarkList monitors;
    monitors.Add(MakeMonitor("Z1", "zeta", mtPing));
    monitors.Add(MakeMonitor("A1", "Alpha", mtHTTP));
    monitors.Add(MakeMonitor("N1", "N/A box", mtFTP));
    const TDateTime from = EncodeDateTime(2024, 3, 10);
    const TDateTime to = EncodeDateTime(2024, 3, 11);
    TStatistics writer;
    writer.SetFolder(context.DataFolder + "stats/");
    // t0 is local midnight of 10 March in Unix seconds, and events are placed by hours from it.
    // The stop at +25 h falls after the period ends.
    const uint32_t t0 = LocalUnixSeconds(from);
    writer.AddEvent("A1", seOK, t0 + 1 * 3600, 100);
    writer.AddEvent("A1", seFailed, t0 + 7 * 3600, 0);
    writer.AddEvent("A1", seMaintenance, t0 + 13 * 3600, 0);
    writer.AddEvent("A1", seOK, t0 + 19 * 3600, 300);
    writer.AddEvent("A1", seStopped, t0 + 25 * 3600, 0);

    // No template, no file.
    EXPECT_EQ(BuildSummaryReport(temp.Path(), from, to, monitors, context), "");
    // Rows iterate over the monitors. The expected text lists Alpha, N/A box and zeta, not the
    // order they were added, and labels the rows Even, Odd, Even. Every "N/A" in the output,
    // including inside a monitor name, appears as "&ndash;".
    test::WriteWholeFile(context.SharedFolder + "reports/summary.htm.tml",
                         "{{FrDate}}|{{ToDate}}|{{Period}}|{{MonitorsList}}|{|R Iterate=Children|"
                         "{{Row Iterate=Parent}}:{{MonitorName Iterate=Parent}}:{{Stat_ActiveTime Iterate=Parent}}:"
                         "{{Stat_NormalTime Iterate=Parent}}:{{Stat_FailedTime Iterate=Parent}}:"
                         "{{Stat_MaintenanceTime Iterate=Parent}}:{{Stat_MinTick Iterate=Parent}}:"
                         "{{Stat_AvgTick Iterate=Parent}}:{{Stat_MaxTick Iterate=Parent}};|}{{R}}");
    const std::string path = BuildSummaryReport(temp.Path(), from, to, monitors, context);
    // The file is written into the given folder, and its name carries both dates as yyyy.mm.dd.
    EXPECT_EQ(path, temp.Path() + "Wardlark Summary Report 2024.03.10-2024.03.11.htm");
    // Up 01:00-07:00 and 19:00-24:00, down 07:00-13:00, maintenance 13:00-19:00.
    EXPECT_EQ(test::ReadWholeFile(path), "2024-03-10 00:00:00|2024-03-11 00:00:00|1d|TRUE|"
                                         "Even:Alpha:23h (96%):11h (46%):6h (25%):6h (25%):100:200:300;"
                                         "Odd:&ndash; box:::::::;Even:zeta:::::::;");
    // The real template renders the same figures.
    context.SharedFolder = kResources;
    const std::string real = test::ReadWholeFile(BuildSummaryReport(temp.Path(), from, to, monitors, context));
    EXPECT_NE(real.find("11h (46%)"), std::string::npos);
    EXPECT_EQ(real.find("N/A"), std::string::npos);
    // An output folder that does not exist throws EFileError rather than returning an empty path.
    EXPECT_THROW(BuildSummaryReport(temp.File("no/such/folder"), from, to, monitors, context), EFileError);
}

TEST_F(StaticReportsThreadTest, StaticPagesAreWrittenWithChartsAndIcons)
{
    // Fixes the umask so the modes checked at the end are predictable.
    const test::TScopedUmask mask(022);
    const std::string site = temp.Path() + "www/";
    const uint32_t now = LocalUnixNow();
    // today is local midnight of the current day in Unix seconds.
    const uint32_t today = LocalUnixSeconds(std::floor(Now()));
    auto web = MakeMonitor("W1", "Web shop", mtHTTP);
    web->LastCheckLog = "0|0|10:00:00|Operation complete.";
    source.monitors.Add(std::move(web));
    source.monitors.Add(MakeMonitor("G2", "Gateway", mtPing));
    auto off = MakeMonitor("D3", "Disabled one", mtPing);
    off->Enabled = 0;
    source.monitors.Add(std::move(off));
    auto failure = std::make_unique<TFailure>();
    failure->Status = msFailure;
    failure->MonitorUIN = "W1";
    failure->MonitorName = "Web shop";
    failure->Reason = "Connection refused";
    source.failures.Add(std::move(failure));
    // The last 24 hours of the web shop: 10 h up, 5 h down, 4 h up, stopped an hour ago.
    writer.AddEvent("W1", seOK, now - 20 * 3600, 100);
    writer.AddEvent("W1", seFailed, now - 10 * 3600, 0);
    writer.AddEvent("W1", seOK, now - 5 * 3600, 300);
    writer.AddEvent("W1", seStopped, now - 3600, 0);
    // The gateway in the 30 days before today: 1 d up, 1 d 12 h down, 5 d 12 h up.
    writer.AddEvent("G2", seOK, today - 10 * 86400, 50);
    writer.AddEvent("G2", seFailed, today - 9 * 86400, 0);
    writer.AddEvent("G2", seOK, today - 8 * 86400 + 43200, 150);
    writer.AddEvent("G2", seStopped, today - 2 * 86400, 0);

    auto thread = Start();
    thread->EnableStaticPages(site, 3600);
    // Waits until the first generation, driving the loop so the thread's main-thread calls run.
    // The report log is printed on failure.
    ASSERT_TRUE(loop.RunUntil([&] { return thread->StaticGenerations() >= 1; }, 60000)) << thread->ReportLogText();
    EXPECT_EQ(LogLines(thread->ReportLogText()), std::vector<std::string>{"0|0|Generating report."});
    // Destroying the thread stops it before its files and the off-main-thread flag are read.
    thread.reset();
    EXPECT_FALSE(source.offMainThread);

    const std::string index = test::ReadWholeFile(site + "index.htm");
    // Every monitor gets a page, the disabled one too. The web shop's 24 hours give 10 h + 4 h =
    // 14 h up, 58%, and 5 h down, 21%.
    for (const char* expected : {"<!DOCTYPE html>", "Web shop", "w1.htm", "g2.htm", "d3.htm", "6d 12h (22%)",
                                 "1d 12h (5%)", "Connection refused", "unchecked.png", "for the last 30 days"})
        EXPECT_NE(index.find(expected), std::string::npos) << expected;
    const std::string page = test::ReadWholeFile(site + "w1.htm");
    for (const char* expected :
         {"14h (58%)", "5h (21%)", "for the last 24 hours", "images/w1.png\"", "Operation complete."})
        EXPECT_NE(page.find(expected), std::string::npos) << expected;
    EXPECT_NE(test::ReadWholeFile(site + "default.css").find("color: #"), std::string::npos);
    for (const char* uin : {"w1", "g2", "d3"})
    {
        EXPECT_TRUE(FileExists(site + uin + ".htm")) << uin;
        EXPECT_TRUE(IsPng(test::ReadWholeFile(site + "images/" + uin + ".png"), kReportChartWidth, kReportChartHeight))
            << uin;
    }
    for (const char* icon :
         {"normal", "failed", "config", "internet", "maintenance", "unknown", "disabled", "checked", "unchecked"})
        EXPECT_TRUE(IsPng(test::ReadWholeFile(site + "images/" + icon + ".png"), 0, 0)) << icon;
    // The temporary name used while writing index.htm must not be left behind.
    EXPECT_FALSE(FileExists(site + "index.htm.tmp~"));
    // Published pages: the usual permissions less the umask.
    for (const char* name : {"", "images/"})
        EXPECT_EQ(test::ModeOf(site + name), 0755) << name;
    for (const char* name : {"index.htm", "default.css", "w1.htm", "images/w1.png", "images/normal.png"})
        EXPECT_EQ(test::ModeOf(site + name), 0644) << name;
}

// The published folder may be shared: links planted there, at the names of pages and images
// or at the temporary name an earlier version used, must never be written through.
TEST_F(StaticReportsThreadTest, LinksPlantedInThePublishedFolderAreNotFollowed)
{
    const std::string site = temp.Path() + "www/";
    const std::string victim = temp.Path() + "victim";
    test::WriteWholeFile(victim, "precious");
    ForceDirectories(site + "images/");
    // Links at temporary names are expected to stay in place untouched.
    const std::vector<std::string> planted = {"index.htm.tmp~", "w1.htm.tmp~", "images/w1.png.tmp~"};
    for (const std::string& name : planted)
        std::filesystem::create_symlink(victim, site + name);
    // Links at the final names are expected to be replaced by real files.
    for (const char* name : {"index.htm", "w1.htm", "images/normal.png"})
        std::filesystem::create_symlink(victim, site + name);
    source.monitors.Add(MakeMonitor("W1", "Web shop", mtHTTP));

    auto thread = Start();
    thread->EnableStaticPages(site, 3600);
    ASSERT_TRUE(loop.RunUntil([&] { return thread->StaticGenerations() >= 1; }, 60000)) << thread->ReportLogText();
    thread.reset();

    EXPECT_TRUE(test::ReadWholeFile(victim) == "precious") << "a planted link was written through";
    for (const std::string& name : planted)
        EXPECT_EQ(std::filesystem::read_symlink(site + name), victim) << name;
    EXPECT_NE(test::ReadWholeFile(site + "index.htm").find("Web shop"), std::string::npos);
    EXPECT_NE(test::ReadWholeFile(site + "w1.htm").find("Web shop"), std::string::npos);
    EXPECT_TRUE(IsPng(test::ReadWholeFile(site + "images/normal.png"), 0, 0));
    // index.htm is now a regular file, not the planted link.
    EXPECT_FALSE(std::filesystem::is_symlink(site + "index.htm"));
}

TEST_F(StaticReportsThreadTest, ScheduledReportIsZippedSavedAndMailed)
{
    const test::TScopedUmask mask(022);
    // A local SMTP server on a free port receives the mail; the global settings point the thread
    // at it.
    test::TSmtpServer server({});
    ASSERT_TRUE(server.Ok()) << server.Error();
    source.global.WriteString(gs::kSMTPHost, "127.0.0.1");
    source.global.WriteString(gs::kSMTPPort, server.Port());
    source.global.WriteString(gs::kSender, "reports@example.com");
    auto report = DueReport("R1");
    // The angle brackets in the title check HTML escaping on the generated page.
    report->Title = "Daily <ops>";
    report->Period = "Yesterday";
    report->SaveReport = true;
    // The folder is given without a trailing slash and two levels deep; the log shows it with the
    // slash added.
    report->SaveFolder = temp.Path() + "saved/sub";
    report->SendReport = true;
    report->Recipients = "ops@example.com, boss@example.org";
    report->Subject = "Report {{Date}}";
    source.reports.Add(std::move(report));
    source.monitors.Add(MakeMonitor("M1", "Mail server", mtSMTP));
    // Yesterday: up 02:00-08:00, down 08:00-14:00, up 14:00-20:00, then stopped.
    const uint32_t yesterday = LocalUnixSeconds(std::floor(Now()) - 1);
    writer.AddEvent("M1", seOK, yesterday + 2 * 3600, 50);
    writer.AddEvent("M1", seFailed, yesterday + 8 * 3600, 0);
    writer.AddEvent("M1", seOK, yesterday + 14 * 3600, 150);
    writer.AddEvent("M1", seStopped, yesterday + 20 * 3600, 0);
    // A link at the saved archive's name is replaced, not written through.
    const std::string victim = temp.Path() + "victim";
    test::WriteWholeFile(victim, "precious");
    ForceDirectories(temp.Path() + "saved/sub/");
    // A link at the exact name of today's archive, which must be replaced, not written through.
    std::filesystem::create_symlink(victim,
                                    temp.Path() + "saved/sub/report_" + FormatDateTime("yyyy-mm-dd", Now()) + ".zip");
    // Left over from an earlier run: the scratch folder is emptied first.
    ForceDirectories(data + "report/old/deeper");
    test::WriteWholeFile(data + "report/old/deeper/stale.htm", "stale");

    // Checks the schedule every 300 ms so later passes come soon.
    auto thread = Start(300);
    ASSERT_TRUE(loop.RunUntil([&] { return !source.done.empty(); }, 60000)) << thread->ReportLogText();
    // Once a day: a later schedule check leaves it alone (two passes more: the pass that
    // generated it may not have been counted yet).
    const int passes = thread->Passes();
    ASSERT_TRUE(loop.RunUntil([&] { return thread->Passes() >= passes + 2; }, test::kWaitMs));
    thread.reset();
    ASSERT_EQ(source.done.size(), 1u);
    EXPECT_EQ(source.done[0].first, "R1");
    const std::string zipName = "report_" + FormatDateTime("yyyy-mm-dd", Now()) + ".zip";
    const std::string saved = temp.Path() + "saved/sub/" + zipName;
    EXPECT_EQ(LogLines(source.done[0].second),
              (std::vector<std::string>{"0|0|Generating report.", "0|0|Creating " + zipName,
                                        "0|0|Saving report to " + temp.Path() + "saved/sub/",
                                        "0|0|Sending report to ops@example.com, boss@example.org"}));
    // The archive is built elsewhere, not left in the data folder.
    EXPECT_FALSE(FileExists(data + zipName));
    // The pages stay private in the data folder; the saved archive is published.
    for (const char* name : {"report/", "report/images/"})
        EXPECT_EQ(test::ModeOf(data + name), 0700) << name;
    for (const char* name : {"report/index.htm", "report/m1.htm", "report/images/normal.png"})
        EXPECT_EQ(test::ModeOf(data + name), 0600) << name;
    EXPECT_EQ(test::ModeOf(saved), 0644);
    EXPECT_TRUE(test::ReadWholeFile(victim) == "precious") << "a planted link was written through";

    const std::string listing = ZipListing(saved);
    for (const char* entry : {"default.css 8\n", "images/ 0\n", "images/m1.png 0\n", "images/normal.png 0\n",
                              "index.htm 8\n", "m1.htm 8\n"})
        EXPECT_NE(listing.find(entry), std::string::npos) << entry << " in\n" << listing;
    // Nothing from the stale folder made it into the archive.
    EXPECT_EQ(listing.find("stale"), std::string::npos) << listing;
    // The title shows escaped, and the period starts at yesterday's midnight.
    const std::string page = ZipMember(saved, "m1.htm");
    for (const std::string& expected :
         {std::string("12h (50%)"), std::string("6h (25%)"), std::string("18h (75%)"),
          std::string("&nbsp;(Daily &lt;ops&gt;)"), ": " + FormatDateTime("yyyy-mm-dd", Now() - 1) + " 00:00:00 - "})
        EXPECT_NE(page.find(expected), std::string::npos) << expected;

    // Two recipients give two messages, and each is checked the same way.
    const std::vector<std::string> messages = server.WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2u) << server.Log();
    const std::string archive = test::ReadWholeFile(saved);
    for (const std::string& message : messages)
    {
        const auto parsed = test::ParseMimeMessage(message);
        ASSERT_EQ(parsed.count("error"), 0u) << parsed.at("error");
        EXPECT_EQ(parsed.at("defects"), "0");
        EXPECT_EQ(parsed.at("from"), "reports@example.com");
        EXPECT_EQ(parsed.at("subject"), "Report " + FormatDateTime("yyyy-mm-dd", Now()));
        ASSERT_EQ(parsed.at("parts"), "2");
        // rfind at position 0 tests whether the body starts with the greeting.
        EXPECT_EQ(parsed.at("part0.text").rfind("Hello,\r\n\r\nPlease see the attached report.", 0), 0u)
            << parsed.at("part0.text");
        EXPECT_EQ(parsed.at("part1.type"), "application/zip");
        EXPECT_EQ(parsed.at("part1.filename"), zipName);
        // The attachment's bytes, compared as hex, must equal the saved archive's.
        EXPECT_EQ(parsed.at("part1.hex"), test::HexOf(archive));
    }
}

TEST_F(StaticReportsThreadTest, ReportsDueTogetherRunInListOrderOnePerPass)
{
    source.reports.Add(DueReport("First"));
    source.reports.Add(DueReport("Second"));
    auto disabled = DueReport("Off");
    disabled->Enabled = false;
    source.reports.Add(std::move(disabled));
    // Passes every 200 ms; both due reports finish, and done records them in list order.
    auto thread = Start(200);
    ASSERT_TRUE(loop.RunUntil([&] { return source.done.size() >= 2; }, 60000));
    // A full pass after the one that generated the second report leaves the disabled one alone.
    const int passes = thread->Passes();
    // Waiting two more passes gives the disabled report a full pass in which it must not run.
    ASSERT_TRUE(loop.RunUntil([&] { return thread->Passes() >= passes + 2; }, test::kWaitMs));
    thread.reset();
    ASSERT_EQ(source.done.size(), 2u);
    EXPECT_EQ(source.done[0].first, "First");
    EXPECT_EQ(source.done[1].first, "Second");
    // No monitors: an index, no pages.
    EXPECT_EQ(source.charts.load(), 0);
}

TEST_F(StaticReportsThreadTest, MailSettingsAreCheckedBeforeSending)
{
    struct TCase
    {
        const char* host;
        const char* sender;
        const char* recipients;
        const char* line;
    };
    // Missing or invalid host and sender values end the log with an error line. An invalid
    // recipient also ends it, with a 0|0 line instead.
    const std::vector<TCase> cases = {
        {" ", "a@example.com", "b@example.com", "1|2|SMTP server is not specified"},
        {"127.0.0.1", "", "b@example.com", "1|2|Sender e-mail address is not specified"},
        {"127.0.0.1", "not-an-address", "b@example.com", "1|2|Sender e-mail address is not valid: not-an-address"},
        {"127.0.0.1", "a@example.com", "b@example.com, c@", "0|0|Recipient e-mail address is not valid: c@"},
    };
    for (const TCase& c : cases)
    {
        // Each case clears the done log and the report list and starts a fresh thread, so only its
        // own report's log is read.
        source.done.clear();
        source.reports.Clear();
        source.global.WriteString(gs::kSMTPHost, c.host);
        source.global.WriteString(gs::kSender, c.sender);
        auto report = DueReport("R");
        report->SendReport = true;
        report->Recipients = c.recipients;
        source.reports.Add(std::move(report));
        auto thread = Start();
        ASSERT_TRUE(loop.RunUntil([&] { return !source.done.empty(); }, 30000)) << c.line;
        thread.reset();
        const std::vector<std::string> lines = LogLines(source.done[0].second);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.line);
    }
}

// AbortSending breaks the mail client that waits for the server's greeting; the abort is not
// carried into the next report, whose client still connects.
TEST_F(StaticReportsThreadTest, AbortSendingBreaksOnlyTheMailBeingSent)
{
    // The server signals the test when a client connects, then never sends a greeting, so the mail
    // client waits until it is aborted or the connection closes.
    test::TScriptedServer mute(
        [](test::TScriptedConnection& connection)
        {
            connection.NotifyTest();
            connection.WaitForClose();
        });
    source.global.WriteString(gs::kSMTPHost, "127.0.0.1");
    source.global.WriteString(gs::kSMTPPort, std::to_string(mute.Port()));
    source.global.WriteString(gs::kSender, "reports@example.com");
    for (const char* name : {"R1", "R2"})
    {
        auto report = DueReport(name);
        report->SendReport = true;
        report->Recipients = "ops@example.com";
        source.reports.Add(std::move(report));
    }
    auto thread = Start(200);
    // One notification means R1's mail client is connected and waiting for the greeting.
    ASSERT_TRUE(loop.RunUntil([&] { return mute.Notifications() == 1; }, 60000)) << thread->ReportLogText();
    thread->AbortSending();
    ASSERT_TRUE(loop.RunUntil([&] { return !source.done.empty(); }, 30000)) << thread->ReportLogText();
    EXPECT_EQ(source.done[0].first, "R1");
    const std::vector<std::string> lines = LogLines(source.done[0].second);
    ASSERT_FALSE(lines.empty());
    // R1's log ends with the abort.
    EXPECT_EQ(lines.back(), "1|2|Operation aborted");
    // A second connection means R2's client still connects after the abort. R2 never finishes
    // because the server stays mute, so only R1 is in done.
    EXPECT_TRUE(loop.RunUntil([&] { return mute.Notifications() == 2; }, 30000)) << thread->ReportLogText();
    thread.reset();
    EXPECT_EQ(source.done.size(), 1u);
}

TEST_F(StaticReportsThreadTest, StopReleasesAWaitForTheMainThread)
{
    auto thread = Start();
    // The loop does not run: the thread's first call to the main thread stays queued.
    ASSERT_TRUE(test::WaitUntil([&] { return loop.PendingCalls() == 1; }));
    {
        test::TReturnsWithin guard("stopping the reports thread");
        thread.reset();
    }
    // The queued call, run now, finds itself cancelled and touches nothing.
    EXPECT_TRUE(loop.RunUntil([&] { return loop.PendingCalls() == 0; }, test::kWaitMs));
    // A count of zero shows the cancelled call never reached the source.
    EXPECT_EQ(source.calls.load(), 0);
    EXPECT_TRUE(source.done.empty());
}

} // namespace
