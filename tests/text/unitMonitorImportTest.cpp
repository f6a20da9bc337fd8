/*
 * Tests ParseMonitorImport, which reads a source text against a template of literal text and
 * {{field}} placeholders and fills a result with monitors, a count of skipped entries, a message
 * and preview lines. Each test parses a source, then checks the monitors' type, display fields,
 * interval and time-out, and the type options read back through TypeOptionList. The cases cover
 * saved web pages, delimited files, defaults for unusable values, the preview layout with masked
 * passwords, templates that never match, and identifiers that stay distinct across a large import.
 */
#include "text/unitMonitorImport.h"

#include "config/unitMonitorOptions.h"
#include "config/unitOptionsList.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace wardlark
{
namespace
{

// Returns the value the monitor's type option list gives for the name, so tests can compare
// options as plain strings.
std::string TypeOption(const TWardlark& monitor, std::string_view name)
{
    return monitor.TypeOptionList().ReadString(name);
}

// Keeps only each preview line's text and drops its kind, so a whole preview can be compared with
// one vector of expected strings.
std::vector<std::string> PreviewTexts(const TImportResult& result)
{
    std::vector<std::string> lines;
    for (const TImportLine& line : result.Preview)
        lines.push_back(line.Text);
    return lines;
}

// A page as a browser saves it: links in both cases of the attribute name, one with "www.",
// one HTTPS link on a port of its own, and text between them.
constexpr const char* kSavedPage = "<html><head><title>Links</title></head><body>\r\n"
                                   "<p>Our sites:</p>\r\n"
                                   "<a href=\"http://www.Example.com/index.html\">Home</a><br>\r\n"
                                   "<A HREF=\"https://Shop.Example.org:8443/cart?id=1\">Shop</A>\r\n"
                                   "<p>No link here</p><a name=\"top\">anchor only</a>\r\n"
                                   "<a href=\"http://status.example.net\">Status</a>\r\n"
                                   "</body></html>\r\n";

TEST(MonitorImport, SavedWebPageGivesOneHttpMonitorPerLinkNamedAfterItsHost)
{
    // The template's literal text is lower case, yet it also finds the upper-case HREF, because
    // literals are matched against the lower-cased source.
    const TImportResult result = ParseMonitorImport(kSavedPage, "href=\"{{HTTP URL}}\"");
    ASSERT_EQ(result.Monitors.size(), 3U);
    const std::vector<std::string> urls = {"http://www.Example.com/index.html",
                                           "https://Shop.Example.org:8443/cart?id=1", "http://status.example.net"};
    const std::vector<std::string> names = {"example.com", "shop.example.org", "status.example.net"};
    for (size_t i = 0; i < 3; ++i)
    {
        const TWardlark& monitor = *result.Monitors[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(monitor.Type, mtHTTP);
        EXPECT_EQ(monitor.Enabled, 1);
        EXPECT_EQ(TypeOption(monitor, mo::kURL), urls[i]); // copied from the source as written
        EXPECT_EQ(monitor.DisplayName, names[i]);
        EXPECT_EQ(monitor.DisplayHost, names[i]);
        EXPECT_EQ(monitor.DisplayAddress, urls[i]);
        // The port option is "80" even for the link that names port 8443 in its URL.
        EXPECT_EQ(TypeOption(monitor, mo::kPort), "80");
        EXPECT_EQ(TypeOption(monitor, mo::kRequestType), "GET");
        // 600000 ms is the 600-second default interval, and 30000 ms is the default HTTP time-out.
        EXPECT_EQ(monitor.Interval, 600000);
        EXPECT_EQ(monitor.Timeout, 30000);
        const TOptionsList general = monitor.GeneralOptionList();
        // The general options are joined by CR LF with no separator after the last one.
        EXPECT_EQ(general.Text(), "RepeatAlerts=FALSE\r\nRepeatInterval=600\r\nShowPopup=TRUE\r\nPlaySound=TRUE\r\n"
                                  "SendEmail=TRUE\r\nLaunchApp=TRUE\r\nConsequentFailures=1");
    }
    // HTTPS turns TLS on while the port option stays 80.
    EXPECT_EQ(TypeOption(*result.Monitors[0], mo::kUseSSL), "FALSE");
    EXPECT_EQ(TypeOption(*result.Monitors[1], mo::kUseSSL), "TRUE");
    EXPECT_EQ(result.Skipped, 0);
    EXPECT_EQ(result.Message, "");
}

// Name;Ping host;URL;FTP host;FTP port;user;password, lines ended by CR LF as exported files
// are; the template box gives a bare LF, so the CR stays in the last value and is trimmed.
constexpr const char* kCsv = "Router;192.0.2.1;http://www.router.example/;;;;\r\n"
                             "Portal;;http://portal.example/login;;;;\r\n"
                             "Files;;;ftp.example.net;990;anna;se;cret\r\n"
                             "Mirror;;;mirror.example.net;;;\r\n"
                             ";;;bare.example.net;2121;;\r\n"
                             "Nothing;;;;;;\r\n"
                             "BadPort;;;bad.example.net;70000;;\r\n";

// Five lines name a target and two do not, so five monitors are built and two entries are skipped.
TEST(MonitorImport, CsvFileWithPingBeforeHttpFtpsPortAndSkippedLines)
{
    // The placeholders follow the column order of kCsv. The template's closing LF meets the LF of
    // each CR LF line end.
    const TImportResult result = ParseMonitorImport(
        kCsv, "{{Name}};{{Ping Host}};{{HTTP URL}};{{FTP Host}};{{FTP Port}};{{FTP Username}};{{FTP Password}}\n");
    ASSERT_EQ(result.Monitors.size(), 5U);
    EXPECT_EQ(result.Skipped, 2); // no target at all; a port outside 1 .. 65535

    // Even though this line also gives a URL, the monitor is a Ping monitor with Ping defaults,
    // and the URL option stays empty.
    const TWardlark& router = *result.Monitors[0]; // a Ping host and a URL: Ping wins
    EXPECT_EQ(router.Type, mtPing);
    EXPECT_EQ(router.DisplayName, "Router");
    EXPECT_EQ(TypeOption(router, mo::kHost), "192.0.2.1");
    EXPECT_EQ(TypeOption(router, mo::kPacketSize), "32");
    EXPECT_EQ(TypeOption(router, mo::kAttemptsCount), "1");
    EXPECT_EQ(TypeOption(router, mo::kURL), "");
    EXPECT_EQ(router.Timeout, 1000); // the default time-out is too long for an echo
    // A Ping monitor has no port, shown as -1.
    EXPECT_EQ(router.DisplayPort, -1);

    EXPECT_EQ(result.Monitors[1]->Type, mtHTTP);

    const TWardlark& files = *result.Monitors[2];
    EXPECT_EQ(files.Type, mtFTP);
    // Port 990 is expected to turn TLS on, while the mirror with no port gets 21 and TLS off.
    EXPECT_EQ(TypeOption(files, mo::kPort), "990");
    EXPECT_EQ(TypeOption(files, mo::kUseSSL), "TRUE");
    EXPECT_EQ(TypeOption(files, mo::kUser), "anna");
    // The last field runs to the line end, separators and all; it is stored scrambled.
    EXPECT_EQ(files.TypeOptionList().ReadPassword(mo::kPass), "se;cret");
    EXPECT_EQ(files.TypeOptions[mtFTP].find("se;cret"), std::string::npos);

    const TWardlark& mirror = *result.Monitors[3];
    EXPECT_EQ(TypeOption(mirror, mo::kPort), "21");
    EXPECT_EQ(TypeOption(mirror, mo::kUseSSL), "FALSE");
    // With no port given, the display address is built from the host and the default port 21.
    EXPECT_EQ(mirror.DisplayAddress, "ftp://mirror.example.net:21/");

    const TWardlark& bare = *result.Monitors[4];
    EXPECT_EQ(bare.DisplayName, "bare.example.net"); // no name: the host
    EXPECT_EQ(TypeOption(bare, mo::kPort), "2121");
    EXPECT_EQ(bare.DisplayPort, 2121);
}

// The template lists every field, but each source line fills only one target. The preview follows
// the result's monitor order.
TEST(MonitorImport, PreviewListsEveryMonitorWithItsTypeLinesAndPasswordsMasked)
{
    const std::string source = "P|h1||||||||\n"
                               "H||https://a.example/x|head|sam|pw||||\n"
                               "F||||||ftp.example|ftpuser|ftppw|\n";
    const TImportResult result =
        ParseMonitorImport(source, "{{Name}}|{{Ping Host}}|{{HTTP URL}}|{{HTTP Method}}|{{HTTP Username}}|"
                                   "{{HTTP Password}}|{{FTP Host}}|{{FTP Username}}|{{FTP Password}}|\n");
    ASSERT_EQ(result.Monitors.size(), 3U);
    // Each monitor gives a "[index]" heading, name, description, interval in seconds, time-out in
    // ms, its type's own settings and a blank line. Passwords show as eight stars whatever their
    // length: both "pw" and "ftppw" do. The method "head" is shown upper-cased.
    const std::vector<std::string> expected = {"[0]",
                                               "Name: P",
                                               "Description: ",
                                               "Interval: 600s",
                                               "Timeout: 1000ms",
                                               "Host: h1",
                                               "Packet Size: 32",
                                               "Attempts Count: 1",
                                               "",
                                               "[1]",
                                               "Name: H",
                                               "Description: ",
                                               "Interval: 600s",
                                               "Timeout: 30000ms",
                                               "URL: https://a.example/x",
                                               "Method: HEAD",
                                               "Username: sam",
                                               "Password: ********",
                                               "",
                                               "[2]",
                                               "Name: F",
                                               "Description: ",
                                               "Interval: 600s",
                                               "Timeout: 30000ms",
                                               "Host: ftp.example",
                                               "Port: 21",
                                               "Username: ftpuser",
                                               "Password: ********",
                                               ""};
    EXPECT_EQ(PreviewTexts(result), expected);
    // A value with control characters inside stays one line with blanks in their place.
    const TImportResult escaped =
        ParseMonitorImport("<n>a\x1b[2Jb\nc</n><h>h</h>", "<n>{{Name}}</n><h>{{Ping Host}}</h>");
    ASSERT_EQ(escaped.Monitors.size(), 1U);
    EXPECT_EQ(escaped.Monitors[0]->DisplayName, "a\x1b[2Jb\nc");
    // The escape byte and the LF each become one blank in the preview, while DisplayName keeps
    // them.
    EXPECT_EQ(escaped.Preview[1].Text, "Name: a [2Jb c");
    // A line starting with '[' must be a heading and any other, blank lines included, a setting.
    // The check runs over the first result's preview.
    for (const TImportLine& line : result.Preview)
        EXPECT_EQ(line.Kind, line.Text.rfind('[', 0) == 0 ? kImportLineHeading : kImportLineSetting) << line.Text;
}

// One row of the table: a source, a template, the number of monitors expected, and optionally one
// type option of the first monitor with its expected value.
struct TImportCase
{
    const char* what;
    std::string source;
    std::string parsingTemplate;
    size_t monitors;
    std::string option; // a type option of the first monitor ("" to skip)
    std::string value;
};

TEST(MonitorImport, TableOfTemplatesAndValues)
{
    // Option names are the raw strings ("RequestType", "UseSSL" and so on), because TypeOption
    // takes any name.
    const std::vector<TImportCase> cases = {
        {"a template of placeholders only has nothing to anchor on", "a.example\nb.example\n", "{{HTTP URL}}", 0, "",
         ""},
        {"an unclosed field is no literal text", "x", "{{HTTP URL", 0, "", ""},
        {"the empty template", "x", "", 0, "", ""},
        {"literal text in upper case never meets the lower-cased source", kSavedPage, "HREF=\"{{HTTP URL}}\"", 0, "",
         ""},
        {"post data makes a POST", "<u>http://a/</u><d>x=1</d>", "<u>{{HTTP URL}}</u><d>{{HTTP Post Data}}</d>", 1,
         "RequestType", "POST"},
        {"post data is kept", "<u>http://a/</u><d>x=1</d>", "<u>{{HTTP URL}}</u><d>{{HTTP Post Data}}</d>", 1,
         "PostDataText", "x=1"},
        {"a method other than POST or HEAD stays GET", "<u>http://a/</u><m>put</m>",
         "<u>{{HTTP URL}}</u><m>{{HTTP Method}}</m>", 1, "RequestType", "GET"},
        {"the method in any case", "<u>http://a/</u><m>pOsT</m>", "<u>{{HTTP URL}}</u><m>{{HTTP Method}}</m>", 1,
         "RequestType", "POST"},
        {"HTTPS in upper case", "<u>HTTPS://A/</u>", "<u>{{HTTP URL}}</u>", 1, "UseSSL", "TRUE"},
        {"packet size and attempts", "h;64;3;", "{{Ping Host}};{{Ping Packet Size}};{{Ping Attempts Count}};", 1,
         "PacketSize", "64"},
        {"attempts that are no number", "h;64;many;", "{{Ping Host}};{{Ping Packet Size}};{{Ping Attempts Count}};", 1,
         "AttemptsCount", "1"},
        {"an FTP port that is no number drops the entry", "f;abc;", "{{FTP Host}};{{FTP Port}};", 0, "", ""},
        {"blank values name no target", "  ;\t;", "{{Ping Host}};{{HTTP URL}};", 0, "", ""},
    };
    for (const TImportCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const TImportResult result = ParseMonitorImport(c.source, c.parsingTemplate);
        ASSERT_EQ(result.Monitors.size(), c.monitors);
        // A result with no monitors must carry a message that explains it.
        if (c.monitors == 0)
        {
            EXPECT_FALSE(result.Message.empty());
        }
        // The option is only read when a monitor exists, because every case with an empty option
        // is also one that builds no monitor.
        if (!c.option.empty())
        {
            EXPECT_EQ(TypeOption(*result.Monitors[0], c.option), c.value);
        }
    }
}

// The interval is read in seconds and stored in ms; the time-out is stored in ms as given.
TEST(MonitorImport, IntervalAndTimeoutTakeDefaultsForUnusableValues)
{
    struct TCase
    {
        std::string interval, timeout;
        int32_t intervalMs, timeoutMs;
    };
    // Zero, negative, non-numeric and oversized values fall back to 600000 and 30000. Blanks
    // around " 90 " are trimmed, giving 90000.
    const std::vector<TCase> cases = {{"60", "5000", 60000, 5000},         {"", "", 600000, 30000},
                                      {"0", "-1", 600000, 30000},          {"ten", "1e3", 600000, 30000},
                                      {"9999999", "30000", 600000, 30000}, {" 90 ", "30000", 90000, 30000}};
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.interval + "/" + c.timeout);
        const TImportResult result =
            ParseMonitorImport("<u>http://a/</u><i>" + c.interval + "</i><t>" + c.timeout + "</t>",
                               "<u>{{HTTP URL}}</u><i>{{Interval}}</i><t>{{Timeout}}</t>");
        ASSERT_EQ(result.Monitors.size(), 1U);
        EXPECT_EQ(result.Monitors[0]->Interval, c.intervalMs);
        EXPECT_EQ(result.Monitors[0]->Timeout, c.timeoutMs);
    }
    // Only a Ping time-out of exactly 30000 is shortened; other values stay.
    const TImportResult ping = ParseMonitorImport("h;30000;h;30001;", "{{Ping Host}};{{Timeout}};");
    ASSERT_EQ(ping.Monitors.size(), 2U);
    EXPECT_EQ(ping.Monitors[0]->Timeout, 1000);
    EXPECT_EQ(ping.Monitors[1]->Timeout, 30001);
}

TEST(MonitorImport, TemplatesThatNeverMatchEndWithAnEmptyResult)
{
    // The anchor occurs everywhere but the closing text nowhere: each attempt gives up at the
    // parser's step limit.
    std::string source;
    for (int i = 0; i < 200000; ++i)
        source += "<a href=x>";
    const TImportResult missing = ParseMonitorImport(source, "href={{HTTP URL}}</a>");
    // A template that never completes leaves the preview empty as well as the monitor list.
    EXPECT_TRUE(missing.Monitors.empty());
    EXPECT_TRUE(missing.Preview.empty());
    // Every candidate fails its length check, so the match restarts at each anchor until the
    // step limit ends it.
    const TImportResult failing = ParseMonitorImport(source, "href={{HTTP URL|5|5}}>");
    // Each candidate here is the single character "x".
    EXPECT_TRUE(failing.Monitors.empty());
    // Unlike the missing-text case above, this one must report a message.
    EXPECT_FALSE(failing.Message.empty());
}

TEST(MonitorImport, IdentifiersAreNewAndDistinctAcrossALargeImport)
{
    // Identifiers carry about a million random values a day; among 5000 some would meet.
    std::string source;
    for (int i = 0; i < 5000; ++i)
        source += "host" + std::to_string(i) + "\n";
    const TImportResult result = ParseMonitorImport(source, "{{Ping Host}}\n");
    ASSERT_EQ(result.Monitors.size(), 5000U);
    std::set<std::string> uins;
    std::set<int32_t> ids;
    for (const auto& monitor : result.Monitors)
    {
        // Name holds each monitor's generated identifier string, so the set counts distinct
        // identifiers.
        uins.insert(monitor->Name);
        // The numeric ID must be the one MonitorIDOf derives from that string.
        EXPECT_EQ(monitor->ID, MonitorIDOf(monitor->Name));
    }
    EXPECT_EQ(uins.size(), 5000U);
    // Monitors keep source order, so the last one holds the last host.
    EXPECT_EQ(TypeOption(*result.Monitors[4999], mo::kHost), "host4999");
    // Each Ping monitor adds nine preview lines: a heading, four general settings, three Ping
    // settings and a blank line.
    EXPECT_EQ(result.Preview.size(), 5000U * 9U);
}

} // namespace
} // namespace wardlark
