// The browser harness itself: it must see what a page does wrong, or the page tests built on it
// would pass on broken pages.

#include "testBrowser.h"
#include "testFixtures.h"
#include "testServers.h"

#include <gtest/gtest.h>

using namespace wardlark::test;

namespace
{

// Each test gets its own temporary folder and browser; browser_ is declared after folder_, so it
// is destroyed first and the browser is stopped before the folder is removed.
class Browser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TBrowser::Installed())
            WARDLARK_SKIP_WITHOUT(TBrowser::MissingText());
    }

    TTempFolder folder_;
    TBrowser browser_;
};

TEST_F(Browser, CleanPageLoadsWithoutErrorsAndIsPhotographed)
{
    WriteWholeFile(folder_.File("clean.html"),
                   "<!DOCTYPE html><html><head><meta name=viewport content=\"width=device-width\">"
                   "<title>Clean page</title></head><body><p>Fine.</p>"
                   "<script>console.log('just saying')</script></body></html>");
    // fullPage is turned off so the screenshot is only the 390 x 844 viewport; the expression
    // should give "1:390", one paragraph and the phone's CSS width under width=device-width.
    TBrowserOptions view = kPhoneView;
    view.fullPage = false;
    view.evaluate = "document.querySelectorAll('p').length + ':' + innerWidth";
    const std::string shot = folder_.File("clean.png");
    const TBrowserPage page = browser_.Load("file://" + folder_.File("clean.html"), shot, view);
    ASSERT_TRUE(page.Loaded()) << page.error << "\n" << browser_.BrowserLog();
    EXPECT_EQ(page.title, "Clean page");
    EXPECT_EQ(page.evaluated, "1:390");
    EXPECT_TRUE(page.Errors().empty()) << page.ErrorsText();
    // The page pulls in no resources, so its single console.log must be the only message of any
    // level.
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].level, "log");
    EXPECT_EQ(page.messages[0].text, "just saying");
    int width = 0;
    int height = 0;
    // With deviceScale 1.0 the PNG's pixel size equals the viewport's CSS size.
    ASSERT_TRUE(ReadPngSize(shot, width, height));
    EXPECT_EQ(width, 390);
    EXPECT_EQ(height, 844);
}

TEST_F(Browser, ReportsScriptErrorsExceptionsAndFailedResources)
{
    // Each fault goes through a different channel: two missing files (network), console.error with
    // two arguments (console) and a call to an undefined function (uncaught exception).
    WriteWholeFile(folder_.File("bad.html"),
                   "<!DOCTYPE html><html><head><title>Bad</title><link rel=stylesheet href=\"missing.css\"></head>"
                   "<body><img src=\"missing.png\" alt=\"\"><div style=\"height:3000px\">tall</div>"
                   "<script>console.error('broken', 42); undefinedFunction();</script></body></html>");
    const std::string shot = folder_.File("bad.png");
    const TBrowserPage page = browser_.Load("file://" + folder_.File("bad.html"), shot, kWideView);
    ASSERT_TRUE(page.Loaded()) << page.error;
    const std::string errors = page.ErrorsText();
    EXPECT_NE(errors.find("[console] broken 42"), std::string::npos) << errors;
    EXPECT_NE(errors.find("[exception] Uncaught"), std::string::npos) << errors;
    EXPECT_NE(errors.find("undefinedFunction"), std::string::npos) << errors;
    EXPECT_NE(errors.find("[network] Failed to load resource"), std::string::npos) << errors;
    for (const char* missing : {"/missing.css", "/missing.png"})
    {
        const auto found = page.ResourcesEndingWith(missing);
        ASSERT_EQ(found.size(), 1u) << missing;
        EXPECT_FALSE(found[0].error.empty()) << missing;
    }
    // The whole page is photographed, not only the viewport.
    int width = 0;
    int height = 0;
    ASSERT_TRUE(ReadPngSize(shot, width, height));
    // kWideView sets fullPage, so the 3000px div pushes the height past 3000 while the width stays
    // 1600.
    EXPECT_EQ(width, 1600);
    EXPECT_GT(height, 3000);
}

TEST_F(Browser, PageThatNeverLoadsTimesOutAndTheNextLoadWorks)
{
    // A server that never accepts: the page can never load.
    TUnansweredPort silent;
    TBrowserOptions quick;
    // The limit covers browser start-up too, so a short bound keeps this test quick.
    quick.timeoutMs = 4000;
    const std::string shot = folder_.File("never.png");
    const TBrowserPage page = browser_.Load("http://127.0.0.1:" + std::to_string(silent.Port()) + "/", shot, quick);
    EXPECT_FALSE(page.Loaded());
    EXPECT_NE(page.error.find("timed out"), std::string::npos) << page.error;
    EXPECT_FALSE(std::filesystem::exists(shot));

    WriteWholeFile(folder_.File("after.html"), "<!DOCTYPE html><title>After</title><p>ok</p>");
    // The time-out killed the browser, so this Load must start a fresh one; no screenshot path is
    // given, so none is written.
    const TBrowserPage after = browser_.Load("file://" + folder_.File("after.html"));
    ASSERT_TRUE(after.Loaded()) << after.error;
    EXPECT_EQ(after.title, "After");
}

} // namespace
