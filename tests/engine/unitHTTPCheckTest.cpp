/*
 * Tests HTTP checks through the real worker cycle. The HTTPCheck fixture starts one nginx for the
 * whole suite and skips each test when nginx is missing or fails to start. HTTPMonitor turns a URL
 * plus extra option lines into an HTTP monitor. The tests cover answers and redirects, masking of
 * URL credentials, POST data and saved content, certificate verification from settings and from
 * the system store, configuration errors, and proxies through tinyproxy. A separate suite runs
 * scripted misbehaving servers against its own worker and loop.
 */
#include "engine/unitHTTPCheck.h"
#include "config/unitMonitorOptions.h"
#include "engine/engineFixtures.h"
#include "net/unitHTTP.h"
#include "testServers.h"

#include <memory>
#include <optional>

using namespace wardlark;
using test::TNginxServer;
using test::TScriptedConnection;
using test::TScriptedServer;
using test::TTinyproxyServer;

namespace
{

// HTTP checks through the real worker cycle against one nginx shared by the suite.
class HTTPCheck : public test::TWorkerTest
{
protected:
    // When nginx is not installed, nothing is started. A start failure is reported once with
    // nginx's error log and leaves nginx_ null, so SetUp skips every test of the suite.
    static void SetUpTestSuite()
    {
        if (!TNginxServer::Installed())
            return;
        nginx_ = new TNginxServer();
        if (!nginx_->Start())
        {
            ADD_FAILURE() << nginx_->ErrorLog();
            delete nginx_;
            nginx_ = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete nginx_;
        nginx_ = nullptr;
    }
    // The base setup runs before the skip, so the worker fixture is prepared even for a test that
    // is then skipped.
    void SetUp() override
    {
        test::TWorkerTest::SetUp();
        if (nginx_ == nullptr)
            WARDLARK_SKIP_WITHOUT(TNginxServer::MissingText());
    }

    // The extra text is loaded first and the URL is written over it. GET is added only when the
    // extra lines name no request type, so rows with HEAD or POST keep theirs.
    static std::unique_ptr<TWardlark> HTTPMonitor(const std::string& url, const std::string& extra = "")
    {
        TOptionsList options;
        options.SetText(extra);
        options.WriteString(mo::kURL, url);
        if (!options.HasName(mo::kRequestType))
            options.WriteString(mo::kRequestType, "GET");
        return Monitor(mtHTTP, options.Text());
    }

    // The expected byte count comes from the served index.html itself, so reasons such as "N bytes
    // successfully downloaded." follow the file's real size.
    static std::string IndexSize()
    {
        return std::to_string(test::ReadWholeFile(nginx_->DocumentFolder() + "index.html").size());
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite; null means every test skips.
    static TNginxServer* nginx_;
};

TNginxServer* HTTPCheck::nginx_ = nullptr;

TEST_F(HTTPCheck, AnswersAndRedirects)
{
    const std::string index = nginx_->Url("/index.html");
    const std::string root = nginx_->Url("");
    // A row with an empty reason skips the reason check and tests only the status and the logged
    // line.
    const struct
    {
        std::string path;
        std::string extra;
        int status;
        std::string reason;
        // The format is "head*tail". For example, "0|0|*|Downloading X" means some line starts
        // with "0|0|" and the log holds "|Downloading X" followed by CRLF.
        std::string logged; // a line of the full log, "" for none
    } cases[] = {
        {"/index.html", "", msOK, IndexSize() + " bytes successfully downloaded.", "0|0|*|Downloading " + index},
        {"/missing", "", msFailure, "HTTP error 404: Object not found", "3|2|*|HTTP/1.1 404 Not Found"},
        {"/teapot", "", msFailure, "HTTP error 418: Undefined HTTP error (418)", ""},
        {"/redirect/relative", "", msFailure, "HTTP error 302: Object temporarily moved",
         "3|2|*|Location: /index.html"},
        {"/redirect/absolute", "AllowRedirects=TRUE", msOK, IndexSize() + " bytes successfully downloaded.",
         "0|0|*|Redirecting to " + index},
        {"/redirect/relative", "AllowRedirects=TRUE", msOK, IndexSize() + " bytes successfully downloaded.",
         "0|0|*|Redirecting to " + index},
        {"/redirect/chain1", "AllowRedirects=TRUE", msFailure, "Maximum redirects count reached.", ""},
        // The cookie the first host set does not follow the redirect to another host (the page
        // there shows the Cookie header it got).
        {"/redirect/other-host", "AllowRedirects=TRUE", msOK, "0 bytes successfully downloaded.",
         "0|0|*|Redirecting to http://localhost:" + std::to_string(nginx_->Port()) + "/echo/cookie"},
        {"/redirect/chain1", "AllowRedirects=TRUE\r\nMaxRedirectsCount=3", msOK,
         IndexSize() + " bytes successfully downloaded.", ""},
        // Without a Location the redirect goes to the root of the same site.
        {"/redirect/none", "AllowRedirects=TRUE", msOK, IndexSize() + " bytes successfully downloaded.",
         "0|0|*|Redirecting to " + root},
        {"/redirect/relative", "AllowRedirects=TRUE\r\nCheckFinalURL=TRUE\r\nFinalRedirectedURL=" + index, msOK,
         IndexSize() + " bytes successfully downloaded.", ""},
        {"/redirect/relative",
         "AllowRedirects=TRUE\r\nCheckFinalURL=TRUE\r\nFinalRedirectedURL=" + nginx_->Url("/INDEX.html"), msFailure,
         "Redirect URL doesn't match the specified string.", ""},
        {"/index.html", "RequestType=HEAD\r\nContentFilter=html", msFailure, "The downloaded content is not valid.",
         "0|0|*|0 bytes successfully downloaded."},
        {"/index.html", "ContentFilter=\"</html>\" and not \"no such text\"", msOK,
         IndexSize() + " bytes successfully downloaded.", "0|2|*|The downloaded content is valid."},
        {"/post", "RequestType=POST\r\nPostDataText=a=1&b=2", msOK, "7 bytes successfully downloaded.", ""},
        {"/index.html", "UseSSL=TRUE\r\nPort=443", msFailure, "", "0|2|*|Using secure connection on port 443."},
    };
    // Without AllowRedirects a 302 is a failure. The chain fails under the default redirect limit
    // but passes with MaxRedirectsCount=3. A final URL differing only in the case of "INDEX" does
    // not match. A HEAD request downloads 0 bytes, so the "html" filter fails.
    for (const auto& c : cases)
    {
        auto monitor = HTTPMonitor(nginx_->Url(c.path), c.extra);
        const TWardlark& result = Check(*monitor);
        const std::string log = LogFile(result);
        EXPECT_EQ(result.Status, c.status) << c.path << " " << c.extra << "\n" << log;
        if (!c.reason.empty())
        {
            EXPECT_EQ(result.Reason, c.reason) << c.path << " " << c.extra;
        }
        if (!c.logged.empty())
        {
            // Head and tail are searched separately, so they need not fall on the same line of the
            // log.
            const std::string head = c.logged.substr(0, c.logged.find('*'));
            const std::string tail = c.logged.substr(c.logged.find('*') + 1);
            EXPECT_NE(log.find(tail + "\r\n"), std::string::npos) << c.path << ": " << c.logged << "\n" << log;
            // A leading CRLF anchors the head to the start of a line rather than anywhere in the
            // text.
            EXPECT_NE(log.find("\r\n" + head), std::string::npos) << c.logged;
        }
        // Response headers are debug lines: never in the monitor's short log.
        EXPECT_EQ(result.LastCheckLog.find("HTTP/1.1 "), std::string::npos) << result.LastCheckLog;
    }
}

// The check log is shown on the report pages: credentials of the URL never reach it.
TEST_F(HTTPCheck, CredentialsOfTheURLStayOutOfTheLog)
{
    const std::string plain = nginx_->Url("/index.html?token=abc123&page=2");
    const std::string url = "http://joe:hunter2@" + plain.substr(7);
    const TWardlark& result = Check(*HTTPMonitor(url));
    EXPECT_EQ(result.Status, msOK) << LogFile(result);
    const std::string log = LogFile(result);
    // The logged URL keeps "page=2" but shows the token as "***", and it carries no user or
    // password.
    EXPECT_NE(log.find("|Downloading " + nginx_->Url("/index.html?token=***&page=2") + "\r\n"), std::string::npos)
        << log;
    // Both the full log file and the short log are searched for the password and the token.
    for (const std::string& text : {log, result.LastCheckLog})
    {
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        EXPECT_EQ(text.find("abc123"), std::string::npos) << text;
    }
}

TEST_F(HTTPCheck, SecureConnectionPostFromFileAndSavedContent)
{
    // The suite's nginx certificate passes here because no verification was asked for.
    const TWardlark& secure = Check(*HTTPMonitor(nginx_->TlsUrl("/index.html"), "UseSSL=TRUE"));
    EXPECT_EQ(secure.Status, msOK) << LogFile(secure);

    // A POST data file that does not exist is a configuration error naming its path. Nothing is
    // downloaded.
    const std::string missing = folder_.File("no-post.txt");
    const TWardlark& noFile =
        Check(*HTTPMonitor(nginx_->Url("/post"), "RequestType=POST\r\nPostDataMode=File\r\nPostDataFile=" + missing));
    EXPECT_EQ(noFile.Status, msConfigError);
    EXPECT_EQ(noFile.Reason, "POST data file not exists (" + missing + ")");
    EXPECT_EQ(LogFile(noFile).find("Downloading"), std::string::npos);

    // The file holds 11 bytes, as the "loaded" line expects. The saved content is the /post page's
    // answer, not the data sent.
    const std::string body = folder_.File("post.txt");
    test::WriteWholeFile(body, "field=value");
    const std::string saved = folder_.File("saved.html");
    const TWardlark& posted =
        Check(*HTTPMonitor(nginx_->Url("/post"), "RequestType=POST\r\nPostDataMode=File\r\nPostDataFile=" + body +
                                                     "\r\nSaveContent=TRUE\r\nContentFilename=" + saved));
    EXPECT_EQ(posted.Status, msOK) << LogFile(posted);
    const std::string log = LogFile(posted);
    EXPECT_NE(log.find("|Loading POST data from file (" + body + ")\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("|11 bytes successfully loaded.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("|Saving the content to " + saved + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(test::ReadWholeFile(saved), "posted\n");

    // Saving into a folder that does not exist is a warning; the page still counts.
    const TWardlark& unsaved = Check(
        *HTTPMonitor(nginx_->Url("/index.html"), "SaveContent=TRUE\r\nContentFilename=" + folder_.File("none/x.html")));
    // The save into a missing folder fails, but the status stays OK and the failure shows as a
    // "2|2|" line.
    EXPECT_EQ(unsaved.Status, msOK);
    EXPECT_TRUE(HasLine(unsaved, "2|2|")) << unsaved.LastCheckLog;
}

// Certificates were never verified and nothing could ask for it. The default stays as it was (a
// monitor of a self-signed server keeps working); the monitor's "VerifyCertificate" and the
// global "VerifyCertificates" turn the check on, the monitor's own value winning.
TEST_F(HTTPCheck, VerifiesTheCertificateWhenTheMonitorOrTheSettingsAsk)
{
    // The monitor's own value decides whenever it is given: FALSE beats a global TRUE, and TRUE
    // beats a global FALSE. The global value applies only when the monitor sets none.
    const struct
    {
        const char* own;    // the monitor's VerifyCertificate, "" for none
        const char* global; // the settings' VerifyCertificates, "" for none
        bool verified;
    } cases[] = {
        {"", "", false},    {"FALSE", "", false},     {"TRUE", "", true},
        {"", "TRUE", true}, {"FALSE", "TRUE", false}, {"TRUE", "FALSE", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("own ") + c.own + ", global " + c.global);
        // Clearing the settings on each pass keeps a global value from leaking into the next case.
        globals_.Clear();
        if (*c.global != '\0')
            globals_.WriteString("VerifyCertificates", c.global);
        std::string extra = "UseSSL=TRUE";
        if (*c.own != '\0')
            extra += std::string("\r\nVerifyCertificate=") + c.own;
        const TWardlark& result = Check(*HTTPMonitor(nginx_->TlsUrl("/index.html"), extra));
        if (c.verified)
        {
            // The suite's nginx certificate is self-signed, so every verified case fails with this
            // reason.
            EXPECT_EQ(result.Status, msFailure) << LogFile(result);
            // The reason names the certificate's problem, not just "handshake failed".
            EXPECT_EQ(result.Reason,
                      "Socket error 10004: TLS error: certificate verify failed (self-signed certificate)");
            EXPECT_TRUE(HasLine(result, "|Verifying the server's certificate.")) << result.LastCheckLog;
        }
        else
        {
            EXPECT_EQ(result.Status, msOK) << LogFile(result);
            EXPECT_FALSE(HasLine(result, "Verifying")) << result.LastCheckLog;
        }
    }
}

// A server whose certificate an authority in the system's store signed passes verification when
// the name matches the URL's host, and fails with the verifier's reason when it does not.
TEST_F(HTTPCheck, VerifiesChainAndHostNameAgainstTheSystemStore)
{
    // A test authority issues a certificate for "localhost", and a second nginx serves it on its
    // own TLS port.
    test::TTestAuthority authority;
    ASSERT_TRUE(authority.Made());
    std::string certificate;
    std::string key;
    ASSERT_TRUE(authority.Issue("localhost", certificate, key));
    TNginxServer server;
    server.SetCertificate(certificate, key);
    ASSERT_TRUE(server.Start()) << server.ErrorLog();
    const std::string port = std::to_string(server.TlsPort());

    // Both builders target the same host and port, one through the HTTP client and one through the
    // custom TCP check with TLS and verification on.
    const auto httpCheck = [&](const std::string& host)
    { return HTTPMonitor("https://" + host + ":" + port + "/index.html", "UseSSL=TRUE\r\nVerifyCertificate=TRUE"); };
    const auto tcpCheck = [&](const std::string& host)
    {
        TOptionsList options;
        options.WriteString(mo::kHost, host);
        options.WriteString(mo::kPort, port);
        options.WriteBool(mo::kUseSSL, true);
        options.WriteBool(mo::kVerifyCertificate, true);
        return Monitor(mtCustom, options.Text());
    };
    const std::string untrusted = "Socket error 10004: TLS error: certificate verify failed (unable to get local "
                                  "issuer certificate)";
    // The monitors are built here, before any store is set. So only the environment present during
    // Check decides whether the authority is trusted.
    const struct
    {
        const char* name;
        std::unique_ptr<TWardlark> monitor;
        bool trusted; // the test authority is in the store
        std::string reason;
    } cases[] = {
        {"HTTP, matching name", httpCheck("localhost"), true, ""},
        {"TCP, matching name", tcpCheck("localhost"), true, ""},
        {"HTTP, address instead of the name", httpCheck("127.0.0.1"), true,
         "Socket error 10004: TLS error: certificate verify failed (IP address mismatch)"},
        {"TCP, address instead of the name", tcpCheck("127.0.0.1"), true,
         "Socket error 10004: TLS error: certificate verify failed (IP address mismatch)"},
        {"HTTP, authority not trusted", httpCheck("localhost"), false, untrusted},
        {"TCP, authority not trusted", tcpCheck("localhost"), false, untrusted},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The store is set only for trusted cases, and it is removed when the scoped variable goes
        // out of scope at the end of each pass.
        std::optional<test::TScopedEnvironment> store;
        if (c.trusted)
            store.emplace("SSL_CERT_FILE", authority.CertificateFile());
        const TWardlark& result = Check(*c.monitor);
        if (c.reason.empty())
            EXPECT_EQ(result.Status, msOK) << LogFile(result);
        else
        {
            EXPECT_EQ(result.Status, msFailure) << LogFile(result);
            EXPECT_EQ(result.Reason, c.reason);
        }
    }

    // A certificate for another name fails on the host name.
    ASSERT_TRUE(authority.Issue("other.wardlark.test", certificate, key));
    // The authority stays trusted for this server, so only the name "other.wardlark.test" against
    // "localhost" can fail.
    TNginxServer other;
    other.SetCertificate(certificate, key);
    ASSERT_TRUE(other.Start()) << other.ErrorLog();
    const test::TScopedEnvironment store("SSL_CERT_FILE", authority.CertificateFile());
    const TWardlark& mismatch =
        Check(*HTTPMonitor("https://localhost:" + std::to_string(other.TlsPort()) + "/index.html",
                           "UseSSL=TRUE\r\nVerifyCertificate=TRUE"));
    EXPECT_EQ(mismatch.Status, msFailure) << LogFile(mismatch);
    EXPECT_EQ(mismatch.Reason, "Socket error 10004: TLS error: certificate verify failed (hostname mismatch)");
}

// A URL of spaces, and a final redirect URL of one space, both count as not specified.
TEST_F(HTTPCheck, ConfigurationMistakes)
{
    const struct
    {
        const char* url;
        const char* extra;
        const char* reason;
    } cases[] = {
        {"   ", "", "URL is not specified."},
        {"http://127.0.0.1/",
         "AllowRedirects=TRUE\r\nCheckFinalURL=TRUE\r\nFinalRedirectedURL= ", "Redirect URL is not specified."},
    };
    for (const auto& c : cases)
    {
        const TWardlark& result = Check(*HTTPMonitor(c.url, c.extra));
        EXPECT_EQ(result.Status, msConfigError);
        EXPECT_EQ(result.Reason, c.reason);
    }
}

TEST_F(HTTPCheck, ProxiesPlainAndTunnelled)
{
    if (!TTinyproxyServer::Installed())
        WARDLARK_SKIP_WITHOUT(TTinyproxyServer::MissingText());
    // The proxy demands basic authentication and allows CONNECT only to nginx's TLS port, which is
    // the port the tunnel test needs.
    TTinyproxyServer proxy;
    proxy.AllowConnectPort(nginx_->TlsPort());
    proxy.SetBasicAuth("watcher", "s3cret");
    ASSERT_TRUE(proxy.Start()) << proxy.Log();
    const std::string port = std::to_string(proxy.Port());

    TOptionsList custom;
    custom.WriteString(mo::kProxyMode, "Custom");
    custom.WriteString(mo::kProxyHost, "127.0.0.1");
    custom.WriteString(mo::kProxyPort, port);
    custom.WriteString(mo::kProxyUser, "watcher");
    custom.WritePassword(mo::kProxyPass, "s3cret");
    const TWardlark& plain = Check(*HTTPMonitor(nginx_->Url("/index.html"), custom.Text()));
    EXPECT_EQ(plain.Status, msOK) << LogFile(plain) << proxy.Log();
    // The short log lists the proxy settings with the password shown as eight asterisks.
    for (const std::string& line : std::vector<std::string>{"|Using HTTP proxy:", "|Host: 127.0.0.1", "|Port: " + port,
                                                            "|Username: watcher", "|Password: ********\r\n"})
        EXPECT_NE(plain.LastCheckLog.find(line), std::string::npos) << line << "\n" << plain.LastCheckLog;
    EXPECT_EQ(plain.LastCheckLog.find("s3cret"), std::string::npos) << "the password is masked";

    // An https URL through the same proxy must open a tunnel to the TLS port.
    const TWardlark& tunnel = Check(*HTTPMonitor(nginx_->TlsUrl("/index.html"), custom.Text() + "\r\nUseSSL=TRUE"));
    EXPECT_EQ(tunnel.Status, msOK) << LogFile(tunnel) << proxy.Log();

    // With the wrong password, only the "HTTP error 40" prefix of the reason is checked.
    custom.WritePassword(mo::kProxyPass, "wrong");
    const TWardlark& refused = Check(*HTTPMonitor(nginx_->Url("/index.html"), custom.Text()));
    // tinyproxy refuses wrong proxy credentials with 401.
    EXPECT_EQ(refused.Status, msFailure);
    EXPECT_EQ(refused.Reason.rfind("HTTP error 40", 0), 0u) << refused.Reason;

    // Without a custom proxy the worker's default proxy is used.
    TTinyproxyServer open;
    // This second proxy has no authentication. Check's extra arguments give the worker this
    // proxy's host and port, and the monitor, which names no proxy, goes through it.
    ASSERT_TRUE(open.Start()) << open.Log();
    const TWardlark& byDefault =
        Check(*HTTPMonitor(nginx_->Url("/index.html")), "127.0.0.1", std::to_string(open.Port()));
    EXPECT_EQ(byDefault.Status, msOK) << LogFile(byDefault);
    EXPECT_TRUE(HasLine(byDefault, "|Port: " + std::to_string(open.Port())));
}

// Servers that misbehave beyond the cases of the hostile server table
// (unitHostileServersTest.cpp): every check ends within its time-out plus a second with a
// reason that says what happened.
TEST(HTTPCheckHostile, EndsInTimeWithAReason)
{
    // This suite uses no fixture: each case builds its own scripted server, temporary folder,
    // headless loop and worker.
    const struct
    {
        const char* name;
        TScriptedServer::TScript script;
        const char* reason;
    } cases[] = {
        {"drips the body",
         [](TScriptedConnection& connection)
         {
             connection.ReadRequest();
             connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n");
             connection.SendSlowly(std::string(1000, 'x'), 100);
         },
         "Socket error 10001: Operation timed out"},
        {"no status line",
         [](TScriptedConnection& connection)
         {
             connection.ReadRequest();
             connection.Send("hello");
         },
         "HTTP error 0: Undefined HTTP error (0)"},
    };
    for (const auto& c : cases)
    {
        TScriptedServer server(c.script);
        test::TTempFolder folder;
        THeadlessLoop loop;
        TMonitorThread worker(loop, folder.Path());
        std::unique_ptr<TWardlark> done;
        // The finished monitor is copied with Assign into a new object. Its presence is what ends
        // the RunUntil below.
        worker.OnCheckDone = [&](TMonitorThread&, TWardlark& monitor)
        {
            done = std::make_unique<TWardlark>();
            done->Assign(monitor);
        };
        TOptionsList options;
        options.WriteString(mo::kURL, server.Url("/"));
        auto monitor = test::TWorkerTest::Monitor(mtHTTP, options.Text());
        // A one-second time-out; the ResponseTime bound below allows one more second.
        monitor->Timeout = 1000;
        ASSERT_EQ(worker.AssignMonitor(*monitor, "", "", "", ""), kAssignAccepted);
        // The loop runs for at most 10 seconds, so a hanging check fails the assertion instead of
        // blocking the test.
        ASSERT_TRUE(loop.RunUntil([&] { return done != nullptr; }, 10000)) << c.name;
        EXPECT_EQ(done->Reason, c.reason) << c.name;
        EXPECT_LE(done->ResponseTime, 2000) << c.name;
    }
}

} // namespace
