/*
 * Tests the report web pages. ReadDateRange clamps the query's date fields and marks the chosen
 * options, the project's web server answers each route with the right status and type, and names
 * and queries never become markup or enlarge the page. Stopping the project frees a request that
 * waits for the main loop, and no request, raw or encoded, reaches files outside the images
 * folder. Each client runs on a thread of its own while the main loop's RunUntil serves it, and
 * the client queues a done flag back onto the loop. The traversal fixture also shows that changed
 * templates, colours and icons appear in the very next answer.
 */
#include "web/unitWebPages.h"
#include "config/unitGlobalSettings.h"
#include "net/unitHTTP.h"
#include "project/unitProject.h"
#include "reports/unitReportPages.h"
#include "reports/unitStatistics.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "testFixtures.h"
#include "testWait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

using namespace wardlark;

namespace
{

// Traced from the cases: 2005 is raised to 2009 and 2030 lowered to 2026, now's year. February 31
// of 2024 becomes the 29th, month 14 becomes 12 and day 40 becomes 31. Month 0 and day 0 become 1,
// while toyear "x" and an empty tomonth take now's year and month.
TEST(WebPagesDateRange, QueryFieldsAreClampedAndMarkedSelected)
{
    const TDateTime now = EncodeDateTime(2026, 12, 11, 15, 30);
    const struct
    {
        const char* query;
        const char* from;
        const char* to;
    } cases[] = {
        {"", "2026-12-10 15:00:00", "2026-12-11 15:00:00"}, // yesterday's and today's hour
        {"fryear=2005&frmonth=3&frday=31&frtime=6&toyear=2030&tomonth=1&today=2&totime=0", "2009-03-31 06:00:00",
         "2026-01-02 00:00:00"},
        {"fryear=2024&frmonth=2&frday=31&frtime=0&toyear=2024&tomonth=14&today=40&totime=23", "2024-02-29 00:00:00",
         "2024-12-31 23:00:00"},
        {"fryear=2026&frmonth=0&frday=0&frtime=1&toyear=x&tomonth=&today=2&totime=5", "2026-01-01 01:00:00",
         "2026-12-02 05:00:00"},
        // An hour of 24 is no time: "from" falls back to now minus one day.
        {"frtime=24", "2026-12-10 15:30:00", "2026-12-11 15:00:00"},
        // "to" before "from": one day from "from".
        {"fryear=2026&frmonth=6&frday=30&frtime=12&toyear=2026&tomonth=6&today=1&totime=8", "2026-06-30 12:00:00",
         "2026-07-01 12:00:00"},
    };
    for (const auto& c : cases)
    {
        TOptionsList fields;
        std::string_view query = c.query;
        // Splits on '&', then takes the name before the first '=' and the value after it. A pair
        // with no '=' gets the whole pair as its value, since npos + 1 wraps to 0.
        while (!query.empty())
        {
            const size_t amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            fields.WriteString(pair.substr(0, pair.find('=')), pair.substr(pair.find('=') + 1));
            query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        }
        // ReadDateRange also writes back into the fields: the clamped values and "selected" under
        // names such as selfry2009 and selfrm3, which the test checks for the year and month.
        const TDateRange range = ReadDateRange(fields, now);
        EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", range.from), c.from) << c.query;
        EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", range.to), c.to) << c.query;
        const TDateParts from = DecodeDateTime(range.from);
        EXPECT_EQ(fields.ReadString("fryear"), std::to_string(from.year)) << c.query;
        EXPECT_EQ(fields.ReadString("selfry" + std::to_string(from.year)), "selected") << c.query;
        EXPECT_EQ(fields.ReadString("selfrm" + std::to_string(from.month)), "selected") << c.query;
    }
    // The "to" hour stays as asked when only the date moves.
    TOptionsList fields;
    // The same fields as the last case above, one name=value per CRLF line.
    fields.SetText(
        "fryear=2026\r\nfrmonth=6\r\nfrday=30\r\nfrtime=12\r\ntoyear=2026\r\ntomonth=6\r\ntoday=1\r\ntotime=8");
    // The "to" date of June 1 lies before June 30 12:00, so the range ends a day after "from". The
    // form moves to July 1 but keeps its own hour 8, although the range's end hour is 12.
    ReadDateRange(fields, now);
    EXPECT_EQ(fields.ReadString("today"), "1");
    EXPECT_EQ(fields.ReadString("tomonth"), "7");
    EXPECT_EQ(fields.ReadString("totime"), "8");
    EXPECT_EQ(fields.ReadString("seltot8"), "selected");
}

// The project's web server on a free port, asked by the program's own HTTP client from another
// thread while the main loop runs.
class WebPages : public ::testing::Test
{
protected:
    // Port 0 gives a free port. The one monitor's display name contains markup, and its two
    // events, an OK check 2 hours ago and a failure 1 hour ago, give its page and chart something
    // to show.
    void SetUp() override
    {
        globals_.WriteBool(gs::kWebServer, true);
        globals_.WriteString(gs::kWebServerPort, "0");
        project_ = std::make_unique<TProject>(loop_, folder_.Path(), globals_,
                                              std::string(WARDLARK_SOURCE_DIR) + "resources/");
        ASSERT_NE(project_->WebServerListeningPort(), 0);
        auto monitor = std::make_unique<TWardlark>();
        monitor->AssignNewIdentity();
        monitor->DisplayName = "Shop <b>front</b>";
        monitor->Type = mtCustom;
        monitor->TypeOptions[mtCustom] = "Host=127.0.0.1\r\nPort=1";
        uin_ = project_->AddMonitor(std::move(monitor))->Name;
        const uint32_t now = LocalUnixNow();
        project_->Statistics().AddEvent(uin_, seOK, now - 7200, 12);
        project_->Statistics().AddEvent(uin_, seFailed, now - 3600, 0);
    }

