#include "reports/unitReportPages.h"
#include "config/unitFailure.h"
#include "config/unitOptionsList.h"
#include "config/unitWardlark.h"
#include "reports/unitIndexMonitor.h"
#include "reports/unitStatistics.h"
#include "reports/unitSummaryCache.h"
#include "support/unitErrors.h"
#include "support/unitStreams.h"
#include "support/unitSystem.h"
#include "testFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace wardlark;

namespace
{

constexpr const char* kNbsp = "\xC2\xA0";

std::string Text(TMemoryStream& stream)
{
    std::string text(static_cast<size_t>(stream.Size()), '\0');
    stream.SetPosition(0);
    if (!text.empty())
        stream.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
    return text;
}

// A stream that takes nothing.
class TFullStream : public TStream
{
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t, int) override { return 0; }
    int64_t Size() const override { return 0; }
    void SetSize(int64_t) override {}
};

std::unique_ptr<TWardlark> MakeMonitor(const std::string& uin, const std::string& name, int type = mtHTTP)
{
    auto monitor = std::make_unique<TWardlark>();
    monitor->Name = uin;
    monitor->DisplayName = name;
    monitor->Type = type;
    monitor->Interval = 300000;
    monitor->Timeout = 15000;
    monitor->DisplayHost = "host-" + uin;
    monitor->DisplayPort = 80;
    return monitor;
}

std::unique_ptr<TFailure> MakeFailure(int number)
{
    auto failure = std::make_unique<TFailure>();
    failure->Status = msFailure;
    failure->Time = EncodeDateTime(2024, 3, 10, 12, 0, 0);
    failure->MonitorUIN = "M" + std::to_string(number);
    failure->MonitorName = "Monitor " + std::to_string(number);
    failure->Reason = "Reason " + std::to_string(number);
    return failure;
}

// A shared folder of its own with templates written by the test, and a data folder.
class ReportPagesTest : public testing::Test
{
protected:
    ReportPagesTest()
    {
        ForceDirectories(temp.Path() + "shared/reports/images");
        ForceDirectories(temp.Path() + "data/logs");
        context.SharedFolder = temp.Path() + "shared/";
        context.DataFolder = temp.Path() + "data/";
    }

    void SetTemplate(const std::string& name, const std::string& text)
    {
        test::WriteWholeFile(context.SharedFolder + "reports/" + name, text);
    }

    std::string Index(const TOptionsList& fields = TOptionsList(), int* result = nullptr)
    {
        TMemoryStream stream;
        const int code = BuildIndexPage(stream, monitors, failures, fields, context);
        if (result != nullptr)
            *result = code;
        else
            EXPECT_EQ(code, kPageOk);
        return Text(stream);
    }

    std::string Page(const TWardlark& monitor, const TOptionsList& fields, TStatistics* reader = nullptr,
                     const std::string& templateText = "")
    {
        TMemoryStream stream;
        EXPECT_EQ(BuildMonitorPage(stream, monitor, reader, fields, templateText, context), kPageOk);
        return Text(stream);
    }

    test::TTempFolder temp;
    TReportContext context;
    TWardlarkList monitors;
    TFailureList failures;
};

