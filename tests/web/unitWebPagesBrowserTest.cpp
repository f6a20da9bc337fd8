// The live report pages in a real browser: every page, style sheet, icon and chart must load
// without a console error, and the server must have answered each of them. Screenshots at a
// phone and a wide width are kept in ScreenshotFolder() for a person to look at.

#include "config/unitFailure.h"
#include "project/unitProject.h"
#include "reports/unitStatistics.h"
#include "server/unitHTTPServer.h"
#include "support/unitDateRoutines.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "testBrowser.h"
#include "testFixtures.h"
#include "web/unitWebPages.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace wardlark;
using namespace wardlark::test;

namespace
{

// What the server answered for one request.
struct TServed
{
    // Compared by ExpectClean with paths such as /default.css and the /images/ prefix, and by the
    // monitor test with the chart's path followed by its query.
    std::string url;
    int status = 0;
    std::string type;
    // At most 8 bytes, the length of the PNG signature that ExpectClean checks icons against; an
    // empty body leaves it empty.
    std::string head; // the first bytes of the body
};

// Wires a real project, TWebPages and a THTTPServer together by hand instead of using the
// project's own server, so the handler can record every answer the browser caused.
class WebPagesBrowser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TBrowser::Installed())
            WARDLARK_SKIP_WITHOUT(TBrowser::MissingText());
        // The project must exist before AddMonitors, and the pages are built afterwards from the
        // project's reports source, so they see the monitors and statistics.
        project_ = std::make_unique<TProject>(loop_, folder_.Path(), globals_, shared_);
        AddMonitors();
        pages_ = std::make_unique<TWebPages>(loop_, project_->ReportsSource(), shared_, folder_.Path());
        // Port 0 lets the system pick a free port; ListeningPort() is read only after Start() to
        // build base_.
        server_ = std::make_unique<THTTPServer>(0);
        server_->SetBindAddress("127.0.0.1");
        // Each answer is recorded after HandleWebRequest has filled it in; servedLock_ guards
        // served_ because Served() copies it from the test body.
        server_->SetHandler(
            [this](THTTPBackendInfo& info)
            {
                pages_->HandleWebRequest(info);
                const TMemoryStream& body = info.ResponseBody();
                std::lock_guard guard(servedLock_);
                // The min keeps bodies shorter than 8 bytes whole, so an empty body records an
                // empty head.
                served_.push_back({info.URL, info.StatusCode, info.ResponseContentType,
                                   std::string(reinterpret_cast<const char*>(body.Memory()),
                                               static_cast<size_t>(std::min<int64_t>(body.Size(), 8)))});
            });
        server_->Start();
        ASSERT_TRUE(server_->Listening());
        base_ = "http://127.0.0.1:" + std::to_string(server_->ListeningPort());
    }

    // The server goes first because its handler calls into pages_; destroying pages_ or the
    // project while a request could still run would leave the handler pointing at freed objects.
    void TearDown() override
    {
        // Null when SetUp skipped or failed before the pages were made.
        if (pages_)
            pages_->Cancel();
        server_.reset();
        pages_.reset();
        project_.reset();
    }

    TWardlark* Add(const char* name, int type, const char* host, int port, int status, const char* reason)
    {
        auto monitor = std::make_unique<TWardlark>();
        monitor->AssignNewIdentity();
        monitor->DisplayName = name;
        monitor->Description = "Checked from the test of the live pages.";
        monitor->Type = type;
        monitor->DisplayHost = host;
        monitor->DisplayPort = port;
        monitor->DisplayAddress = std::string(host) + ":" + std::to_string(port);
        // The options are kept per type, as CRLF-separated Host= and Port= lines.
        monitor->TypeOptions[static_cast<size_t>(type)] =
            "Host=" + std::string(host) + "\r\nPort=" + std::to_string(port);
        // Adding resets the status: it is set afterwards, as a finished check would.
        TWardlark* added = project_->AddMonitor(std::move(monitor));
        // The status, reason, timing and log written here are what the pages show, since no real
        // check runs.
        added->Status = status;
        added->Reason = reason;
        added->ResponseTime = status == msOK ? 87 : -1;
        // Each log line is a series of '|'-separated fields; the host in angle brackets must be
        // escaped, or the "b, script" count in Load would find markup.
        added->LastCheckLog = "0|0|12:00:00|Connecting to <" + std::string(host) +
                              ">\r\n2|2|12:00:01|The answer took long\r\n1|2|12:00:01|" + reason;
        // Checked just now: the scheduler leaves them alone during the test.
        added->LastCheckTick = TickCount();
        return added;
    }

    // Adds four monitors, one per status, with the last one disabled, then gives them two days of
    // statistics and the mail relay three failures.
    void AddMonitors()
    {
        TWardlark* shop = Add("Shop <b>front</b> & checkout", mtHTTP, "127.0.0.1", 8443, msOK, "OK");
        TWardlark* mail = Add("Mail relay", mtSMTP, "127.0.0.1", 25, msFailure, "Connection refused");
        TWardlark* dns = Add("A monitor with a rather long name that has to wrap on small screens", mtPing, "127.0.0.2",
                             0, msInetFailure, "Request timed out");
        TWardlark* old = Add("Retired backup", mtCustom, "127.0.0.3", 873, msConfigError, "Bad port");
        project_->SetMonitorEnabled(old, false);
        // The monitor's Name, not its display name, is what the page and chart URLs use,
        // lowercased.
        uin_ = shop->Name;

        // Two days of checks every 20 minutes with a failure spell, for the charts and the
        // statistics.
        const uint32_t now = LocalUnixNow();
        from_ = now - 2 * 86400;
        uint32_t k = 0;
        for (TWardlark* monitor : {shop, mail, dns, old})
        {
            project_->Statistics().AddEvent(monitor->Name, seStarted, from_, 0);
            // Each monitor starts k*300 seconds later and is checked every 1200 seconds, so two
            // days (172800 s) give about 144 checks each.
            for (uint32_t t = from_ + 60 + k * 300, i = 0; t < now; t += 1200, ++i)
            {
                // For k = 0 the check fails when i mod 24 is 20 to 23: four failures in every 24
                // checks, 80 minutes in every 8 hours. For k = 1 it is (i + 7) mod 29 >= 21: 8 in
                // 29.
                const bool failing = (i + k * 7) % (24 + k * 5) >= 20 + k;
                // The shop and mail relay fail plainly, the third monitor with an internet failure
                // and the disabled one with a configuration error.
                const int kind = !failing ? seOK : k == 2 ? seInetFailure : k == 3 ? seConfigError : seFailed;
                // Response times run from 40 to 339 ms; a failed check records 0.
                project_->Statistics().AddEvent(monitor->Name, kind, t, failing ? 0 : 40 + (i * 37 + k * 50) % 300);
            }
            ++k;
        }
        // The first of the three carries a script tag in its reason, which must be shown as text.
        // The third is an internet failure, which gives the index its internet icon.
        for (int i = 0; i < 3; ++i)
        {
            auto failure = std::make_unique<TFailure>();
            failure->Status = i == 2 ? msInetFailure : msFailure;
            // (3 - i)/24.0 of a day is 3, 2 and then 1 hours before now, matching StartTime below
            // in seconds.
            failure->Time = Now() - (3 - i) / 24.0;
            failure->StartTime = static_cast<int32_t>(now - static_cast<uint32_t>(3 - i) * 3600);
            failure->MonitorUIN = mail->Name;
            failure->MonitorName = mail->DisplayName;
            failure->Reason = i == 0 ? "Connection refused <script>alert(1)</script>" : "Connection refused";
            project_->Failures().Add(std::move(failure));
        }
    }

    // Loads `path` in the browser on another thread while the main loop serves the calls that
    // the pages make to it.
    TBrowserPage Load(const std::string& path, const std::string& shot, TBrowserOptions options)
    {
        // Whether the page is wider than the window (something sticks out sideways), and
        // whether a monitor's text became markup anywhere.
        options.evaluate = "(document.documentElement.scrollWidth > innerWidth + 1 ? 'overflow ' : '') + "
                           "document.querySelectorAll('b, script').length";
        // The evaluate script gives "0" only when nothing overflows the width and no b or script
        // element exists. ExpectClean requires exactly that.
        TBrowserPage page;
        bool done = false;
        std::thread client(
            [&]
            {
                page = browser_.Load(base_ + path, ScreenshotFolder() + shot, options);
                // The flag is set through the loop's queue, so it is written on the main loop's
                // thread and RunUntil sees it there.
                loop_.Queue([&done] { done = true; });
            });
        loop_.RunUntil([&] { return done; }, 60000);
        client.join();
        return page;
    }

    // Returns a copy taken under the lock, so callers can go through it while the handler keeps
    // appending.
    std::vector<TServed> Served()
    {
        std::lock_guard guard(servedLock_);
        return served_;
    }

    // Checks the page in the browser and what the server answered for it since `first`.
    void ExpectClean(const TBrowserPage& page, size_t first, const std::string& what)
    {
        // Asserted, so a page that never loaded stops before its resources and answers are
        // checked.
        ASSERT_TRUE(page.Loaded()) << what << ": " << page.error << "\n" << browser_.BrowserLog();
        EXPECT_TRUE(page.Errors().empty()) << what << ":\n" << page.ErrorsText();
        EXPECT_EQ(page.evaluated, "0") << what << ": the page is wider than the window or shows markup";
        for (const TBrowserResource& resource : page.resources)
            EXPECT_EQ(resource.status, 200) << what << ": " << resource.url << " " << resource.error;
        const std::vector<TServed> served = Served();
        // Only answers from index `first` on belong to this load; earlier ones came from previous
        // loads.
        ASSERT_GT(served.size(), first) << what;
        bool css = false;
        int icons = 0;
        for (size_t i = first; i < served.size(); ++i)
        {
            const TServed& s = served[i];
            EXPECT_EQ(s.status, 200) << what << ": " << s.url;
            // Overwritten on each request for the style sheet, so the last answer decides.
            if (s.url == "/default.css")
                css = s.type == "text/css";
            if (s.url.rfind("/images/", 0) == 0)
            {
                EXPECT_EQ(s.type, "image/png") << s.url;
                // The 8-byte PNG signature: the server sent real image bytes, not an error page
                // labelled image/png.
                EXPECT_EQ(s.head, "\x89PNG\r\n\x1a\n") << s.url;
                ++icons;
            }
        }
        EXPECT_TRUE(css) << what << ": the style sheet was not asked for";
        EXPECT_GE(icons, 2) << what << ": too few images were asked for";
    }

    test::TTempFolder folder_;
    THeadlessLoop loop_;
    TOptionsList globals_;
    const std::string shared_ = std::string(WARDLARK_SOURCE_DIR) + "resources/";
    std::unique_ptr<TProject> project_;
    std::unique_ptr<TWebPages> pages_;
    std::unique_ptr<THTTPServer> server_;
    std::string base_;
    std::string uin_;
    uint32_t from_ = 0;
    TBrowser browser_;
    std::mutex servedLock_;
    std::vector<TServed> served_;
};