    struct TAnswer
    {
        int code = -1;
        std::string type;
        std::string body;
    };

    // The code stays -1 when SendRequest fails. RunUntil waits 20 s, longer than the client's 10 s
    // timeout, so the client normally finishes first.
    TAnswer Get(const std::string& path)
    {
        TAnswer answer;
        bool done = false;
        std::thread client(
            [&]
            {
                THTTPClient http;
                http.Timeout = 10000;
                if (http.SendRequest("GET",
                                     "http://127.0.0.1:" + std::to_string(project_->WebServerListeningPort()) + path))
                {
                    answer.code = http.ResultCode();
                    answer.type = http.MimeType;
                    answer.body = http.Document().AsString();
                }
                loop_.Queue([&done] { done = true; });
            });
        loop_.RunUntil([&] { return done; }, 20000);
        client.join();
        return answer;
    }

    test::TTempFolder folder_;
    THeadlessLoop loop_;
    TOptionsList globals_;
    std::unique_ptr<TProject> project_;
    std::string uin_;
};

TEST_F(WebPages, RoutesAnswerAsTheyShould)
{
    const std::string page = "/" + LowerCase(uin_) + ".htm";
    const std::string icon =
        test::ReadWholeFile(std::string(WARDLARK_SOURCE_DIR) + "resources/reports/images/normal.png");
    ASSERT_FALSE(icon.empty());
    const struct
    {
        std::string path;
        int code;
        const char* type;
    } cases[] = {
        {"/", 200, "text/html"},
        {"/index.htm", 200, "text/html"},
        {"/index.htm?x=1", 404, ""}, // the page of a monitor named "index"
        {page, 200, "text/html"},
        {page + "?fryear=2011&frmonth=5", 200, "text/html"},
        {"/nosuchmonitor.htm", 404, ""},
        {"/default.css", 200, "text/css"},
        {"/images/normal.png", 200, "image/png"},
        {"/images/" + uin_ + ".png?fryear=2026", 200, "image/png"},
        {"/images/" + LowerCase(uin_) + ".png", 200, "image/png"}, // as the monitor page links it
        // A name that is no monitor is refused before anything is drawn.
        {"/images/nomonitor.png", 404, ""},
        {"/images/nomonitor.png?fryear=2011", 404, ""},
        {"/images/../images/normal.png", 404, ""},
        {"/images/a..b.png", 404, ""},
        {"/other", 404, ""},
    };
    for (const auto& c : cases)
    {
        const TAnswer answer = Get(c.path);
        EXPECT_EQ(answer.code, c.code) << c.path;
        if (c.code == 200)
            EXPECT_EQ(answer.type.rfind(c.type, 0), 0u) << c.path << ": " << answer.type;
        else
            EXPECT_TRUE(answer.body.empty()) << c.path;
    }
    EXPECT_EQ(Get("/images/normal.png").body, icon);
    // The chart is drawn for the exact-case name too, and it starts with the PNG signature.
    EXPECT_EQ(Get("/images/" + uin_ + ".png").body.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // Names from monitors never become markup.
    const std::string index = Get("/").body;
    // The display name appears only as entities, never as a b element.
    EXPECT_NE(index.find("Shop &lt;b&gt;front&lt;/b&gt;"), std::string::npos) << index;
    EXPECT_EQ(index.find("<b>front"), std::string::npos);
    // Neither the percent-encoded nor the raw script tag in unknown query fields may come back as
    // a tag.
    const std::string period = Get(page + "?fryear=2011&x=%3Cscript%3E&y=<script>").body;
    EXPECT_EQ(period.find("<script>"), std::string::npos);
}

TEST_F(WebPages, PeriodFormListsTheChoicesAndMarksTheChosenOnes)
{
    const std::string page = "/" + LowerCase(uin_) + ".htm";
    // May 31 stays as asked, while February 30 of 2012 becomes the 29th, a leap year. Each option
    // carries either "selected" or a space before its closing bracket.
    const TAnswer answer =
        Get(page + "?fryear=2011&frmonth=5&frday=31&frtime=7&toyear=2012&tomonth=2&today=30&totime=0");
    ASSERT_EQ(answer.code, 200);
    for (const char* option :
         {"<option value=\"2011\" selected>2011</option>", "<option value=\"5\" selected>May</option>",
          "<option value=\"31\" selected>31</option>", "<option value=\"7\" selected>07:00</option>",
          "<option value=\"2012\" selected>2012</option>", "<option value=\"2\" selected>Feb</option>",
          "<option value=\"29\" selected>29</option>", "<option value=\"0\" selected>00:00</option>",
          "<option value=\"2009\" >2009</option>", "<option value=\"23\" >23:00</option>"})
        EXPECT_NE(answer.body.find(option), std::string::npos) << option;
    EXPECT_NE(answer.body.find("2011-05-31 07:00:00"), std::string::npos);
    EXPECT_NE(answer.body.find("2012-02-29 00:00:00"), std::string::npos);
}

// A numbered field name in the query would make a list of the page as long as its number.
TEST_F(WebPages, QueryCannotWidenThePagesLists)
{
    const std::string page = "/" + LowerCase(uin_) + ".htm";
    const std::string plain = Get(page + "?fryear=2011").body;
    // Unknown numbered names in mixed case; the page may grow by less than 200 bytes over the
    // plain one.
    const TAnswer inflated = Get(page + "?fryear=2011&FrYearOpt_3000000=1&ToDayOpt_900000=x");
    ASSERT_EQ(inflated.code, 200);
    EXPECT_LT(inflated.body.size(), plain.size() + 200) << "the page grew with the query";
}

TEST_F(WebPages, StoppingReleasesRequestsWaitingForTheMainThread)
{
    // Nothing else asks for the main thread meanwhile: no checks, and the reports thread has
    // finished its first pass (its next look for due reports is half a minute away).
    project_->SetMonitorEnabled(static_cast<TWardlark*>(project_->Monitors().FindByName(uin_)), false);
    // Waits until the reports thread has made a pass and no calls are pending, so the request
    // below is the only call that will wait.
    ASSERT_TRUE(loop_.RunUntil([&] { return project_->StaticReports().Passes() >= 1 && loop_.PendingCalls() == 0; },
                               test::kWaitMs));
    std::thread client(
        [port = project_->WebServerListeningPort()]
        {
            THTTPClient http;
            http.Timeout = 10000;
            // The result is ignored: the thread only has to return once the project has stopped.
            http.SendRequest("GET", "http://127.0.0.1:" + std::to_string(port) + "/");
        });
    // The main loop does not run: the index request waits for it until the project ends.
    EXPECT_TRUE(test::WaitUntil([&] { return loop_.PendingCalls() == 1; })) << "the request never waited";
    {
        // Only the project's destruction runs inside the guard's scope.
        test::TReturnsWithin guard("stopping the project with a request waiting");
        project_.reset();
    }
    // Joining after the reset shows the waiting request was released; a request still blocked
    // would keep this join waiting.
    client.join();
}

// Sends `target` exactly as written in a GET request line to 127.0.0.1:`port` and reads the
// answer until the server closes; status -1 when none came.
struct TRawAnswer
{
    int code = -1;
    std::string body;
};

// Uses a raw socket so each target reaches the server byte for byte, including "..", "%00",
// backslashes and an embedded NUL, with nothing normalised by a client.
TRawAnswer RawGet(int port, const std::string& target)
{
    TRawAnswer answer;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connect runs only when the socket was made, because the || stops at fd < 0.
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        if (fd >= 0)
            close(fd);
        return answer;
    }
    // "Connection: close" makes the server close after answering, so the read loop ends when recv
    // returns 0.
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    std::string received;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
    {
        pollfd entry{fd, POLLIN, 0};
        char buffer[65536];
        // Each wait lasts up to 10 s; the loop also ends on a timeout, an error or the close.
        while (poll(&entry, 1, 10000) > 0)
        {
            const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            received.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    const size_t headEnd = received.find("\r\n\r\n");
    if (received.rfind("HTTP/1.1 ", 0) == 0 && headEnd != std::string::npos)
    {
        // Offset 9 is just past "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives atoi("404 Not
        // Found") = 404. The body is kept raw, after the blank line.
        answer.code = std::atoi(received.c_str() + 9);
        answer.body = received.substr(headEnd + 4);
    }
    return answer;
}

// The real web handler with a shared folder of its own, beside which lies a file that no
// request may reach, and a symbolic link inside the images that points to it.
class WebPagesTraversal : public ::testing::Test
{
protected:
    // The real reports are copied into a shared folder of the test's own, so rewriting icons and
    // templates never touches the source tree. secret.png lies beside that folder, and three links
    // inside the images point to it, absolutely, relatively and to normal.png.
    void SetUp() override
    {
        namespace fs = std::filesystem;
        shared_ = folder_.File("shared/");
        fs::create_directories(shared_ + "reports");
        fs::copy(std::string(WARDLARK_SOURCE_DIR) + "resources/reports", shared_ + "reports",
                 fs::copy_options::recursive);
        test::WriteWholeFile(folder_.File("secret.png"), kSecret);
        fs::create_symlink(folder_.File("secret.png"), shared_ + "reports/images/escape.png");
        // From shared/reports/images, three levels up lead to the temporary folder, where
        // secret.png lies.
        fs::create_symlink("../../../secret.png", shared_ + "reports/images/relative.png");
        fs::create_symlink("normal.png", shared_ + "reports/images/inside.png");
        fs::create_directories(folder_.File("data"));
        globals_.WriteBool(gs::kWebServer, true);
        globals_.WriteString(gs::kWebServerPort, "0");
        // The data folder is separate from the shared one, so the secret file is in neither.
        project_ = std::make_unique<TProject>(loop_, folder_.File("data/"), globals_, shared_);
        port_ = project_->WebServerListeningPort();
        ASSERT_NE(port_, 0);
    }

    TRawAnswer Get(const std::string& target)
    {
        TRawAnswer answer;
        bool done = false;
        std::thread client(
            [&]
            {
                answer = RawGet(port_, target);
                loop_.Queue([&done] { done = true; });
            });
        loop_.RunUntil([&] { return done; }, 20000);
        client.join();
        return answer;
    }

    // Starts with the PNG signature, so a leaked file would pass a check on the head alone; the
    // test looks for "SECRET" instead.
    static constexpr const char* kSecret = "\x89PNG\r\n\x1a\nSECRET-OUTSIDE-THE-FOLDER";
    test::TTempFolder folder_;
    std::string shared_;
    THeadlessLoop loop_;
    TOptionsList globals_;
    std::unique_ptr<TProject> project_;
    int port_ = 0;
};

TEST_F(WebPagesTraversal, NoRequestReachesOutsideTheImages)
{
    const std::string icon = test::ReadWholeFile(shared_ + "reports/images/normal.png");
    // The folder is served at all, links inside it included.
    EXPECT_EQ(Get("/images/normal.png").body, icon);
    EXPECT_EQ(Get("/images/inside.png").body, icon);

    // With ".png" appended this is the secret file's absolute path, put after "/images/" once and
    // with a doubled slash.
    const std::string absolute = folder_.File("secret");
    const std::string targets[] = {
        "/images/../../secret.png",
        "/images/../../../secret.png",
        "/images/%2e%2e/%2e%2e/secret.png",
        "/images/%2E%2E%2F%2E%2E%2Fsecret.png",
        "/images/..%2f..%2fsecret.png",
        "/images/.%2e/.%2e/secret.png",
        "/images/%252e%252e/%252e%252e/secret.png",
        "/images/..\\..\\secret.png",
        "/images/%5c..%5c..%5csecret.png",
        "/images/" + absolute + ".png",
        "/images//" + absolute + ".png",
        "/images/escape.png",
        "/images/relative.png",
        "/images/escape.png?x=1",
        "/images/escape%00.png",
        "/images/escape.png%00.png",
        std::string("/images/escape\0.png", 19),
        "/images/....//....//secret.png",
        "/images/sub/../../secret.png",
        "/..%2f..%2fsecret.htm",
        "/%2e%2e/secret.htm",
    };
    for (const std::string& target : targets)
    {
        const TRawAnswer answer = Get(target);
        // Whatever the status, the secret's content must never come back.
        EXPECT_EQ(answer.body.find("SECRET"), std::string::npos) << target;
        // Refused, or taken as the chart of a monitor of that name: a picture of its own.
        if (answer.code == 200)
            EXPECT_EQ(answer.body.substr(0, 8), "\x89PNG\r\n\x1a\n") << target;
        else
            EXPECT_TRUE(answer.code == 404 || answer.code == 400 || answer.code == -1) << target << ": " << answer.code;
    }
}

// The style sheet and the icons are kept in memory: a changed template, colour or icon must
// show in the very next answer.
TEST_F(WebPagesTraversal, ChangedTemplatesColoursAndIconsShowAtOnce)
{
    // The report colours are shared state outside the fixture, so they are saved here and restored
    // near the end.
    const TReportColours saved = CurrentReportColours();
    const std::string css = shared_ + "reports/default.css.tml";
    const std::string icon = shared_ + "reports/images/normal.png";
    // The served style sheet has its {{...}} placeholders filled in.
    ASSERT_EQ(Get("/default.css").body.find("{{"), std::string::npos);
    ASSERT_EQ(Get("/images/normal.png").body, test::ReadWholeFile(icon));
    TReportColours other = saved;
    other.Border = 0x123456;
    const struct
    {
        const char* change;
        std::function<void()> make;
        const char* path;
        std::string expected;
    } cases[] = {
        {"template rewritten", [&] { test::WriteWholeFile(css, "b{c:#{{BorderColor}}}"); }, "/default.css",
         "b{c:#" + ColourText(saved.Border) + "}"},
        {"colour changed", [&] { SetReportColours(other); }, "/default.css", "b{c:#123456}"},
        {"template replaced, same size",
         [&]
         {
             // The new content has the same length as the old, and the rename gives a new file, so
             // the answer must change even though the size does not.
             test::WriteWholeFile(css + ".new", "i{c:#{{BorderColor}}}");
             std::filesystem::rename(css + ".new", css);
         },
         "/default.css", "i{c:#123456}"},
        {"icon rewritten", [&] { test::WriteWholeFile(icon, "\x89PNG changed"); }, "/images/normal.png",
         "\x89PNG changed"},
        {"icon replaced, same size",
         [&]
         {
             // "\x89PNG CHANGED" has the same length as "\x89PNG changed".
             test::WriteWholeFile(icon + ".new", "\x89PNG CHANGED");
             std::filesystem::rename(icon + ".new", icon);
         },
         "/images/normal.png", "\x89PNG CHANGED"},
    };
    for (const auto& c : cases)
    {
        c.make();
        EXPECT_EQ(Get(c.path).body, c.expected) << c.change;
    }
    SetReportColours(saved);
    // After the colours are restored, the template is still the last one written, the "i{...}"
    // one.
    EXPECT_EQ(Get("/default.css").body, "i{c:#" + ColourText(saved.Border) + "}");
    // A removed icon is no icon any more: the name is taken as a monitor's, and there is none.
    std::filesystem::remove(icon);
    // Once the file is gone, "normal" is looked up as a monitor name, and no monitor has it.
    EXPECT_EQ(Get("/images/normal.png").code, 404);
}

} // namespace