TEST(LogToHtml, ColoursIndentsAndEscapesEveryLine)
{
    struct TCase
    {
        const char* log;
        TLogForm form;
        int extraIndent;
        std::string html;
    };
    const std::string nb2 = std::string(kNbsp) + kNbsp;
    const std::vector<TCase> cases = {
        {"0|0|10:00:00|Start\r\n1|2|10:00:01|Fail <b>&", TLogForm::Page, 5,
         "<font color=#3333CC>Start</font><br>\r\n<font color=#CC3333>" + nb2 + "Fail &lt;b&gt;&amp;</font><br>"},
        {"2|0|t|w\n3|0|t|d", TLogForm::Page, 0, "<font color=#CCCC33>w</font><br>\r\n<font color=#808080>d</font><br>"},
        {"0|0|t|i\r\n1|0|t|e\r\n2|0|t|w\r\n3|0|t|d", TLogForm::Panel, 0,
         "<font color=#000099>i</font><br>\r\n<font color=#990000>e</font><br>\r\n"
         "<font color=#999900>w</font><br>\r\n<font color=#4C4C4C>d</font><br>"},
        // The panel form adds its extra indent; the page form ignores it.
        {"0|1|t|x", TLogForm::Panel, 1, "<font color=#000099>" + nb2 + "x</font><br>"},
        // An unknown kind keeps the colour of the line before; a first unknown line is black.
        {"7|0|t|a\r\n1|0|t|b\r\nx|0|t|c", TLogForm::Page, 0,
         "<font color=#000000>a</font><br>\r\n<font color=#CC3333>b</font><br>\r\n<font color=#CC3333>c</font><br>"},
        // The message is the rest of the line, bars included; a short line is shown whole.
        {"0|0|t|a|b\r\nplain text", TLogForm::Page, 0,
         "<font color=#3333CC>a|b</font><br>\r\n<font color=#3333CC>plain text</font><br>"},
        {"\r\n\r\n", TLogForm::Page, 0, ""},
        // The span form of the report pages: page colours, HTML5 markup, no extra indent.
        {"1|1|t|a<b\r\n9|0|t|c", TLogForm::Span, 3,
         "<span style=\"color:#CC3333\">" + std::string(kNbsp) +
             "a&lt;b</span><br>\r\n<span style=\"color:#CC3333\">c</span><br>"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(LogToHtml(c.log, c.extraIndent, c.form), c.html) << c.log;
    // A hostile indent cannot blow the page up.
    EXPECT_LT(LogToHtml("0|999999999|t|x", 0, TLogForm::Page).size(), 200u);
}

TEST(ReportColours, TextsAndErrorHeaderColour)
{
    EXPECT_EQ(ColourText(0x0a0b0c), "0A0B0C");
    // Grey gets hue 0 with 30 % saturation at the same lightness; a saturated blue turns red.
    EXPECT_EQ(ErrorHeaderColour(0x808080), 0xA65A5Au);
    EXPECT_EQ(ErrorHeaderColour(0x3333CC), 0xCC3333u);
    const TReportColours saved = CurrentReportColours();
    TReportColours colours;
    colours.Border = 0x112233;
    colours.OddLine = 0xABCDEF;
    SetReportColours(colours);
    TOptionsList fields;
    AddColourFields(fields);
    EXPECT_EQ(fields.ReadString("BorderColor"), "112233");
    EXPECT_EQ(fields.ReadString("OddLineColor"), "ABCDEF");
    TOptionsList panel;
    AddPanelColourFields(panel);
    EXPECT_EQ(panel.ReadString("ErrorHeaderColor"), ColourText(ErrorHeaderColour(0x112233)));
    EXPECT_EQ(panel.ReadString("WarningColor"), "CCCC33");
    EXPECT_EQ(panel.ReadString("ErrorColor"), "CC3333");
    SetReportColours(saved);
}

TEST(MonitorFields, OptionsFlagsAndEscaping)
{
    auto monitor = MakeMonitor("AbC1", "Web <shop>");
    TOptionsList type;
    type.WriteString("URL", "http://x/?a=1&b=<2>");
    type.WriteBool("UseSSL", true);
    type.WritePassword("Pass", "secret");
    type.WriteString("User", "bob");
    monitor->SetTypeOptionList(type);
    TOptionsList general;
    general.WriteBool("ShowPopup", true);
    general.WritePassword("SMTPPass", "hidden");
    monitor->SetGeneralOptionList(general);
    monitor->Enabled = 0;
    monitor->Reason = "Bad \"reply\"";
    monitor->LastCheckLog = "0|0|t|ok";

    TOptionsList fields;
    fields.WriteString("PingSummary", "TRUE"); // left over from another monitor
    fields.WriteString("URL", "stale");
    AddMonitorFields(*monitor, fields);
    EXPECT_EQ(fields.ReadString("URL"), "http://x/?a=1&amp;b=&lt;2&gt;");
    EXPECT_EQ(fields.ReadString("UseSSL"), "TRUE");
    EXPECT_EQ(fields.ReadString("Pass"), "********");
    EXPECT_EQ(fields.ReadString("SMTPPass"), "********");
    EXPECT_EQ(fields.ReadString("HTTPSummary"), "TRUE");
    EXPECT_FALSE(fields.HasName("PingSummary"));
    EXPECT_EQ(fields.ReadString("Protocol"), "HTTP");
    EXPECT_EQ(fields.ReadString("Name"), "Web &lt;shop&gt;");
    EXPECT_EQ(fields.ReadString("Interval"), "300");
    EXPECT_EQ(fields.ReadString("Timeout"), "15000");
    EXPECT_EQ(fields.ReadString("MonitorDisabled"), "TRUE");
    EXPECT_EQ(fields.ReadString("Verdict"), "Bad &quot;reply&quot;");
    EXPECT_EQ(fields.ReadString("LastCheckLog"), "<font color=#3333CC>ok</font><br>");
    EXPECT_EQ(fields.ReadString("CheckLog"), "<span style=\"color:#3333CC\">ok</span><br>");
    EXPECT_EQ(fields.ReadString("MainBlock"), "TRUE");
    EXPECT_FALSE(fields.HasName("MonitorUIN"));

    // An unknown type publishes no options; an empty log no log field.
    monitor->Type = 42;
    monitor->LastCheckLog.clear();
    TOptionsList unknown;
    AddMonitorFields(*monitor, unknown, true, "");
    EXPECT_EQ(unknown.ReadString("Protocol"), "Unknown");
    EXPECT_FALSE(unknown.HasName("URL"));
    EXPECT_FALSE(unknown.HasName("LastCheckLog"));
    EXPECT_EQ(unknown.ReadString("MonitorUIN"), "abc1");
}

TEST(MonitorPanels, InformationPanelAndPopupRenderTheMonitor)
{
    auto monitor = MakeMonitor("P1", "Shop <b>", mtPOP3);
    TOptionsList type;
    type.WriteBool("UseSSL", true);
    type.WriteString("Host", "mail.example.com");
    type.WriteString("Port", "995");
    type.WriteString("User", "bob");
    type.WritePassword("Pass", "pw");
    monitor->SetTypeOptionList(type);
    TOptionsList general;
    general.WriteBool("ShowPopup", true);
    general.WriteBool("PlaySound", true);
    monitor->SetGeneralOptionList(general);
    monitor->DisplayHost = "mail.example.com";
    monitor->LastCheckLog = "1|0|t|<script>x</script>";

    const std::string panel = RenderMonitorPanel(monitor.get());
    for (const char* expected :
         {"Shop &lt;b&gt;", "- Use secure connection.<br>",
          "Connect to POP3 server <span class=value>mail.example.com:995",
          "- Use <span class=value>POP3</span> authentication.<br>", "every <span class=value>300</span> seconds",
          "- Show a pop-up notification window.<br>", "- Play a sound.<br>", "No description available.",
          "&lt;script&gt;x&lt;/script&gt;"})
        EXPECT_NE(panel.find(expected), std::string::npos) << expected << "\n" << panel;
    EXPECT_EQ(panel.find("<script>"), std::string::npos);
    EXPECT_EQ(panel.find("Select a monitor"), std::string::npos);
    EXPECT_EQ(panel.find("Ping "), std::string::npos);

    const std::string none = RenderMonitorPanel(nullptr);
    EXPECT_NE(none.find("Select a monitor from the list above, to see detailed information about it."),
              std::string::npos);
    EXPECT_EQ(none.find("Last Check Logs"), std::string::npos);

    const std::string popup = RenderFailurePopup(*monitor);
    for (const char* expected : {"Shop &lt;b&gt;", "Protocol: POP3", "Host: mail.example.com", "Port: 995<br>",
                                 "Last Check Logs", "&lt;script&gt;"})
        EXPECT_NE(popup.find(expected), std::string::npos) << expected << "\n" << popup;
    monitor->TypeOptions[mtPOP3].clear();
    monitor->LastCheckLog.clear();
    const std::string bare = RenderFailurePopup(*monitor);
    EXPECT_EQ(bare.find("Port:"), std::string::npos);
    EXPECT_NE(bare.find("No logs available."), std::string::npos);
}

TEST_F(ReportPagesTest, IndexRowsAreSortedAndDescribeEachMonitor)
{
    SetTemplate(kIndexTemplate, "{|L Iterate=Children|[{{Row Iterate=Parent}} {{MonitorName Iterate=Parent}} "
                                "{{MonitorURL Iterate=Parent}} {{EnabledIcon Iterate=Parent}} "
                                "{{StatusIcon Iterate=Parent}} {{Port Iterate=Parent}} {{LastCheck Iterate=Parent}} "
                                "{{NextCheck Iterate=Parent}} {{AlertPopup Iterate=Parent}}"
                                "{{AlertSound Iterate=Parent}}{{AlertEmail Iterate=Parent}}]|}"
                                "{{SummaryList}}/{{MonitorsList}}/{{NoMonitors}}/{{L}}");
    // No monitors: neither list flag.
    EXPECT_EQ(Index(), "//TRUE/");

    auto beta = MakeMonitor("B2", "beta");
    beta->Status = msFailure;
    beta->ResponseTime = 42;
    TOptionsList general;
    general.WriteBool("ShowPopup", true);
    general.WriteBool("PlaySound", true);
    general.WriteBool("SendEmail", true);
    beta->SetGeneralOptionList(general);
    auto alpha = MakeMonitor("A1", "Alpha");
    alpha->Enabled = 0;
    alpha->Status = msOK;
    alpha->DisplayPort = -1;
    auto second = MakeMonitor("C3", "BETA");
    second->Status = msInetFailureQuiet;
    second->LastCheckTick = TickCount();
    monitors.Add(std::move(beta));
    monitors.Add(std::move(alpha));
    monitors.Add(std::move(second));

    const std::string index = Index();
    // Sorted without regard to case, equal names in list order; the first row is "Even"; a
    // disabled monitor shows the unchecked and disabled icons and no next check; "N/A" became
    // "&ndash;".
    const std::string next = FormatDateTime("hh:nn:ss", Now() + 300.0 / 86400);
    const size_t rows = index.find("/[");
    ASSERT_NE(rows, std::string::npos) << index;
    EXPECT_EQ(index.substr(0, rows), "TRUE/TRUE/");
    const std::string list = index.substr(rows + 1);
    EXPECT_EQ(list.rfind("[Even Alpha a1.htm unchecked.png disabled.png &ndash; &ndash; &ndash; ]"
                         "[Odd beta b2.htm checked.png failed.png 80 42 ",
                         0),
              0u)
        << list;
    EXPECT_NE(list.find(" TRUETRUETRUE][Even BETA c3.htm checked.png internet.png 80 &ndash; "), std::string::npos)
        << list;
    // The third row's next check lies one interval after its last check (now).
    const std::string third = list.substr(list.rfind("&ndash; ") + 8, 8);
    EXPECT_LE(std::abs(EncodeDateTime(2000, 1, 1, std::stoi(third.substr(0, 2)), std::stoi(third.substr(3, 2)),
                                      std::stoi(third.substr(6, 2))) -
                       EncodeDateTime(2000, 1, 1, std::stoi(next.substr(0, 2)), std::stoi(next.substr(3, 2)),
                                      std::stoi(next.substr(6, 2)))),
              2.0 / 86400)
        << third << " vs " << next;
}

TEST_F(ReportPagesTest, IndexPublishesTheLastFiftyFailuresByListPosition)
{
    SetTemplate(kIndexTemplate, "{{NoFailures}}{|F Iterate=Children|{{IdxR}}:{{FRow Iterate=Parent}}:"
                                "{{FailureMonitor Iterate=Parent}}:{{FailureURL Iterate=Parent}}:"
                                "{{FailureIcon Iterate=Parent}}:{{FailureTime Iterate=Parent}};|}{{F}}");
    EXPECT_EQ(Index(), "TRUE");
    for (int i = 1; i <= 120; ++i)
        failures.Add(MakeFailure(i));
    failures.Failure(119)->Status = msInetFailure;
    failures.Failure(119)->MonitorName = "<i>x</i>";
    const std::string index = Index();
    EXPECT_EQ(index.rfind("71:Even:Monitor 71:m71.htm:failed.png:2024-03-10 12:00:00;72:Odd:", 0), 0u) << index;
    EXPECT_NE(index.find(";120:Odd:&lt;i&gt;x&lt;/i&gt;:m120.htm:internet.png:"), std::string::npos) << index;
    EXPECT_EQ(index.find("70:"), std::string::npos);
    size_t rows = 0;
    for (size_t at = index.find(".htm:"); at != std::string::npos; at = index.find(".htm:", at + 1))
        ++rows;
    EXPECT_EQ(rows, 50u);
}

// The web page copies only the last failures of the list: the page must be the one of the whole
// list.
TEST_F(ReportPagesTest, IndexFromTheLastFailuresIsTheIndexOfTheWholeList)
{
    SetTemplate(kIndexTemplate, "{|F Iterate=Children|{{FRow Iterate=Parent}}:{{FailureMonitor Iterate=Parent}};|}"
                                "{{F}}{{FRow_70 Default=none}}{{NoFailures}}");
    for (int i = 1; i <= 120; ++i)
        failures.Add(MakeFailure(i));
    const std::string whole = Index();
    ASSERT_NE(whole.find("Even:Monitor 71;Odd:Monitor 72;"), std::string::npos) << whole;
    for (const int kept : {50, 51, 120})
    {
        TFailureList last;
        for (int i = 120 - kept + 1; i <= 120; ++i)
            last.Add(MakeFailure(i));
        TMemoryStream stream;
        ASSERT_EQ(BuildIndexPage(stream, {}, last, 120 - kept, TOptionsList(), context, nullptr), kPageOk);
        EXPECT_EQ(Text(stream), whole) << kept;
    }
}

TEST_F(ReportPagesTest, IndexStatisticsComeFromEachMonitorsFile)
{
    SetTemplate(kIndexTemplate, "{{Period}}|{{Stat_NormalTime_1}}|{{Stat_FailedTime_1}}|{{Stat_AvgTick_1}}|"
                                "{{Stat_Period_2 Default=none}}|N/A in text");
    monitors.Add(MakeMonitor("S1", "a"));
    monitors.Add(MakeMonitor("S2", "b"));
    TStatistics writer;
    writer.SetFolder(context.DataFolder + "stats/");
    const TDateTime from = EncodeDateTime(2024, 3, 1);
    const uint32_t t0 = LocalUnixSeconds(from);
    writer.AddEvent("S1", seOK, t0 + 3600, 100);      // 01:00 OK
    writer.AddEvent("S1", seFailed, t0 + 7200, 0);    // 02:00 failed
    writer.AddEvent("S1", seOK, t0 + 9000, 300);      // 02:30 OK
    writer.AddEvent("S1", seStopped, t0 + 12600, 0);  // 03:30 stopped
    writer.AddEvent("S1", seStarted, t0 + 200000, 0); // after the period
    TOptionsList fields;
    fields.WriteString("FrDate", "2024-03-01 00:00:00");
    fields.WriteString("ToDate", "2024-03-02 00:00:00");
    // 2 h of uptime and 30 min of downtime in a day; responses 100 and 300.
    EXPECT_EQ(Index(fields), "1d|2h (8%)|30m (2%)|200|none|&ndash; in text");
}

// A stream that passes every write on to a memory stream without being one, so that a page
// is rendered whole first and then written, as for files.
class TPassingStream : public TStream
{
public:
    int32_t Read(void* buffer, int32_t count) override { return memory.Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override { return memory.Write(buffer, count); }
    int64_t Seek(int64_t offset, int origin) override { return memory.Seek(offset, origin); }
    int64_t Size() const override { return memory.Size(); }
    void SetSize(int64_t size) override { memory.SetSize(size); }
    TMemoryStream memory;
};

// The real index template over many monitors, written into a memory stream as it is rendered
// (with summaries kept by a watching cache, a first and a second time), gives the very bytes of
// the page rendered whole, its "N/A"s replaced afterwards, with every summary read afresh.
TEST_F(ReportPagesTest, IndexWrittenAsRenderedIsTheIndexRenderedWhole)
{
    test::WriteWholeFile(context.SharedFolder + "reports/" + kIndexTemplate,
                         ReadReportTemplate(WARDLARK_SOURCE_RESOURCES, kIndexTemplate));
    TStatistics writer;
    writer.SetFolder(context.DataFolder + "stats/");
    const TDateTime from = EncodeDateTime(2024, 3, 1);
    const uint32_t t0 = LocalUnixSeconds(from);
    std::vector<TIndexMonitor> copies;
    for (int i = 0; i < 600; ++i)
    {
        const std::string uin = "U" + std::to_string(i);
        // Names and hosts with pieces of "N/A" and the whole of it.
        auto monitor =
            MakeMonitor(uin, i % 7 == 0 ? "N/" + std::to_string(i) + " N" : "Server <" + std::to_string(i) + ">");
        monitor->DisplayHost = i % 5 == 0 ? "A/N/A" : "host-" + uin;
        monitor->Enabled = i % 3 == 0 ? 0 : 1;
        monitor->Status = i % 4 == 0 ? msFailure : msOK;
        monitor->ResponseTime = i % 6 == 0 ? -1 : i;
        monitor->DisplayPort = i % 8 == 0 ? -1 : 80 + i;
        copies.push_back(IndexMonitorOf(*monitor));
        if (i % 2 == 0)
            continue; // no statistics: the summary columns show "N/A"
        writer.AddEvent(uin, seOK, t0 + 60 * static_cast<uint32_t>(i), 100 + i);
        writer.AddEvent(uin, seFailed, t0 + 3600 + 60 * static_cast<uint32_t>(i), 0);
        writer.AddEvent(uin, seStopped, t0 + 7200, 0);
    }
    for (int i = 0; i < 60; ++i)
        failures.Add(MakeFailure(i));
    TOptionsList fields;
    fields.WriteString("FrDate", "2024-03-01 00:00:00");
    fields.WriteString("ToDate", "2024-03-02 00:00:00");
    AddColourFields(fields);
    TSummaryCache cache(true);
    // The generation date and the next checks follow the clock, which may pass a second while
    // the pages are built (a sanitizer build takes seconds): the times of day are masked.
    const auto withoutTimes = [](std::string text)
    {
        const auto digit = [&text](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
        for (size_t i = 0; i + 8 <= text.size(); ++i)
            if (digit(i) && digit(i + 1) && text[i + 2] == ':' && digit(i + 3) && digit(i + 4) && text[i + 5] == ':' &&
                digit(i + 6) && digit(i + 7))
                text.replace(i, 8, "hh:nn:ss");
        return text;
    };
    TMemoryStream first;
    TMemoryStream again;
    TPassingStream whole;
    ASSERT_EQ(BuildIndexPage(first, copies, failures, 0, fields, context, &cache), kPageOk);
    ASSERT_EQ(BuildIndexPage(again, copies, failures, 0, fields, context, &cache), kPageOk);
    ASSERT_EQ(BuildIndexPage(whole, copies, failures, 0, fields, context, nullptr), kPageOk);
    const std::string expected = withoutTimes(Text(whole.memory));
    EXPECT_GT(expected.size(), 500u * 1000u);
    EXPECT_NE(expected.find("hh:nn:ss"), std::string::npos);
    EXPECT_EQ(expected.find("N/A"), std::string::npos);
    EXPECT_NE(expected.find("A/&ndash;"), std::string::npos);
    EXPECT_TRUE(withoutTimes(Text(first)) == expected);
    EXPECT_TRUE(withoutTimes(Text(again)) == expected);
}

TEST_F(ReportPagesTest, ResultCodes)
{
    int result = 0;
    Index(TOptionsList(), &result);
    EXPECT_EQ(result, kPageTemplateMissing);
    SetTemplate(kIndexTemplate, "{{Unterminated");
    EXPECT_EQ(Index(TOptionsList(), &result), "");
    EXPECT_EQ(result, kPageTemplateError);
    SetTemplate(kIndexTemplate, "page");
    TFullStream full;
    EXPECT_EQ(BuildIndexPage(full, monitors, failures, TOptionsList(), context), kPageWriteError);

    auto monitor = MakeMonitor("X", "x");
    TMemoryStream stream;
    EXPECT_EQ(BuildMonitorPage(stream, *monitor, nullptr, TOptionsList(), "", context), kPageTemplateMissing);
    EXPECT_EQ(BuildMonitorPage(stream, *monitor, nullptr, TOptionsList(), "{|a|", context), kPageTemplateError);
    EXPECT_EQ(BuildMonitorPage(full, *monitor, nullptr, TOptionsList(), "x", context), kPageWriteError);
    EXPECT_EQ(BuildStyleSheet(stream, TOptionsList(), context), kPageTemplateMissing);
    SetTemplate(kStyleTemplate, "body { color: #{{ContentTextColor}}; }");
    TOptionsList colours;
    colours.WriteString("ContentTextColor", "123456");
    EXPECT_EQ(BuildStyleSheet(stream, colours, context), kPageOk);
    EXPECT_EQ(Text(stream), "body { color: #123456; }");
}

// The fields of one page must not leak into the next page built from the same shared list,
// and caller fields with a monitor field's name must not replace the monitor's value.
TEST_F(ReportPagesTest, MonitorPagesDoNotInheritEachOthersFields)
{
    const std::string page = "{{Name}}|{{URL}}|{{UseSSL}}|{{PingSummary}}|{{HTTPSummary}}|{{LastCheckLog}}|"
                             "{{StaticReport}}|{{MonitorUIN}}|{{Stat_Period Default=\"-\"}}|{{Keep}}|N/A";
    TOptionsList shared;
    shared.WriteString("Keep", "kept");
    shared.WriteString("Name", "<script>forged</script>");
    auto web = MakeMonitor("W1", "Web");
    TOptionsList options;
    options.WriteString("URL", "http://one/");
    options.WriteBool("UseSSL", true);
    web->SetTypeOptionList(options);
    web->LastCheckLog = "0|0|t|web ok";
    auto ping = MakeMonitor("P2", "Ping", mtPing);
    EXPECT_EQ(Page(*web, shared, nullptr, page),
              "Web|http://one/|TRUE||TRUE|<font color=#3333CC>web ok</font><br>|TRUE|w1|-|kept|N/A");
    EXPECT_EQ(Page(*ping, shared, nullptr, page), "Ping|||TRUE|||TRUE|p2|-|kept|N/A");
    EXPECT_EQ(shared.Count(), 2);
}

TEST_F(ReportPagesTest, MonitorPageLogComesFromTheLogFileFirst)
{
    auto monitor = MakeMonitor("L1", "Log");
    monitor->LastCheckLog = "0|0|t|short log";
    const std::string page = "{{LastCheckLog}}";
    EXPECT_EQ(Page(*monitor, TOptionsList(), nullptr, page), "<font color=#3333CC>short log</font><br>");
    test::WriteWholeFile(context.DataFolder + "logs/l1.log", "3|4|t|debug <x>\r\n0|0|t|full log\r\n");
    EXPECT_EQ(Page(*monitor, TOptionsList(), nullptr, page),
              std::string("<font color=#808080>") + kNbsp + kNbsp + kNbsp + kNbsp +
                  "debug &lt;x&gt;</font><br>\r\n<font color=#3333CC>full log</font><br>");
    // A blank file gives way to the last check log.
    test::WriteWholeFile(context.DataFolder + "logs/l1.log", "\r\n");
    EXPECT_EQ(Page(*monitor, TOptionsList(), nullptr, page), "<font color=#3333CC>short log</font><br>");
}

TEST_F(ReportPagesTest, MonitorPageSummaryFollowsTheReportKind)
{
    const std::string page = "{{StaticReport}}|{{Stat_Period}}|{{Stat_NormalTime}}|{{Stat_FailedTime}}|"
                             "{{Stat_MinTick}}|{{Stat_AvgTick}}|{{Stat_MaxTick}}";
    auto monitor = MakeMonitor("R1", "r");
    TStatistics writer;
    writer.SetFolder(context.DataFolder + "stats/");
    const uint32_t now = LocalUnixNow();
    // Last 24 hours: 10 h up, 5 h down, 4 h up, then stopped.
    writer.AddEvent("R1", seOK, now - 20 * 3600, 100);
    writer.AddEvent("R1", seFailed, now - 10 * 3600, 0);
    writer.AddEvent("R1", seOK, now - 5 * 3600, 300);
    writer.AddEvent("R1", seStopped, now - 3600, 0);
    TStatistics reader;
    reader.SetFolder(context.DataFolder + "stats/");
    reader.SelectMonitor("R1");
    EXPECT_EQ(Page(*monitor, TOptionsList(), &reader, page), "TRUE|1d|14h (58%)|5h (21%)|100|200|300");
    EXPECT_EQ(reader.PeriodTo() - reader.PeriodFrom(), 86400u);

    // A scheduled report summarises its own period.
    TOptionsList scheduled;
    scheduled.WriteString("ReportType", "Scheduled");
    scheduled.WriteString("FrDate", LocalDateTimeText(FromUnixTime(now - 20 * 3600)));
    scheduled.WriteString("ToDate", LocalDateTimeText(FromUnixTime(now - 10 * 3600)));
    EXPECT_EQ(Page(*monitor, scheduled, &reader, page), "TRUE|10h|10h (100%)|N/A|100|100|100");

    // A dynamic page is summarised by its caller.
    TOptionsList dynamic;
    dynamic.WriteString("DynamicReport", "TRUE");
    EXPECT_EQ(Page(*monitor, dynamic, &reader, page), "||||||");
}

TEST_F(ReportPagesTest, HostileTextsCannotAddMarkupToTheRealPages)
{
    const std::string resources = std::string(WARDLARK_SOURCE_DIR) + "resources/";
    context.SharedFolder = resources;
    const std::string hostile = "<script>alert(1)</script>";
    auto monitor = MakeMonitor("H1\"><script>", hostile);
    monitor->Description = hostile;
    monitor->Reason = hostile;
    monitor->DisplayHost = hostile;
    monitor->DisplayAddress = hostile;
    monitor->LastCheckLog = "1|0|t|" + hostile;
    TOptionsList options;
    options.WriteString("URL", hostile);
    monitor->SetTypeOptionList(options);
    monitors.Add(std::move(monitor));
    auto failure = MakeFailure(1);
    failure->MonitorName = hostile;
    failure->Reason = hostile;
    failure->MonitorUIN = "\"><script>";
    failures.Add(std::move(failure));
    TOptionsList fields;
    fields.WriteString("FrDate", "2024-03-01 00:00:00");
    fields.WriteString("ToDate", "2024-03-02 00:00:00");
    AddQueryFields(fields, "/h1.htm?fryear=<script>&x=\"><script>");
    const std::string index = Index(fields);
    const std::string page = Page(*monitors.Monitor(0), fields);
    for (const std::string* text : {&index, &page})
    {
        EXPECT_EQ(text->find("<script"), std::string::npos) << *text;
        EXPECT_NE(text->find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    }
}

// Whoever can read the pages must not learn the credentials of a monitored address, wherever
// the address shows: the address itself, the host, the options, the verdict or the check log.
TEST_F(ReportPagesTest, CredentialsNeverReachThePages)
{
    const std::string resources = std::string(WARDLARK_SOURCE_DIR) + "resources/";
    context.SharedFolder = resources;
    const std::string url = "http://joe:hunter2@example.test/status?token=abc123&page=2";
    auto monitor = MakeMonitor("C1", "Credentials");
    monitor->DisplayAddress = url;
    monitor->DisplayHost = "joe:hunter2@example.test";
    monitor->Reason = "Cannot load " + url;
    monitor->LastCheckLog = "0|0|t|Downloading " + url + "\r\n0|4|t|Password: ********";
    TOptionsList options;
    options.WriteString("URL", url);
    options.WritePassword("Pass", "hunter2");
    monitor->SetTypeOptionList(options);
    monitors.Add(std::move(monitor));
    TOptionsList fields;
    fields.WriteString("FrDate", "2024-03-01 00:00:00");
    fields.WriteString("ToDate", "2024-03-02 00:00:00");
    const std::string index = Index(fields);
    const std::string page = Page(*monitors.Monitor(0), fields);
    // A template of the user's own may show any field.
    const std::string custom =
        Page(*monitors.Monitor(0), fields, nullptr, "{{URI}}|{{Host}}|{{URL}}|{{Verdict}}|{{CheckLog}}");
    for (const std::string* text : {&index, &page, &custom})
    {
        EXPECT_EQ(text->find("hunter2"), std::string::npos) << *text;
        EXPECT_EQ(text->find("abc123"), std::string::npos) << *text;
        EXPECT_EQ(text->find("joe"), std::string::npos) << *text;
    }
    EXPECT_NE(page.find("http://example.test/status?token=***&amp;page=2"), std::string::npos) << page;
    EXPECT_NE(index.find("example.test"), std::string::npos) << index;
    EXPECT_EQ(custom.substr(0, custom.find("|Cannot")), "http://example.test/status?token=***&amp;page=2|example.test|"
                                                        "http://example.test/status?token=***&amp;page=2");
}

TEST(QueryFields, PairsAreEscapedAndNamesChecked)
{
    TOptionsList fields;
    AddQueryFields(fields, "/a1.htm?fryear=2011&x=<b>&bad-name=1&noequals&fryear=2012&=v&empty=&FrYearOpt_99999=1");
    EXPECT_EQ(fields.ReadString("fryear"), "2011");
    EXPECT_EQ(fields.ReadString("x"), "&lt;b&gt;");
    EXPECT_FALSE(fields.HasName("bad-name"));
    EXPECT_FALSE(fields.HasName("noequals"));
    EXPECT_FALSE(fields.HasName("empty"));
    // A numbered name would widen a template list to as many items as the number says.
    EXPECT_FALSE(fields.HasName("FrYearOpt_99999"));
    TOptionsList none;
    AddQueryFields(none, "/a1.htm");
    EXPECT_EQ(none.Count(), 0);
}

TEST(DateTimeTexts, ParseAcceptsOnlyTheProgramsForm)
{
    TDateTime t = 0;
    ASSERT_TRUE(ParseLocalDateTimeText("2024-02-29 23:59:58", t));
    EXPECT_EQ(LocalDateTimeText(t), "2024-02-29 23:59:58");
    ASSERT_TRUE(ParseLocalDateTimeText("2024-03-01", t));
    EXPECT_EQ(LocalDateTimeText(t), "2024-03-01 00:00:00");
    for (const char* bad : {"", "2023-02-29", "2024-13-01 00:00:00", "2024-01-01 24:00:00", "2024-01-01T00:00:00",
                            "24-01-01", "2024-01-01 00:00:0x"})
        EXPECT_FALSE(ParseLocalDateTimeText(bad, t)) << bad;
}

} // namespace
