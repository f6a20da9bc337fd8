// Basic authentication and TLS of the embedded server, as clients see them.
#include "server/unitBasicAuth.h"
#include "net/unitTlsSession.h"
#include "server/unitHTTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/unitSystem.h"
#include "testCertificates.h"
#include "testFixtures.h"
#include "testWait.h"

namespace wardlark
{
namespace
{

using Clock = std::chrono::steady_clock;

// A request with an Authorization header of `user`:`password`, as the server parses it.
void Credentials(THTTPBackendInfo& info, const std::string& user, const std::string& password)
{
    info.Reset();
    info.RequestHeaders.push_back("Authorization: Basic xxx");
    info.UserName = user;
    info.Password = password;
}

TEST(BasicAuth, SameSecretComparesWholeValues)
{
    const struct
    {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"secret", "secret", true},   {"", "", true},        {"secret", "secreT", false},
        {"secret", "secret ", false}, {"secret", "", false}, {"s\xC3\xA9same", "s\xC3\xA9same", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameSecret(c.a, c.b), c.same) << c.a << " / " << c.b;
    // Bytes after a NUL count too.
    EXPECT_FALSE(SameSecret(std::string("ab\0c", 4), std::string("ab\0d", 4)));
}

TEST(BasicAuth, VerdictsDelaysAndLockOut)
{
    TBasicAuthGate gate("admin", "right", 1000);
    THTTPBackendInfo info;
    info.Reset();
    // A browser's first request carries no credentials: challenged at once, no record kept.
    EXPECT_EQ(gate.Judge(info, "192.0.2.1", 0).Outcome, TAuthOutcome::Challenge);
    EXPECT_EQ(gate.RememberedAddresses(), 0u);
    Credentials(info, "admin", "right");
    EXPECT_EQ(gate.Judge(info, "192.0.2.1", 0).Outcome, TAuthOutcome::Allowed);

    // Failures of one address queue up behind each other: 1 s, then 2 s after that, 4 s after
    // that; the steps double up to 16 s.
    Credentials(info, "admin", "wrong");
    const int expected[] = {1000, 3000, 7000, 15000, 31000 - 1000};
    uint64_t now = 10000;
    for (int i = 0; i < 4; ++i)
    {
        const TAuthVerdict verdict = gate.Judge(info, "192.0.2.1", now);
        EXPECT_EQ(verdict.Outcome, TAuthOutcome::Wrong) << i;
        EXPECT_EQ(verdict.DelayMs, expected[i]) << i;
    }
    // Another address is not held up by this one; a wrong user counts as a wrong password.
    Credentials(info, "root", "right");
    EXPECT_EQ(gate.Judge(info, "192.0.2.2", now).DelayMs, 1000);
    // The queue of the first address is now 15 s long; one more failure makes it 31 s.
    Credentials(info, "admin", "wrong");
    EXPECT_EQ(gate.Judge(info, "192.0.2.1", now + 1000).DelayMs, expected[4]);
    // Past the longest wait nothing is judged, not even the right password.
    Credentials(info, "admin", "right");
    const TAuthVerdict locked = gate.Judge(info, "192.0.2.1", now + 1000);
    EXPECT_EQ(locked.Outcome, TAuthOutcome::Locked);
    EXPECT_EQ(locked.DelayMs, 30000);
    // Once the queue has run down, the right password is let in and clears the record.
    EXPECT_EQ(gate.Judge(info, "192.0.2.1", now + 31000).Outcome, TAuthOutcome::Allowed);
    Credentials(info, "admin", "wrong");
    EXPECT_EQ(gate.Judge(info, "192.0.2.1", now + 31000).DelayMs, 1000);
    // Failures long ago are forgotten: the next one starts again at the first step.
    EXPECT_EQ(gate.Judge(info, "192.0.2.2", now + kAuthForgetMs + 5000).DelayMs, 1000);
}

TEST(BasicAuth, AnswersCarryTheChallengeOrTheWait)
{
    THTTPBackendInfo info;
    info.Reset();
    info.ResponseBody().Write("x", 1);
    TBasicAuthGate::FillRefusal({TAuthOutcome::Challenge, 0}, info);
    EXPECT_EQ(info.StatusCode, 401);
    ASSERT_EQ(info.ResponseHeaders.size(), 1u);
    EXPECT_EQ(info.ResponseHeaders[0], "WWW-Authenticate: Basic realm=\"Wardlark\", charset=\"UTF-8\"");
    EXPECT_EQ(info.ResponseBody().Size(), 0);
    EXPECT_TRUE(info.KeepAlive);

    info.Reset();
    TBasicAuthGate::FillRefusal({TAuthOutcome::Wrong, 1000}, info);
    EXPECT_EQ(info.StatusCode, 401);
    EXPECT_FALSE(info.KeepAlive);

    info.Reset();
    TBasicAuthGate::FillRefusal({TAuthOutcome::Locked, 12001}, info);
    EXPECT_EQ(info.StatusCode, 429);
    ASSERT_EQ(info.ResponseHeaders.size(), 1u);
    EXPECT_EQ(info.ResponseHeaders[0], "Retry-After: 13");
    EXPECT_FALSE(info.KeepAlive);
}

// Guessers from many addresses cannot make the gate's memory grow without bound.
TEST(BasicAuth, RemembersABoundedNumberOfAddresses)
{
    TBasicAuthGate gate("admin", "right");
    THTTPBackendInfo info;
    Credentials(info, "admin", "wrong");
    for (std::size_t i = 0; i < kAuthMaxAddresses + 200; ++i)
        gate.Judge(info, "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), i);
    EXPECT_EQ(gate.RememberedAddresses(), kAuthMaxAddresses);
    // The newest address is among those kept: its next failure waits behind the first.
    EXPECT_EQ(gate.Judge(info,
                         "10.0." + std::to_string((kAuthMaxAddresses + 199) / 256) + "." +
                             std::to_string((kAuthMaxAddresses + 199) % 256),
                         kAuthMaxAddresses + 200)
                  .DelayMs,
              2999);
}

// ---- The gate in front of a real server

// Runs curl with `arguments` (shell words); standard output and error together.
std::string RunCurl(const std::string& arguments, int* exitCode = nullptr)
{
    const std::string command = "curl -sS --max-time 30 " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, got);
    const int status = pclose(pipe);
    if (exitCode != nullptr)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

bool CurlInstalled()
{
    return std::system("curl --version >/dev/null 2>&1") == 0;
}

// A loopback connection that sends what it is given and tells whether the server closed it.
class TClient
{
public:
    explicit TClient(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        {
            close(fd_);
            fd_ = -1;
        }
    }
    ~TClient()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Send(const std::string& data)
    {
        return send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == ssize_t(data.size());
    }
    // True when the server closes the connection within the test's wait; what came is kept.
    bool WaitClosed()
    {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(test::kWaitMs);
        while (Clock::now() < end)
        {
            pollfd entry{fd_, POLLIN, 0};
            if (poll(&entry, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
            if (got <= 0)
                return true;
            received_.append(buffer, static_cast<std::size_t>(got));
        }
        return false;
    }
    const std::string& Received() const { return received_; }

private:
    int fd_ = -1;
    std::string received_;
};

class ProtectedServer : public ::testing::Test
{
protected:
    void Start(int baseDelayMs, const std::function<void(THTTPServer&)>& configure = {})
    {
        server_ = std::make_unique<THTTPServer>(0);
        server_->SetBindAddress("127.0.0.1");
        server_->SetAuthentication(std::make_shared<TBasicAuthGate>("admin", "s3cret:with colon", baseDelayMs));
        server_->OnLog = [this](const std::string& message, int)
        {
            std::lock_guard guard(lock_);
            logs_ += message + "\n";
        };
        server_->SetHandler(
            [this](THTTPBackendInfo& info)
            {
                ++handled_;
                info.StatusCode = 200;
                info.ResponseContentType = "text/plain";
                info.ResponseBody().Write("content", 7);
            });
        if (configure)
            configure(*server_);
        server_->Start();
        ASSERT_TRUE(server_->Listening());
        port_ = server_->ListeningPort();
    }
    std::string Logs()
    {
        std::lock_guard guard(lock_);
        return logs_;
    }
    std::string Url(const std::string& scheme = "http") const
    {
        return "'" + scheme + "://127.0.0.1:" + std::to_string(port_) + "/page'";
    }

    std::mutex lock_;
    std::string logs_;
    std::atomic<int> handled_{0};
    int port_ = 0;
    std::unique_ptr<THTTPServer> server_;
};

TEST_F(ProtectedServer, OnlyTheRightCredentialsReachTheHandler)
{
    if (!CurlInstalled())
        WARDLARK_SKIP_WITHOUT("curl is not installed");
    Start(300);
    const struct
    {
        std::string credentials;
        const char* status;
    } cases[] = {
        {"", "HTTP/1.1 401 Unauthorized"},
        {"-u 'admin:s3cret:with colon'", "HTTP/1.1 200 OK"},
        {"-u 'admin:s3cret'", "HTTP/1.1 401 Unauthorized"},
        {"-u 'Admin:s3cret:with colon'", "HTTP/1.1 401 Unauthorized"},
        {"-H 'Authorization: Bearer s3cret'", "HTTP/1.1 401 Unauthorized"},
    };
    for (const auto& c : cases)
    {
        const std::string output = RunCurl("-i " + c.credentials + " " + Url());
        EXPECT_EQ(output.rfind(c.status, 0), 0u) << c.credentials << "\n" << output;
        if (std::string(c.status).find("401") != std::string::npos)
        {
            EXPECT_NE(output.find("WWW-Authenticate: Basic realm=\"Wardlark\""), std::string::npos) << output;
            EXPECT_EQ(output.find("content"), std::string::npos);
        }
    }
    EXPECT_EQ(handled_.load(), 1);
    // Each wrong guess is logged with its address and user, never with the password.
    const std::string logs = Logs();
    EXPECT_NE(logs.find("Wrong user name or password from 127.0.0.1 (user \"admin\")"), std::string::npos) << logs;
    EXPECT_NE(logs.find("(user \"Admin\")"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("s3cret"), std::string::npos) << logs;
}

// A wrong password is answered only after the delay, and a second guess from the same address
// waits behind the first even on a connection of its own.
TEST_F(ProtectedServer, WrongPasswordsAreAnsweredLate)
{
    if (!CurlInstalled())
        WARDLARK_SKIP_WITHOUT("curl is not installed");
    Start(400);
    const Clock::time_point start = Clock::now();
    std::string first;
    std::thread guess([&] { first = RunCurl("-i -u admin:guess1 " + Url()); });
    ASSERT_TRUE(test::WaitUntil([&] { return Logs().find("Wrong") != std::string::npos; }));
    const std::string second = RunCurl("-i -u admin:guess2 " + Url());
    const auto secondMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    guess.join();
    EXPECT_EQ(first.rfind("HTTP/1.1 401", 0), 0u) << first;
    EXPECT_EQ(second.rfind("HTTP/1.1 401", 0), 0u) << second;
    EXPECT_NE(second.find("Connection: Close"), std::string::npos) << second;
    // 400 ms for the first failure, then 800 ms after it for the second.
    EXPECT_GE(secondMs, 1200);
}

// Connections waiting for their delayed answers hold no thread that anyone else needs: with
// the pool full of them, a client with the right password is still served, in place of one.
TEST_F(ProtectedServer, DelayedAnswersGiveWayToOtherClients)
{
    if (!CurlInstalled())
        WARDLARK_SKIP_WITHOUT("curl is not installed");
    Start(60000,
          [](THTTPServer& server)
          {
              server.SetConnectionLimit(2);
              server.SetConnectionsPerClient(10);
          });
    std::vector<std::unique_ptr<TClient>> guessers;
    for (int i = 0; i < 2; ++i)
    {
        guessers.push_back(std::make_unique<TClient>(port_));
        // "admin:guess" in Base64.
        ASSERT_TRUE(guessers.back()->Send("GET / HTTP/1.1\r\nAuthorization: Basic YWRtaW46Z3Vlc3M=\r\n\r\n"));
    }
    ASSERT_TRUE(test::WaitUntil(
        [&]
        {
            const std::string logs = Logs();
            const std::size_t first = logs.find("Wrong");
            return first != std::string::npos && logs.find("Wrong", first + 1) != std::string::npos;
        }));
    ASSERT_EQ(server_->ThreadCount(), 2);
    const std::string output = RunCurl("-i -u 'admin:s3cret:with colon' " + Url());
    EXPECT_EQ(output.rfind("HTTP/1.1 200 OK", 0), 0u) << output;
    // The guesser that made room lost its connection without an answer.
    EXPECT_TRUE(guessers[0]->WaitClosed() || guessers[1]->WaitClosed());
    EXPECT_EQ(guessers[0]->Received() + guessers[1]->Received(), "");
}

// ---- TLS

class TlsServer : public ProtectedServer
{
protected:
    void SetUp() override
    {
        if (!CurlInstalled() || !test::OpensslInstalled())
            WARDLARK_SKIP_WITHOUT("curl or openssl is not installed");
        ASSERT_TRUE(test::MakeTestCertificates(folder_.Path()));
        auto context = std::make_shared<TTlsServerContext>();
        std::string error;
        ASSERT_TRUE(context->Load(folder_.File("server.pem"), folder_.File("server.key"), "", error)) << error;
        Start(300,
              [context](THTTPServer& server)
              {
                  server.SetTls(context);
                  server.SetReceiveTimeout(500);
              });
    }
    test::TTempFolder folder_;
};

TEST_F(TlsServer, CurlTrustsTheCertificateOfItsAuthority)
{
    const std::string ok =
        RunCurl("-i --cacert '" + folder_.File("ca.pem") + "' -u 'admin:s3cret:with colon' " + Url("https"));
    EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK", 0), 0u) << ok;
    EXPECT_NE(ok.find("\r\n\r\ncontent"), std::string::npos) << ok;
    const std::string challenged = RunCurl("-i --cacert '" + folder_.File("ca.pem") + "' " + Url("https"));
    EXPECT_EQ(challenged.rfind("HTTP/1.1 401", 0), 0u) << challenged;
    // The caps of plain requests hold over TLS: a header line past the line cap gets 400.
    const std::string oversized = RunCurl("-i --cacert '" + folder_.File("ca.pem") +
                                          "' -H 'X-Big: " + std::string(kHTTPMaxLineLength, 'x') + "' " + Url("https"));
    EXPECT_EQ(oversized.rfind("HTTP/1.1 400", 0), 0u) << oversized.substr(0, 200);
    // Without the authority the certificate is not trusted.
    int exitCode = 0;
    RunCurl("-i " + Url("https"), &exitCode);
    EXPECT_EQ(exitCode, 60);
    // Plain HTTP on the TLS port gets no page.
    const std::string plain = RunCurl("-i -u 'admin:s3cret:with colon' " + Url("http"), &exitCode);
    EXPECT_NE(exitCode, 0);
    EXPECT_EQ(plain.find("content"), std::string::npos) << plain;
    EXPECT_EQ(handled_.load(), 1);
}

// A client that begins a handshake and stalls is dropped after the receive time-out, and so is
// one that sends no TLS at all; the threads are free again afterwards.
TEST_F(TlsServer, StalledHandshakesDoNotHoldThreads)
{
    TClient stalled(port_);
    // The first bytes of a ClientHello record, and then nothing.
    ASSERT_TRUE(stalled.Send(std::string("\x16\x03\x01\x02\x00\x01", 6)));
    TClient garbage(port_);
    ASSERT_TRUE(garbage.Send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(stalled.WaitClosed());
    EXPECT_TRUE(garbage.WaitClosed());
    ASSERT_TRUE(test::WaitUntil(
        [&] { return Logs().find("TLS handshake with 127.0.0.1: TLS: handshake timed out") != std::string::npos; }))
        << Logs();
    EXPECT_NE(Logs().find("TLS handshake with 127.0.0.1: TLS: "), std::string::npos);
    const std::string ok =
        RunCurl("-i --cacert '" + folder_.File("ca.pem") + "' -u 'admin:s3cret:with colon' " + Url("https"));
    EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK", 0), 0u) << ok;
}

TEST(TlsServerContext, RefusesFilesThatCannotServe)
{
    if (!test::OpensslInstalled())
        WARDLARK_SKIP_WITHOUT("openssl is not installed");
    test::TTempFolder folder;
    ASSERT_TRUE(test::MakeTestCertificates(folder.Path()));
    const struct
    {
        std::string certificate;
        std::string key;
        const char* reason;
    } cases[] = {
        {folder.File("missing.pem"), folder.File("server.key"), "cannot use the certificate file"},
        {folder.File("server.pem"), folder.File("missing.key"), "cannot use the key file"},
        {folder.File("server.pem"), folder.File("other.key"), "does not belong to the certificate"},
        {folder.File("server.key"), folder.File("server.key"), "cannot use the certificate file"},
    };
    for (const auto& c : cases)
    {
        TTlsServerContext context;
        std::string error;
        EXPECT_FALSE(context.Load(c.certificate, c.key, "", error)) << c.certificate;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_FALSE(context.Loaded());
    }
}

} // namespace
} // namespace wardlark
