#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wardlark::test
{

// A real browser for tests of pages: headless Chromium, driven over its DevTools pipe
// (--remote-debugging-pipe), loads a URL (http:// or file://), waits for the page and
// everything it pulls in, saves a PNG screenshot and reports what the page said on its console
// and which resources it asked for.
//
//   TBrowser browser;
//   if (!TBrowser::Installed())
//       WARDLARK_SKIP_WITHOUT(TBrowser::MissingText());
//   const TBrowserPage page = browser.Load(url, ScreenshotFolder() + "index-phone.png", kPhoneView);
//   ASSERT_TRUE(page.Loaded()) << page.error;
//   EXPECT_TRUE(page.Errors().empty()) << page.ErrorsText();
//
// What it promises:
//   - Every Load ends within its options' timeoutMs (browser start-up included): on a time-out
//     the browser's whole process group is killed and reaped, the result says "timed out", and
//     the next Load starts a fresh browser. The destructor always kills and reaps the browser
//     and removes its temporary profile folder.
//   - Each Load runs in a fresh browser context with the cache disabled, so every resource of
//     the page is fetched again (nothing is shared with an earlier Load).
//   - Messages hold, in arrival order: console calls of scripts (source "console", level
//     "log", "info", "warning", "error", "debug"...), uncaught script exceptions (source
//     "exception", level "error") and the browser's own log entries, among them failed loads
//     of resources such as "Failed to load resource: the server responded with a status of 404"
//     (source "network", level "error"). Errors() keeps those of level "error".
//   - Resources list every request the page made (the page itself included) with the final
//     HTTP status, or status 0 and the failure text when it failed without an answer.
//   - The screenshot shows the viewport of the given width and height (or the whole page with
//     fullPage) and is written only when the load succeeded; no file is left otherwise.
//
// The browser runs as a child process in a process group of its own, with a temporary
// profile, without sandbox when the tests run as root, without GPU and without network
// services of its own. Set WARDLARK_CHROMIUM to use another browser binary.
//
// Thread safety: none; one thread uses a TBrowser at a time.

// One message of the page.
struct TBrowserMessage
{
    std::string source; // "console", "exception", "network", "javascript", "rendering", ...
    std::string level;  // "error", "warning", "info", "log", "debug", "verbose"
    std::string text;
    std::string url; // where it came from, when the browser says
};

// One request of the page.
struct TBrowserResource
{
    std::string url;
    int status = 0;    // final HTTP status; 0 when it failed without an answer
    std::string error; // the browser's failure text ("net::ERR_CONNECTION_REFUSED"), else ""
    std::string type;  // "Document", "Stylesheet", "Image", "Script", ...
};

// What one Load saw.
struct TBrowserPage
{
    // Empty when the page loaded; otherwise why not ("timed out", the navigation's failure
    // text, "cannot start ...").
    std::string error;
    std::vector<TBrowserMessage> messages;
    std::vector<TBrowserResource> resources;
    // The page's document.title (useful to tell an empty page from the real one).
    std::string title;
    // The result of the options' `evaluate` expression, as a string ("" without one).
    std::string evaluated;
    // The path written, "" when no screenshot was taken.
    std::string screenshot;

    bool Loaded() const { return error.empty(); }
    // The messages of level "error".
    std::vector<TBrowserMessage> Errors() const;
    // Errors() one per line, for test failure output.
    std::string ErrorsText() const;
    // The resources whose URL ends with `suffix` (for example "/default.css").
    std::vector<TBrowserResource> ResourcesEndingWith(const std::string& suffix) const;
};

struct TBrowserOptions
{
    int width = 1280;
    int height = 800;
    // Emulates a phone: mobile viewport (honours <meta name=viewport>) and touch.
    bool mobile = false;
    double deviceScale = 1.0;
    // Screenshot of the whole page height rather than the viewport.
    bool fullPage = false;
    // Upper bound of the whole Load, start-up of the browser included.
    int timeoutMs = 30000;
    // After the load event, the page counts as settled when no request has been pending for
    // this long (late images, script-started requests).
    int settleMs = 300;
    // A JavaScript expression run in the settled page before the screenshot; its value, turned
    // into a string, is the result's `evaluated` (for example a layout measurement).
    std::string evaluate;
};

// A phone (390 x 844 CSS pixels) and a wide desktop window (1600 x 1000).
inline const TBrowserOptions kPhoneView{390, 844, true, 1.0, true, 30000, 300, ""};
inline const TBrowserOptions kWideView{1600, 1000, false, 1.0, true, 30000, 300, ""};

class TBrowser
{
public:
    TBrowser();
    ~TBrowser();
    TBrowser(const TBrowser&) = delete;
    TBrowser& operator=(const TBrowser&) = delete;

    // True when the browser program exists and is executable.
    static bool Installed();
    // Text for GTEST_SKIP when it is not.
    static std::string MissingText();
    // The browser program: $WARDLARK_CHROMIUM, else /usr/bin/chromium.
    static std::string Program();

    // Loads `url` as described above and, when `screenshotPath` is not empty and the page
    // loaded, writes the screenshot there (its folder must exist). Starts the browser on first
    // use. Never raises for browser failures; they are in the result's error.
    TBrowserPage Load(const std::string& url, const std::string& screenshotPath = "",
                      const TBrowserOptions& options = TBrowserOptions());

    // Output the browser wrote to its standard output and error (for failure diagnostics).
    std::string BrowserLog() const;

    // A parsed DevTools message (defined and used inside the implementation only).
    struct TJson;

private:
    class TLoad;

    bool StartBrowser(int64_t deadlineMs, std::string& error);
    void StopBrowser();
    // Sends one DevTools command (to `session`, or to the browser when empty); its id.
    int Send(const std::string& method, const std::string& params, const std::string& session, std::string& error);
    // Reads the next message within the deadline (milliseconds of the steady clock); false on
    // time-out or when the browser went away (`error` says which).
    bool Receive(int64_t deadlineMs, std::string& message, std::string& error);
    // Sends a command and waits for its answer, passing every event that arrives meanwhile to
    // `load` (may be null). False with `error` on time-out, failure or an error answer.
    bool Call(const std::string& method, const std::string& params, const std::string& session, int64_t deadlineMs,
              TLoad* load, TJson& result, std::string& error);

    pid_t pid_ = 0;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    std::string profile_;
    std::string buffer_; // bytes read from the browser, not yet split into messages
    int nextId_ = 1;
};

// The folder for screenshots that stay after the tests: $WARDLARK_SCREENSHOTS, else the build
// folder's "screenshots/"; created when missing; ends with "/".
std::string ScreenshotFolder();

// Width and height of a PNG file from its header; false when it is not a PNG.
bool ReadPngSize(const std::string& path, int& width, int& height);

} // namespace wardlark::test
