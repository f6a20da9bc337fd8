// The figures of "/metrics": the text exposition format, its label escaping, and the counters
// the project keeps for real checks, read through the real route.
#include "web/unitMetrics.h"
#include "config/unitGlobalSettings.h"
#include "config/unitMonitorOptions.h"
#include "net/unitHTTP.h"
#include "project/unitProject.h"
#include "testFixtures.h"
#include "testServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <thread>

using namespace wardlark;

namespace
{

// The lines of `text` that begin with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix)
{
    // Reads the text with getline, which drops each newline, and keeps matching lines in their
    // order. For "a 1\nab 2\nb 3" and the prefix "a", the result is "a 1" and "ab 2".
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix))
            lines.push_back(line);
    return lines;
}

bool PromtoolInstalled()
{
    // std::system returns 0 only when the shell ran and the command exited with 0, and the output
    // is discarded because only presence matters.
    return std::system("promtool --version >/dev/null 2>&1") == 0;
}

// `promtool check metrics` on `text`: its exit code and what it said.
int Promtool(const std::string& text, std::string& said)
{
    // The text goes through a temporary file fed to promtool's standard input, and 2>&1 sends its
    // complaints into the same pipe that fills `said`.
    test::TTempFolder folder;
    test::WriteWholeFile(folder.File("metrics.txt"), text);
    const std::string command = "promtool check metrics < '" + folder.File("metrics.txt") + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    std::size_t got = 0;
    // Reading stops at the end of the output, and never starts if popen failed.
    while (pipe != nullptr && (got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        said.append(buffer, got);
    // pclose returns the shell's wait status. A failed popen, or a promtool that did not exit
    // normally, yields -1 instead of an exit code.
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Backslash, double quote and newline are escaped, valid UTF-8 is kept, invalid bytes are
// replaced, and tab and carriage return pass through unchanged.
TEST(Metrics, LabelValuesAreEscapedAndValidUtf8)
{
    const struct
    {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\temp\\", "C:\\\\temp\\\\"},
        {"two\nlines", "two\\nlines"},
        {"Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x9A\x80",
         "Caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x9A\x80"},
        // Bytes that are no UTF-8: a lone continuation byte, a cut sequence, an overlong form and
        // an encoded surrogate each become U+FFFD.
        {"a\x80z", "a\xEF\xBF\xBDz"},
        {"cut\xE6\x9D", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"tab\tand\rcr", "tab\tand\rcr"},
    };
    for (const auto& c : cases)
    {
        // Starting from "x" shows that the value is appended to the buffer's contents rather than
        // replacing them.
        std::string out = "x";
        AppendLabelValue(out, c.text);
        EXPECT_EQ(out, "x" + c.escaped) << c.text;
    }
}

// One monitor has every field set and one has only identity, name and a type number with no known
// name, plus five durations whose buckets are traced in the test below.
TMetricsSnapshot TwoMonitors()
{
    TMetricsSnapshot snapshot;
    TMonitorSample checked;
    checked.Uin = "26C0B1A2B3";
    checked.Name = "Shop \"main\" \\ front\nline Caf\xC3\xA9";
    checked.Host = "shop.example.org";
    checked.Type = mtHTTP;
    checked.Status = msFailure;
    // Times in ms are rendered in seconds: 1234 becomes 1.234, and the last check 1765000000123
    // becomes 1765000000.123.
    checked.ResponseTimeMs = 1234;
    checked.LastCheckUnixMs = 1765000000123;
    checked.Checks = 7;
    checked.Failures = 2;
    checked.Enabled = true;
    TMonitorSample fresh;
    fresh.Uin = "26C0B4C5D6";
    fresh.Name = "Never checked";
    // A type number with no name renders as type="unknown", and the unset host as an empty label.
    fresh.Type = 99;
    snapshot.Monitors = {checked, fresh};
    snapshot.ChecksInFlight = 1;
    snapshot.Workers = 3;
    snapshot.StartUnixMs = 1765000000000;
    // The durations 3, 5, 6, 1500 and 70000 ms sum to 71.514 s. Buckets are cumulative: le 0.005
    // holds 3 and 5 (2), le 0.01 adds 6 (3), le 2.5 adds 1500 (4), and only +Inf counts 70000 (5).
    for (const uint32_t ms : {3u, 5u, 6u, 1500u, 70000u})
        snapshot.Durations.Observe(ms);
    return snapshot;
}

TEST(Metrics, RendersEveryFamilyInTheTextFormat)
{
    std::string text;
    RenderMetrics(TwoMonitors(), text);
    const std::string labels = "{uin=\"26C0B1A2B3\",name=\"Shop \\\"main\\\" \\\\ front\\nline Caf\xC3\xA9\","
                               "type=\"http\",host=\"shop.example.org\"}";
    const std::string freshLabels = "{uin=\"26C0B4C5D6\",name=\"Never checked\",type=\"unknown\",host=\"\"}";
    // Each expected line must appear whole, newline included, so a line that only begins the same
    // way does not match. The status sample is 3 for msFailure.
    for (const std::string& line : std::vector<std::string>{
             "# TYPE wardlark_monitor_up gauge",
             "wardlark_monitor_up" + labels + " 0",
             "wardlark_monitor_up" + freshLabels + " 0",
             "wardlark_monitor_enabled" + labels + " 1",
             "wardlark_monitor_enabled" + freshLabels + " 0",
             "wardlark_monitor_status" + labels + " 3",
             "wardlark_monitor_response_time_seconds" + labels + " 1.234",
             "wardlark_monitor_last_check_timestamp_seconds" + labels + " 1765000000.123",
             "# TYPE wardlark_monitor_checks_total counter",
             "wardlark_monitor_checks_total" + labels + " 7",
             "wardlark_monitor_failures_total" + labels + " 2",
             "wardlark_monitor_checks_total" + freshLabels + " 0",
             "wardlark_monitors 2",
             "wardlark_monitors_enabled 1",
             "wardlark_checks_in_flight 1",
             "wardlark_workers 3",
             "wardlark_start_time_seconds 1765000000",
             "# TYPE wardlark_check_duration_seconds histogram",
             "wardlark_check_duration_seconds_bucket{le=\"0.005\"} 2",
             "wardlark_check_duration_seconds_bucket{le=\"0.01\"} 3",
             "wardlark_check_duration_seconds_bucket{le=\"1\"} 3",
             "wardlark_check_duration_seconds_bucket{le=\"2.5\"} 4",
             "wardlark_check_duration_seconds_bucket{le=\"60\"} 4",
             "wardlark_check_duration_seconds_bucket{le=\"+Inf\"} 5",
             "wardlark_check_duration_seconds_sum 71.514",
             "wardlark_check_duration_seconds_count 5",
         })
        EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
    // No sample where there is no value: a monitor never checked has no response time and no
    // time of its last check.
    EXPECT_EQ(LinesStartingWith(text, "wardlark_monitor_response_time_seconds{").size(), 1u);
    EXPECT_EQ(LinesStartingWith(text, "wardlark_monitor_last_check_timestamp_seconds{").size(), 1u);
    // The exposition must end with a newline after its last sample.
    EXPECT_EQ(text.back(), '\n');
    // One HELP and one TYPE line per family.
    EXPECT_EQ(LinesStartingWith(text, "# TYPE ").size(), 13u);
    EXPECT_EQ(LinesStartingWith(text, "# HELP ").size(), 13u);

    // The checks above run even without promtool, and only the external validation is skipped.
    if (!PromtoolInstalled())
        WARDLARK_SKIP_WITHOUT("promtool (package prometheus) is not installed");
    std::string said;
    EXPECT_EQ(Promtool(text, said), 0) << said << "\n" << text;
    // Empty output means promtool printed no lint warnings, not only that it exited with 0.
    EXPECT_EQ(said, "") << said;
    // An empty monitor list is valid too.
    std::string empty;
    // A default snapshot with no monitors and no durations must still render text that promtool
    // accepts.
    RenderMetrics(TMetricsSnapshot{}, empty);
    said.clear();
    EXPECT_EQ(Promtool(empty, said), 0) << said << "\n" << empty;
}

// The counters of the other monitors survive the removal of one (whose place the last one
// takes), and a result that comes back for a removed monitor counts only in the histogram.
TEST(Metrics, CountersFollowTheMonitors)
{
    // Checks of A, B and C start at 1000. Each CheckDone takes the finish time on that clock, then
    // the wall time in ms that is stored as LastCheckUnixMs.
    TCheckMetrics metrics;
    for (const char* uin : {"A", "B", "C"})
        metrics.CheckStarted(uin, 1000);
    metrics.CheckDone("A", msOK, 1010, 5000);
    metrics.CheckDone("B", msFailure, 1020, 6000);
    metrics.CheckDone("C", msOK, 1300, 7000);
    // C starts again at 2000, so its second result measures 2005 - 2000 = 5 ms.
    metrics.CheckStarted("C", 2000);
    metrics.Forget("A");
    // A was forgotten, so this result does not bring its counters back, as the null Find below
    // shows.
    metrics.CheckDone("A", msOK, 2000, 8000);
    // A configuration error counts as a failure, so C ends with 2 checks and 1 failure.
    metrics.CheckDone("C", msConfigError, 2005, 9000);
    EXPECT_EQ(metrics.Find("A"), nullptr);
    ASSERT_NE(metrics.Find("B"), nullptr);
    EXPECT_EQ(metrics.Find("B")->Checks, 1u);
    EXPECT_EQ(metrics.Find("B")->Failures, 1u);
    EXPECT_EQ(metrics.Find("B")->LastCheckUnixMs, 6000);
    ASSERT_NE(metrics.Find("C"), nullptr);
    EXPECT_EQ(metrics.Find("C")->Checks, 2u);
    EXPECT_EQ(metrics.Find("C")->Failures, 1u);
    EXPECT_EQ(metrics.Find("C")->LastCheckUnixMs, 9000);
    // 10, 20, 300 and 5 ms; the result of A after its removal had no start to measure from.
    EXPECT_EQ(metrics.Durations().Count, 4u);
    // 10 + 20 + 300 + 5 = 335 ms over 4 observations.
    EXPECT_EQ(metrics.Durations().SumMs, 335u);

    TMetricsSnapshot snapshot;
    metrics.CopyCounters(snapshot.Counters);
    EXPECT_EQ(snapshot.Counters.size(), 2u);
    snapshot.Monitors.resize(3);
    snapshot.Monitors[0].Uin = "C";
    snapshot.Monitors[1].Uin = "A";
    snapshot.Monitors[2].Uin = "B";
    // JoinCounters matches counters to monitors by Uin, whatever their order. A has no counters
    // and stays at 0, and the consumed counters leave the list empty.
    snapshot.JoinCounters();
    EXPECT_EQ(snapshot.Monitors[0].Checks, 2u);
    EXPECT_EQ(snapshot.Monitors[1].Checks, 0u);
    EXPECT_EQ(snapshot.Monitors[2].Failures, 1u);
    EXPECT_TRUE(snapshot.Counters.empty());
}

TEST(Metrics, RouteMatchesThePathWithOrWithoutQuery)
{
    // A query string after the exact path is accepted; a suffix, a trailing slash, another letter
    // case or a prefix path is not.
    for (const char* url : {"/metrics", "/metrics?name[]=x"})
        EXPECT_TRUE(TMetricsPage::Handles(url)) << url;
    for (const char* url : {"/metricsx", "/metrics/", "/Metrics", "/", "/x/metrics"})
        EXPECT_FALSE(TMetricsPage::Handles(url)) << url;
}

// A TCP monitor of `port` on loopback, checked every `intervalMs`.
std::unique_ptr<TWardlark> TcpMonitor(const std::string& name, int port, int intervalMs = 500)
{
    // A custom-type monitor whose options name a host and port, the form the route later labels
    // type tcp. It is checked every intervalMs with a 5000 ms timeout.
    auto monitor = std::make_unique<TWardlark>();
    monitor->AssignNewIdentity();
    monitor->DisplayName = name;
    monitor->DisplayHost = "127.0.0.1";
    monitor->Type = mtCustom;
    monitor->Interval = intervalMs;
    monitor->Timeout = 5000;
    TOptionsList options;
    options.WriteString(mo::kHost, "127.0.0.1");
    options.WriteInteger(mo::kPort, port);
    monitor->TypeOptions[mtCustom] = options.Text();
    return monitor;
}

// The project counts real checks and serves them through its web server.
TEST(MetricsRoute, CountsChecksAndFailuresOfTheRun)
{
    // A loopback listener on port 0 gets a free port from the kernel, read back with getsockname.
    // Nothing ever accepts on it: the kernel completes connections into the backlog of 64, which
    // lets the open-port checks succeed.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 64), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int openPort = ntohs(address.sin_port);

    test::TTempFolder folder;
    THeadlessLoop loop;
    TOptionsList globals;
    globals.WriteBool(gs::kWebServer, true);
    // Port 0 lets the web server pick a free port too; WebServerListeningPort reports it, and the
    // test needs it to be non-zero.
    globals.WriteString(gs::kWebServerPort, "0");
    globals.WriteString(gs::kWebServerBind, "127.0.0.1");
    TProject project(loop, folder.Path(), globals);
    ASSERT_NE(project.WebServerListeningPort(), 0);
    // A name with every character the format escapes, and non-ASCII text.
    TWardlark* up = project.AddMonitor(TcpMonitor("Open \"port\" \\ T\xC3\xBCr\nzwei", openPort));
    TWardlark* down = project.AddMonitor(TcpMonitor("Closed port", test::FreeLoopbackPort()));
    TWardlark* paused = project.AddMonitor(TcpMonitor("Paused", openPort));
    // The paused monitor points at the open port, but because it is disabled it should never be
    // checked.
    project.SetMonitorEnabled(paused, false);
    // The monitor's Name field is what appears as the uin label.
    const std::string upUin = up->Name;
    const std::string downUin = down->Name;

    // Two results of each enabled monitor.
    int results = 0;
    project.OnCheckResult = [&](const TWardlark&) { ++results; };
    // Waits up to 20000 ms for four results from the two enabled monitors, with neither in the
    // middle of a check, before the request is made.
    ASSERT_TRUE(loop.RunUntil([&] { return results >= 4 && up->InProgress == 0 && down->InProgress == 0; }, 20000));

    const int resultsBefore = results;
    std::string body;
    std::string type;
    int code = 0;
    bool done = false;
    // The request runs on its own thread because the web server is served from this loop. `done`
    // is set through loop.Queue, so it is written on the loop's thread, which is also the thread
    // that reads it.
    std::thread client(
        [&]
        {
            THTTPClient http;
            http.Timeout = 10000;
            if (http.SendRequest("GET",
                                 "http://127.0.0.1:" + std::to_string(project.WebServerListeningPort()) + "/metrics"))
            {
                code = http.ResultCode();
                type = http.MimeType;
                body = http.Document().AsString();
            }
            loop.Queue([&done] { done = true; });
        });
    // The scheduler goes on meanwhile, as it does in the program.
    loop.RunUntil([&] { return done; }, 20000);
    client.join();
    close(listener);
    ASSERT_EQ(code, 200);
    // rfind with position 0 is a prefix test: the content type must start with the exposition
    // format version.
    EXPECT_EQ(type.rfind("text/plain; version=0.0.4", 0), 0u) << type;

    // Finds the single line of a family for a uin and parses the number after its last space; a
    // missing line gives -1 after a failed expectation.
    const auto value = [&](const std::string& family, const std::string& uin)
    {
        const auto lines = LinesStartingWith(body, family + "{uin=\"" + uin + "\"");
        EXPECT_EQ(lines.size(), 1u) << family << " " << uin << "\n" << body;
        return lines.empty() ? -1.0 : std::stod(lines[0].substr(lines[0].rfind(' ') + 1));
    };
    EXPECT_EQ(value("wardlark_monitor_up", upUin), 1);
    EXPECT_EQ(LinesStartingWith(body, "wardlark_monitor_up{uin=\"" + upUin +
                                          "\",name=\"Open \\\"port\\\" \\\\ T\xC3\xBCr\\nzwei\",type=\"tcp\","
                                          "host=\"127.0.0.1\"} 1")
                  .size(),
              1u)
        << body;
    EXPECT_EQ(value("wardlark_monitor_up", downUin), 0);
    EXPECT_EQ(value("wardlark_monitor_status", downUin), msFailure);
    const double upChecks = value("wardlark_monitor_checks_total", upUin);
    const double downChecks = value("wardlark_monitor_checks_total", downUin);
    EXPECT_GE(upChecks, 1);
    EXPECT_GE(downChecks, 1);
    // The snapshot was taken while the request ran, and results went on coming in.
    EXPECT_GE(upChecks + downChecks, resultsBefore) << body;
    EXPECT_LE(upChecks + downChecks, results) << body;
    EXPECT_EQ(value("wardlark_monitor_failures_total", upUin), 0);
    // Every check of the closed port failed, so its failures equal its checks.
    EXPECT_EQ(value("wardlark_monitor_failures_total", downUin), downChecks);
    EXPECT_GT(value("wardlark_monitor_last_check_timestamp_seconds", upUin), 1.7e9);
    EXPECT_GE(value("wardlark_monitor_response_time_seconds", upUin), 0);
    EXPECT_EQ(value("wardlark_monitor_enabled", paused->Name), 0);
    EXPECT_EQ(value("wardlark_monitor_checks_total", paused->Name), 0);
    // The paused monitor counts among the monitors but not among the enabled ones, giving 3 and 2.
    EXPECT_EQ(LinesStartingWith(body, "wardlark_monitors ").at(0), "wardlark_monitors 3");
    EXPECT_EQ(LinesStartingWith(body, "wardlark_monitors_enabled ").at(0), "wardlark_monitors_enabled 2");
    EXPECT_EQ(LinesStartingWith(body, "wardlark_workers ").at(0),
              "wardlark_workers " + std::to_string(project.WorkerCount()));
    // Every result of the run is in the histogram (more may have come in since).
    const auto count = LinesStartingWith(body, "wardlark_check_duration_seconds_count ");
    ASSERT_EQ(count.size(), 1u);
    EXPECT_GE(std::stoi(count[0].substr(count[0].rfind(' ') + 1)), resultsBefore);

    // A monitor removed takes its series with it.
    project.RemoveMonitor(down);
    TMetricsSnapshot snapshot;
    project.TakeMetricsSnapshot(snapshot);
    snapshot.JoinCounters();
    ASSERT_EQ(snapshot.Monitors.size(), 2u);
    EXPECT_EQ(snapshot.Monitors[0].Uin, upUin);
    EXPECT_GE(snapshot.Monitors[0].Checks, static_cast<uint64_t>(upChecks));
}

} // namespace
