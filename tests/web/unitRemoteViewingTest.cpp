// Remote viewing as the settings configure it: a password in front of every route, the
// interface it listens on, and HTTPS, asked by curl while the project's main loop runs.
#include "config/unitGlobalSettings.h"
#include "project/unitProject.h"
#include "testCertificates.h"
#include "testFixtures.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

using namespace wardlark;

namespace
{

bool CurlInstalled()
{
    return std::system("curl --version >/dev/null 2>&1") == 0;
}

class RemoteViewing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!CurlInstalled())
            WARDLARK_SKIP_WITHOUT("curl is not installed");
        globals_.WriteBool(gs::kWebServer, true);
        globals_.WriteString(gs::kWebServerPort, "0");
        globals_.WriteString(gs::kWebServerBind, "127.0.0.1");
    }

    void StartProject(const std::string& bindArgument = "")
    {
        project_ = std::make_unique<TProject>(loop_, folder_.Path(), globals_,
                                              std::string(WARDLARK_SOURCE_DIR) + "resources/", bindArgument);
    }

    // Runs curl (-sS, shell words in `arguments`) on a thread of its own while the main loop
    // serves the pages; the HTTP status (0 when none came) and the body.
    int Curl(const std::string& arguments, std::string* body = nullptr)
    {
        const std::string command =
            "curl -sS --max-time 20 -o '" + folder_.File("body") + "' -w '%{http_code}' " + arguments + " 2>/dev/null";
        std::string output;
        bool done = false;
        std::thread client(
            [&]
            {
                FILE* pipe = popen(command.c_str(), "r");
                char buffer[256];
                std::size_t got = 0;
                while (pipe != nullptr && (got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
                    output.append(buffer, got);
                if (pipe != nullptr)
                    pclose(pipe);
                loop_.Queue([&done] { done = true; });
            });
        loop_.RunUntil([&] { return done; }, 30000);
        client.join();
        if (body != nullptr)
            *body = test::ReadWholeFile(folder_.File("body"));
        std::filesystem::remove(folder_.File("body"));
        return std::atoi(output.c_str());
    }

    std::string Url(const std::string& path, const std::string& scheme = "http",
                    const std::string& host = "127.0.0.1") const
    {
        return "'" + scheme + "://" + host + ":" + std::to_string(project_->WebServerListeningPort()) + path + "'";
    }

    test::TTempFolder folder_;
    THeadlessLoop loop_;
    TOptionsList globals_;
    std::unique_ptr<TProject> project_;
};

// With a user set, no route answers without the password: not the pages, not the icons, not
// the metrics, not the routes that do not exist, nor any added later under /api/.
TEST_F(RemoteViewing, EveryRouteAsksForThePassword)
{
    const std::string password = "p\xC3\xA4ss w\xC3\xB6rd";
    globals_.WriteString(gs::kWebServerUser, "viewer");
    globals_.WritePassword(gs::kWebServerPassword, password);
    // Stored scrambled, as the other passwords of the settings are.
    EXPECT_EQ(globals_.ReadString(gs::kWebServerPassword).find("w\xC3\xB6rd"), std::string::npos);
    StartProject();
    ASSERT_NE(project_->WebServerListeningPort(), 0);
    EXPECT_TRUE(project_->WebServerAsksPassword());
    const std::string credentials = "-u 'viewer:" + password + "' ";
    const struct
    {
        const char* path;
        int withPassword; // 0: anything but 401
    } routes[] = {
        {"/", 200},        {"/index.htm", 200},   {"/default.css", 200}, {"/images/normal.png", 200},
        {"/metrics", 200}, {"/metrics?x=1", 200}, {"/nothing", 404},     {"/api/v1/monitors", 0},
    };
    for (const auto& route : routes)
    {
        std::string body;
        EXPECT_EQ(Curl(Url(route.path), &body), 401) << route.path;
        EXPECT_EQ(body, "") << route.path;
        const int status = Curl(credentials + Url(route.path), &body);
        if (route.withPassword == 0)
            EXPECT_NE(status, 401) << route.path;
        else
            EXPECT_EQ(status, route.withPassword) << route.path;
    }
    std::string metrics;
    ASSERT_EQ(Curl(credentials + Url("/metrics"), &metrics), 200);
    EXPECT_NE(metrics.find("wardlark_monitors 0\n"), std::string::npos) << metrics;
}

TEST_F(RemoteViewing, WithoutAUserNothingIsAsked)
{
    StartProject();
    EXPECT_FALSE(project_->WebServerAsksPassword());
    EXPECT_EQ(Curl(Url("/")), 200);
    EXPECT_EQ(Curl(Url("/metrics")), 200);
}

// The settings choose the interface; the command line's address takes precedence.
TEST_F(RemoteViewing, ListensOnTheAddressOfTheSettings)
{
    globals_.WriteString(gs::kWebServerBind, "127.0.0.2");
    StartProject();
    ASSERT_NE(project_->WebServerListeningPort(), 0);
    EXPECT_EQ(project_->WebServerBindAddress(), "127.0.0.2");
    EXPECT_EQ(Curl(Url("/", "http", "127.0.0.2")), 200);
    EXPECT_EQ(Curl(Url("/", "http", "127.0.0.1")), 0);
    project_.reset();

    StartProject("127.0.0.1");
    EXPECT_EQ(project_->WebServerBindAddress(), "127.0.0.1");
    EXPECT_EQ(Curl(Url("/", "http", "127.0.0.1")), 200);
    project_.reset();

    // Missing altogether: every interface, as before the setting existed.
    globals_.WriteString(gs::kWebServerBind, "");
    StartProject();
    EXPECT_EQ(project_->WebServerBindAddress(), "0.0.0.0");
    EXPECT_EQ(Curl(Url("/", "http", "127.0.0.2")), 200);
}

TEST_F(RemoteViewing, ServesHttpsWithTheFilesOfTheSettings)
{
    if (!test::OpensslInstalled())
        WARDLARK_SKIP_WITHOUT("openssl is not installed");
    std::filesystem::create_directories(folder_.File("tls"));
    ASSERT_TRUE(test::MakeTestCertificates(folder_.File("tls/")));
    globals_.WriteBool(gs::kWebServerTLS, true);
    // Relative to the data folder, and absolute.
    globals_.WriteString(gs::kWebServerCertificate, "tls/server.pem");
    globals_.WriteString(gs::kWebServerKey, folder_.File("tls/server.key"));
    globals_.WriteString(gs::kWebServerUser, "viewer");
    globals_.WritePassword(gs::kWebServerPassword, "secret");
    StartProject();
    ASSERT_NE(project_->WebServerListeningPort(), 0) << project_->WebServerError();
    EXPECT_TRUE(project_->WebServerUsesTls());
    const std::string trust = "--cacert '" + folder_.File("tls/ca.pem") + "' ";
    std::string body;
    EXPECT_EQ(Curl(trust + "-u viewer:secret " + Url("/metrics", "https"), &body), 200);
    EXPECT_NE(body.find("# TYPE wardlark_monitor_up gauge"), std::string::npos);
    EXPECT_EQ(Curl(trust + Url("/metrics", "https")), 401);
    EXPECT_EQ(Curl("-u viewer:secret " + Url("/metrics", "http")), 0);
}

// Files that cannot serve keep the server off rather than falling back to plain HTTP.
TEST_F(RemoteViewing, UnusableTlsFilesKeepTheServerOff)
{
    if (!test::OpensslInstalled())
        WARDLARK_SKIP_WITHOUT("openssl is not installed");
    ASSERT_TRUE(test::MakeTestCertificates(folder_.Path()));
    globals_.WriteBool(gs::kWebServerTLS, true);
    globals_.WriteString(gs::kWebServerCertificate, "server.pem");
    globals_.WriteString(gs::kWebServerKey, "other.key");
    StartProject();
    EXPECT_EQ(project_->WebServerListeningPort(), 0);
    EXPECT_NE(project_->WebServerError().find("does not belong to the certificate"), std::string::npos)
        << project_->WebServerError();
}

} // namespace