TEST_F(WebPagesBrowser, IndexAndMonitorPageLoadCompletelyOnPhoneAndWideScreens)
{
    const TDateParts start = DecodeDateTime(FromUnixTime(from_));
    const TDateParts end = DecodeDateTime(Now());
    // Goes from midnight of the day two days back to 23:00 today, covering all the added
    // statistics.
    const std::string page = "/" + LowerCase(uin_) + ".htm?fryear=" + std::to_string(start.year) +
                             "&frmonth=" + std::to_string(start.month) + "&frday=" + std::to_string(start.day) +
                             "&frtime=0&toyear=" + std::to_string(end.year) + "&tomonth=" + std::to_string(end.month) +
                             "&today=" + std::to_string(end.day) + "&totime=23";
    const struct
    {
        const char* name;
        std::string path;
        // A reference to the shared kPhoneView or kWideView options, which Load copies before
        // adding its script.
        const TBrowserOptions& view;
    } loads[] = {
        {"index-phone", "/", kPhoneView},
        {"index-wide", "/", kWideView},
        {"monitor-phone", page, kPhoneView},
        {"monitor-wide", page, kWideView},
    };
    for (const auto& load : loads)
    {
        // Taken before the load, so ExpectClean looks only at what this page caused.
        const size_t first = Served().size();
        const TBrowserPage result = Load(load.path, std::string("web-") + load.name + ".png", load.view);
        ExpectClean(result, first, load.name);
        if (load.path == "/")
        {
            EXPECT_EQ(result.title, "Server monitoring report");
            // The status icons of the monitors, the failures' icons and the style sheet.
            for (const char* icon : {"/images/normal.png", "/images/failed.png", "/images/internet.png",
                                     "/images/disabled.png", "/images/unchecked.png"})
                EXPECT_FALSE(result.ResourcesEndingWith(icon).empty()) << load.name << ": " << icon;
        }
        else
        {
            // The title holds the display name's tags as plain characters. Together with evaluated
            // being "0" (no b element), this shows the name was escaped in the page.
            EXPECT_EQ(result.title, "Shop <b>front</b> & checkout \xE2\x80\x93 Wardlark");
            // The chart of the chosen period was drawn and served.
            bool chart = false;
            // Searches every answer so far, not just this load's; the prefix must hold the
            // lowercased name and the chosen start year.
            for (const TServed& s : Served())
                chart = chart ||
                        s.url.rfind("/images/" + LowerCase(uin_) + ".png?fryear=" + std::to_string(start.year), 0) == 0;
            EXPECT_TRUE(chart) << load.name;
        }
    }
}

} // namespace
