#include "server/unitHTTPServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/unitErrors.h"
#include "support/unitMainThread.h"
#include "support/unitSystem.h"
#include "testFixtures.h"
#include "testWait.h"

namespace wardlark
{
namespace
{

using Clock = std::chrono::steady_clock;

// ---- Clients

// A plain loopback client that sends bytes as given and reads what comes back, every wait
// limited so that a server that never answers fails the test instead of hanging it.
class TRawClient
{
public:
    // Connects from `source` (a loopback address) when given.
    explicit TRawClient(int port, const char* source = nullptr)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && source != nullptr)
        {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, source, &local.sin_addr);
            if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
            {
                close(fd_);
                fd_ = -1;
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        {
            close(fd_);
            fd_ = -1;
        }
    }
    ~TRawClient() { Close(); }
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    void Close()
    {
        if (fd_ >= 0)
        {
            close(fd_);
            fd_ = -1;
        }
    }

    bool Send(std::string_view data)
    {
        while (!data.empty())
        {
            const ssize_t sent = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (sent <= 0)
            {
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // One response: its head and as many body bytes as its Content-Length says; "" when the
    // connection closed or `timeoutMs` passed first.
    std::string ReadResponse(int timeoutMs = 10000)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::size_t headEnd = std::string::npos;
        while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos)
        {
            if (!Fill(deadline))
            {
                return {};
            }
        }
        std::size_t length = 0;
        const std::size_t field = pending_.find("Content-Length: ");
        if (field != std::string::npos && field < headEnd)
        {
            length = std::stoul(pending_.substr(field + 16));
        }
        while (pending_.size() < headEnd + 4 + length)
        {
            if (!Fill(deadline))
            {
                return {};
            }
        }
        std::string response = pending_.substr(0, headEnd + 4 + length);
        pending_.erase(0, response.size());
        return response;
    }

    // True when the server closes the connection within `timeoutMs`; what arrived meanwhile is
    // left in Received().
    bool WaitClosed(int timeoutMs = 10000)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Fill(deadline))
        {
        }
        return closed_;
    }
    const std::string& Received() const { return pending_; }

private:
    bool Fill(Clock::time_point deadline)
    {
        if (fd_ < 0 || closed_)
        {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd_, POLLIN, 0};
        if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0)
        {
            return false;
        }
        char buffer[65536];
        const ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
        if (got <= 0)
        {
            closed_ = true;
            return false;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int fd_ = -1;
    std::string pending_;
    bool closed_ = false;
};

bool CurlInstalled()
{
    return std::system("curl --version >/dev/null 2>&1") == 0;
}

// Runs curl with `arguments` (shell words); its standard output and error together.
std::string RunCurl(const std::string& arguments, int* exitCode = nullptr)
{
    const std::string command = "curl -sS --max-time 20 " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe == nullptr)
    {
        return output;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    {
        output.append(buffer, got);
    }
    const int status = pclose(pipe);
    if (exitCode != nullptr)
    {
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return output;
}

int CountEntries(const char* folder)
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
    {
        ++count;
    }
    return count;
}

// The resident memory of this process, in KiB, from /proc/self/status.
long ResidentKiB()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
    {
        return -1;
    }
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof(line), status) != nullptr)
    {
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
        {
            break;
        }
    }
    std::fclose(status);
    return kib;
}

// ---- Fixture

// What the default handler saw of the last request.
struct TSeen
{
    int calls = 0;
    std::string method;
    std::string url;
    std::string userName;
    std::string password;
    std::string remoteAddress;
    std::string contentType;
    std::string body;
    std::string query;
};

class ServerTest : public ::testing::Test
{
protected:
    // Starts a server on a free loopback port; `configure` changes settings before Start.
    void StartServer(const std::function<void(THTTPServer&)>& configure = {}, bool withHandler = true)
    {
        server_ = std::make_unique<THTTPServer>(0);
        server_->SetBindAddress("127.0.0.1");
        server_->OnLog = [this](const std::string& message, int level)
        {
            std::lock_guard guard(lock_);
            logs_.push_back(std::to_string(level) + " " + message);
        };
        if (withHandler)
        {
            server_->SetHandler([this](THTTPBackendInfo& info) { Handle(info); });
        }
        if (configure)
        {
            configure(*server_);
        }
        server_->Start();
        ASSERT_TRUE(server_->Listening());
        port_ = server_->ListeningPort();
    }

    std::string Url(const std::string& path) const { return "'http://127.0.0.1:" + std::to_string(port_) + path + "'"; }

    TSeen Seen()
    {
        std::lock_guard guard(lock_);
        return seen_;
    }
    bool Logged(const std::string& text)
    {
        std::lock_guard guard(lock_);
        for (const std::string& line : logs_)
        {
            if (line.find(text) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }

    // Answers 200 text/plain "seen " + URL; "/slow" first sleeps 50 ms, "/throw" throws,
    // "/404-throw" sets 404 and throws, "/empty" sends 200 with no body.
    void Handle(THTTPBackendInfo& info)
    {
        {
            std::lock_guard guard(lock_);
            ++seen_.calls;
            seen_.method = info.Method;
            seen_.url = info.URL;
            seen_.userName = info.UserName;
            seen_.password = info.Password;
            seen_.remoteAddress = info.RemoteAddress;
            seen_.contentType = info.RequestContentType;
            seen_.body = info.RequestBody().AsString();
            seen_.query = info.Query.Text();
        }
        if (info.URL == "/slow")
        {
            SleepMs(50);
        }
        if (info.URL == "/throw")
        {
            throw EWardlarkError("handler failed");
        }
        if (info.URL == "/404-throw")
        {
            info.StatusCode = 404;
            throw EWardlarkError("handler failed");
        }
        info.StatusCode = 200;
        if (info.URL == "/empty")
        {
            return;
        }
        info.ResponseContentType = "text/plain";
        info.ResponseHeaders.push_back("X-Test: 1");
        const std::string body = "seen " + info.URL;
        info.ResponseBody().Write(body.data(), static_cast<int32_t>(body.size()));
    }

    std::mutex lock_;
    TSeen seen_;
    std::vector<std::string> logs_;
    int port_ = 0;
    // Last, so that it stops (and its handler calls end) before what the handler writes goes.
    std::unique_ptr<THTTPServer> server_;
};

// ---- Responses as clients see them

TEST_F(ServerTest, CurlSeesTheExactHead)
{
    if (!CurlInstalled())
        WARDLARK_SKIP_WITHOUT("curl is not installed");
    StartServer();
    const std::string output = RunCurl("-i " + Url("/a.css"));
    const std::regex expected("HTTP/1\\.1 200 OK\r\nX-Test: 1\r\nBackend-Time: \\d+\r\nContent-Length: 11\r\n"
                              "Content-Type: text/plain\r\nDate: \\w{3}, \\d{1,2} \\w{3} \\d{4} \\d\\d:\\d\\d:\\d\\d "
                              "[+-]\\d{4}\r\nConnection: Keep-Alive\r\n\r\nseen /a\\.css");
    EXPECT_TRUE(std::regex_match(output, expected)) << output;
}

TEST_F(ServerTest, CurlReusesTheConnectionForTwoURLs)
{
    if (!CurlInstalled())
        WARDLARK_SKIP_WITHOUT("curl is not installed");
    StartServer();
    const std::string output = RunCurl("-v -o /dev/null -o /dev/null " + Url("/one") + " " + Url("/two"));
    EXPECT_NE(output.find("Re-using existing connection"), std::string::npos) << output;
    EXPECT_EQ(Seen().calls, 2);
    EXPECT_EQ(Seen().url, "/two");
    // The thread counts a command once its answer is sent, which may be after curl has read it.
    std::vector<std::string> texts;
    EXPECT_TRUE(test::WaitUntil(
        [&]
        {
            texts = server_->StatusTexts();
            return texts.size() == 1 && texts[0].find("Commands Processed: 2") != std::string::npos;
        }))
        << (texts.empty() ? std::string("no thread") : texts[0]);
}

TEST_F(ServerTest, HandlerOutcomes)
{
    StartServer();
    struct TCase
    {
        const char* url;
        const char* statusLine;
        bool hasType;
    };
    for (const TCase& c :
         {TCase{"/throw", "HTTP/1.1 500 Internal Server Error\r\n", false},
          TCase{"/404-throw", "HTTP/1.1 404 Not Found\r\n", false}, TCase{"/empty", "HTTP/1.1 200 OK\r\n", false}})
    {
        TRawClient client(port_);
        ASSERT_TRUE(client.Send(std::string("GET ") + c.url + " HTTP/1.1\r\n\r\n"));
        const std::string response = client.ReadResponse();
        EXPECT_EQ(response.rfind(c.statusLine, 0), 0u) << c.url << ": " << response;
        EXPECT_NE(response.find("\r\nContent-Length: 0\r\n"), std::string::npos) << response;
        EXPECT_EQ(response.find("Content-Type"), std::string::npos) << response;
    }
}

// Whether the connection stays open after the response follows the request's version and its
// Connection header.
TEST_F(ServerTest, ConnectionKeptOrClosedAsAsked)
{
    StartServer();
    struct TCase
    {
        const char* request;
        bool keep;
    };
    for (const TCase& c :
         {TCase{"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false}, TCase{"GET / HTTP/1.0\r\n\r\n", false},
          TCase{"GET / HTTP/1.1\r\n\r\n", true}, TCase{"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true}})
    {
        TRawClient client(port_);
        ASSERT_TRUE(client.Send(c.request));
        const std::string response = client.ReadResponse();
        ASSERT_FALSE(response.empty()) << c.request;
        EXPECT_NE(response.find(c.keep ? "\r\nConnection: Keep-Alive\r\n" : "\r\nConnection: Close\r\n"),
                  std::string::npos)
            << response;
        if (c.keep)
        {
            ASSERT_TRUE(client.Send("GET /again HTTP/1.1\r\n\r\n"));
            EXPECT_NE(client.ReadResponse().find("seen /again"), std::string::npos) << c.request;
        }
        else
        {
            EXPECT_TRUE(client.WaitClosed()) << c.request;
        }
    }
}

TEST_F(ServerTest, OtherMethodsEndTheConnectionWithoutAnswer)
{
    StartServer();
    for (const char* method : {"PUT", "DELETE", "HEAD", "OPTIONS", "PATCH"})
    {
        TRawClient client(port_);
        ASSERT_TRUE(client.Send(std::string(method) + " / HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_TRUE(client.WaitClosed()) << method;
        EXPECT_EQ(client.Received(), "") << method;
    }
    EXPECT_EQ(Seen().calls, 0);
    EXPECT_TRUE(Logged("2 Invalid method PUT / HTTP/1.1"));
    if (CurlInstalled())
    {
        int exitCode = 0;
        RunCurl("-X PUT " + Url("/"), &exitCode);
        EXPECT_EQ(exitCode, 52); // "Empty reply from server"
    }
}

// A flood of bad requests cannot flood the log: refusals pass at a bounded rate, each cut and
// with its control characters escaped (a bare CR could otherwise start a forged line), and the
// ones held back are all accounted for by "N more refused" lines.
TEST_F(ServerTest, RefusalsAreLoggedAtABoundedRateAndEscaped)
{
    StartServer();
    constexpr int kRequests = 300;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kRequests; ++i)
    {
        TRawClient client(port_);
        const std::string target = i % 2 == 0 ? "/x\rforged\x7F" : "/" + std::string(8000, 'a');
        ASSERT_TRUE(client.Send("PUT " + target + " HTTP/1.1\r\n\r\n"));
        EXPECT_TRUE(client.WaitClosed());
    }
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    server_.reset();
    int shown = 0;
    int summarised = 0;
    bool sawEscaped = false;
    std::lock_guard guard(lock_);
    for (const std::string& line : logs_)
    {
        EXPECT_EQ(line.find_first_of("\r\n\x7F"), std::string::npos) << line;
        EXPECT_LE(line.size(), kRefusalLogTextBytes + 40) << line;
        const std::regex summary("2 (\\d+) more refused");
        std::smatch match;
        if (std::regex_match(line, match, summary))
        {
            summarised += std::stoi(match[1]);
        }
        else
        {
            EXPECT_EQ(line.rfind("2 Invalid method PUT /", 0), 0u) << line;
            sawEscaped = sawEscaped || line == "2 Invalid method PUT /x\\x0Dforged\\x7F HTTP/1.1";
            ++shown;
        }
    }
    EXPECT_LE(shown, kRefusalLogBurst + 1 + elapsedMs / kRefusalLogIntervalMs);
    EXPECT_EQ(shown + summarised, kRequests);
    EXPECT_TRUE(sawEscaped);
}

TEST_F(ServerTest, PostBodiesReachTheHandler)
{
    StartServer([](THTTPServer& server) { server.SetMaxRequestBody(1048576); });
    {
        TRawClient client(port_);
        ASSERT_TRUE(client.Send("POST /zero HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
        EXPECT_NE(client.ReadResponse().find("seen /zero"), std::string::npos);
        EXPECT_EQ(Seen().method, "POST");
        EXPECT_EQ(Seen().body, "");
    }
    if (!CurlInstalled())
        WARDLARK_SKIP_WITHOUT("curl is not installed");
    test::TTempFolder folder;
    std::string body;
    for (int i = 0; i < 100000; ++i)
    {
        body.push_back(static_cast<char>(i * 7 % 256));
    }
    test::WriteWholeFile(folder.File("body.bin"), body);
    const std::string output =
        RunCurl("-H 'Content-Type: application/x-test' --data-binary @" + folder.File("body.bin") + " " + Url("/up"));
    EXPECT_EQ(output, "seen /up");
    EXPECT_EQ(Seen().contentType, "application/x-test");
    EXPECT_TRUE(Seen().body == body);
}

TEST_F(ServerTest, QueryAndCredentials)
{
    if (!CurlInstalled())
        WARDLARK_SKIP_WITHOUT("curl is not installed");
    StartServer();
    RunCurl("-u joe:secret " + Url("/x.htm?a=1&b=x+y&c=%41"));
    const TSeen seen = Seen();
    EXPECT_EQ(seen.url, "/x.htm?a=1&b=x+y&c=%41");
    EXPECT_EQ(seen.query, "a=1\r\nb=x y\r\nc=A");
    EXPECT_EQ(seen.userName, "joe");
    EXPECT_EQ(seen.password, "secret");
    EXPECT_EQ(seen.remoteAddress, "127.0.0.1");
}

// ---- Bad, slow and idle clients

TEST_F(ServerTest, OversizedInputIsAnsweredAndClosed)
{
    StartServer();
    struct TCase
    {
        const char* name;
        std::string request;
        const char* statusLine;
    };
    std::string manyHeaders = "GET / HTTP/1.1\r\n";
    for (int i = 0; i <= kHTTPMaxHeaderLines; ++i)
    {
        manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
    }
    std::string largeHead = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 9; ++i)
    {
        largeHead += "X-" + std::to_string(i) + ": " + std::string(8000, 'v') + "\r\n";
    }
    const std::vector<TCase> cases = {
        {"LineNeverEnds", "GET /" + std::string(20000, 'a'), "HTTP/1.1 400 Bad Request\r\n"},
        {"HeaderLineNeverEnds", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'v'), "HTTP/1.1 400 Bad Request\r\n"},
        {"TooManyHeaders", manyHeaders + "\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"HeadOverCap", largeHead + "\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"BodyOverCap", "POST / HTTP/1.1\r\nContent-Length: 5000000\r\n\r\n" + std::string(1000, 'b'),
         "HTTP/1.1 413 Content Too Large\r\n"},
    };
    for (const TCase& c : cases)
    {
        TRawClient client(port_);
        ASSERT_TRUE(client.Send(c.request)) << c.name;
        EXPECT_TRUE(client.WaitClosed()) << c.name;
        EXPECT_EQ(client.Received().rfind(c.statusLine, 0), 0u) << c.name << ": " << client.Received();
        EXPECT_NE(client.Received().find("\r\nConnection: Close\r\n"), std::string::npos) << c.name;
    }
    EXPECT_EQ(Seen().calls, 0);
}

// Announced bodies cost no memory before their bytes arrive: 100 connections announcing 4 MiB
// each are answered 413 and leave the resident memory where it was, instead of reserving
// 400 MiB. The connection threads exist before the baseline is taken, so that only the
// requests are measured.
TEST_F(ServerTest, AnnouncedBodiesReserveNoMemory)
{
    constexpr int kClients = 100;
    StartServer([](THTTPServer& server) { server.SetConnectionsPerClient(kClients); });
    std::vector<std::unique_ptr<TRawClient>> clients;
    for (int i = 0; i < kClients; ++i)
    {
        clients.push_back(std::make_unique<TRawClient>(port_));
        ASSERT_TRUE(clients.back()->Send("GET /warm HTTP/1.1\r\n\r\n"));
    }
    for (const auto& client : clients)
    {
        ASSERT_NE(client->ReadResponse().find("seen /warm"), std::string::npos);
    }
    const long baseline = ResidentKiB();
    ASSERT_GT(baseline, 0);
    for (const auto& client : clients)
    {
        ASSERT_TRUE(client->Send("POST /big HTTP/1.1\r\nContent-Length: 4194304\r\n\r\nx"));
    }
    // Until every client has its answer, or the memory has grown past the bound.
    constexpr long kBoundKiB = 8192;
    long grown = 0;
    int answered = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    for (const auto& client : clients)
    {
        bool closed = false;
        while (!closed && grown <= kBoundKiB && Clock::now() < deadline)
        {
            closed = client->WaitClosed(20);
            grown = std::max(grown, ResidentKiB() - baseline);
        }
        if (!closed)
        {
            break;
        }
        ++answered;
        EXPECT_EQ(client->Received().rfind("HTTP/1.1 413 Content Too Large\r\n", 0), 0u) << client->Received();
    }
    EXPECT_EQ(answered, kClients);
    EXPECT_LE(grown, kBoundKiB) << "KiB more resident memory";
    EXPECT_EQ(Seen().calls, kClients);
}

// A chunked body is refused whole: what it holds is never taken for a request of its own.
TEST_F(ServerTest, TransferEncodingIsNotImplemented)
{
    StartServer();
    TRawClient client(port_);
    ASSERT_TRUE(client.Send("POST /outer HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "19\r\nGET /smuggled HTTP/1.1\r\n\r\n\r\n0\r\n\r\n"));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(client.Received().rfind("HTTP/1.1 501 Not Implemented\r\n", 0), 0u) << client.Received();
    EXPECT_NE(client.Received().find("\r\nConnection: Close\r\n"), std::string::npos);
    EXPECT_EQ(client.Received().find("smuggled"), std::string::npos);
    EXPECT_EQ(Seen().calls, 0);
}

// A client that stops sending in the middle of a request, or never sends one, loses its
// connection after the receive or keep-alive time-out without an answer.
TEST_F(ServerTest, StalledAndSilentClientsAreDropped)
{
    StartServer(
        [](THTTPServer& server)
        {
            server.SetReceiveTimeout(300);
            server.SetKeepAliveTimeout(300);
        });
    TRawClient halfHead(port_);
    TRawClient halfBody(port_);
    TRawClient silent(port_);
    TRawClient afterResponse(port_);
    ASSERT_TRUE(halfHead.Send("GET / HTTP/1.1\r\nHos"));
    ASSERT_TRUE(halfBody.Send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
    ASSERT_TRUE(afterResponse.Send("GET /first HTTP/1.1\r\n\r\n"));
    EXPECT_NE(afterResponse.ReadResponse().find("seen /first"), std::string::npos);
    for (TRawClient* client : {&halfHead, &halfBody, &silent, &afterResponse})
    {
        EXPECT_TRUE(client->WaitClosed());
        EXPECT_EQ(client->Received(), "");
    }
    EXPECT_EQ(Seen().calls, 1);
    EXPECT_TRUE(Logged("Receive Headers: Operation timed out"));
    EXPECT_TRUE(Logged("Receive Post Data: Operation timed out"));
}

// Clients that trickle a request a byte at a time, every byte well within the receive time-out,
// still lose their connection once the request as a whole has taken longer than that; with all
// connection threads held by them, a normal client is served again once they are dropped.
TEST_F(ServerTest, TricklingClientsCannotHoldTheThreads)
{
    constexpr int kLimit = 4;
    StartServer(
        [](THTTPServer& server)
        {
            server.SetConnectionLimit(kLimit);
            server.SetReceiveTimeout(500);
            server.SetKeepAliveTimeout(500);
        });
    std::vector<std::unique_ptr<TRawClient>> slow;
    for (int i = 0; i < kLimit; ++i)
    {
        slow.push_back(std::make_unique<TRawClient>(port_));
        ASSERT_TRUE(slow.back()->Send("GET /"));
    }
    ASSERT_TRUE(test::WaitUntil([this] { return server_->ThreadCount() == kLimit; }));
    // A byte from every client each 100 ms, for twenty times the receive time-out at most (room
    // for a loaded machine; without the limit the clients would trickle on until then).
    std::vector<bool> dropped(kLimit, false);
    int droppedCount = 0;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(test::kWaitMs);
    while (droppedCount < kLimit && Clock::now() < end)
    {
        for (std::size_t i = 0; i < dropped.size(); ++i)
        {
            if (dropped[i])
            {
                continue;
            }
            if (slow[i]->WaitClosed(20))
            {
                dropped[i] = true;
                ++droppedCount;
                EXPECT_EQ(slow[i]->Received(), "");
                continue;
            }
            slow[i]->Send("a");
        }
        SleepMs(100);
    }
    EXPECT_EQ(droppedCount, kLimit) << "trickling clients kept their connections";
    EXPECT_TRUE(Logged("Receive Headers: "));
    EXPECT_EQ(Seen().calls, 0);
    TRawClient normal(port_);
    ASSERT_TRUE(normal.Send("GET /after HTTP/1.1\r\n\r\n"));
    EXPECT_NE(normal.ReadResponse().find("seen /after"), std::string::npos);
}

// 100 connections busy with requests they never finish hold every connection thread; the next
// connection is closed at once, and once the receive time-out has dropped them a normal request
// is served again.
TEST_F(ServerTest, BusyConnectionsPastTheLimitAreRefused)
{
    // Long enough for all connections to be handed over before the first ones time out, also in
    // the slow sanitizer builds (a thread is made in about 12 ms under TSan).
    StartServer(
        [](THTTPServer& server)
        {
            server.SetReceiveTimeout(3000);
            server.SetConnectionsPerClient(kDefaultConnectionLimit + 1);
        });
    std::vector<std::unique_ptr<TRawClient>> busy;
    for (int i = 0; i < kDefaultConnectionLimit; ++i)
    {
        busy.push_back(std::make_unique<TRawClient>(port_));
        ASSERT_TRUE(busy.back()->Send("GET /"));
    }
    ASSERT_TRUE(test::WaitUntil([this] { return server_->ThreadCount() == kDefaultConnectionLimit; }))
        << server_->ThreadCount() << " threads";
    // Every connection has taken up its bytes: none of them is idle, so none makes room.
    ASSERT_TRUE(test::WaitUntil([this] { return server_->AwaitingCount() == 0; })) << server_->AwaitingCount();

    TRawClient refused(port_);
    EXPECT_TRUE(refused.WaitClosed());
    EXPECT_EQ(refused.Received(), "");
    EXPECT_TRUE(Logged("2 Connections limit exceeded (Connections: 100; Port: 0)"));

    for (const auto& client : busy)
    {
        EXPECT_TRUE(client->WaitClosed());
    }
    TRawClient normal(port_);
    ASSERT_TRUE(normal.Send("GET /after HTTP/1.1\r\n\r\n"));
    EXPECT_NE(normal.ReadResponse().find("seen /after"), std::string::npos);
    EXPECT_LE(server_->ThreadCount(), kDefaultConnectionLimit);
}

// Idle connections cannot lock anyone out: while 100 of them are open (and keep-alive waits
// 30 s), a new client is served, in place of the longest idle one, whether the pool or the
// client's own limit is what is full.
TEST_F(ServerTest, ProbeIsServedWhileIdleConnectionsFillThePool)
{
    for (const int perClient : {kDefaultConnectionsPerClient, kDefaultConnectionLimit + 10})
    {
        SCOPED_TRACE(perClient);
        StartServer([perClient](THTTPServer& server) { server.SetConnectionsPerClient(perClient); });
        std::vector<std::unique_ptr<TRawClient>> idle;
        for (int i = 0; i < kDefaultConnectionLimit; ++i)
        {
            idle.push_back(std::make_unique<TRawClient>(port_));
            ASSERT_TRUE(idle.back()->Connected());
        }
        TRawClient probe(port_);
        ASSERT_TRUE(probe.Send("GET /probe HTTP/1.1\r\n\r\n"));
        EXPECT_NE(probe.ReadResponse().find("seen /probe"), std::string::npos);
        // The room was made by closing idle connections, without an answer.
        int closed = 0;
        for (const auto& client : idle)
        {
            if (client->WaitClosed(10))
            {
                EXPECT_EQ(client->Received(), "");
                ++closed;
            }
        }
        EXPECT_GE(closed, 1);
        EXPECT_LE(server_->ThreadCount(), kDefaultConnectionLimit);
        server_.reset();
    }
}

// A connection that never sends a request is closed after the first-request wait, not after
// the whole keep-alive time.
TEST_F(ServerTest, FirstRequestHasAShortWaitOfItsOwn)
{
    StartServer([](THTTPServer& server) { server.SetFirstRequestTimeout(300); });
    EXPECT_EQ(server_->KeepAliveTimeout(), kHTTPKeepAliveTimeoutMs);
    TRawClient silent(port_);
    EXPECT_TRUE(silent.WaitClosed());
    EXPECT_EQ(silent.Received(), "");
    // A client that sends in time is served.
    TRawClient prompt(port_);
    ASSERT_TRUE(prompt.Send("GET /prompt HTTP/1.1\r\n\r\n"));
    EXPECT_NE(prompt.ReadResponse().find("seen /prompt"), std::string::npos);
}

// One client address holds at most its own share of the threads: past it, a new connection
// takes the place of that client's own idle one, or is refused while all of them are busy;
// other clients are served all the while.
TEST_F(ServerTest, ConnectionsPerClientAreLimited)
{
    constexpr int kPerClient = 4;
    StartServer([](THTTPServer& server) { server.SetConnectionsPerClient(kPerClient); });
    std::vector<std::unique_ptr<TRawClient>> busy;
    for (int i = 0; i < kPerClient; ++i)
    {
        busy.push_back(std::make_unique<TRawClient>(port_));
        ASSERT_TRUE(busy.back()->Send("GET /"));
    }
    ASSERT_TRUE(test::WaitUntil([this] { return server_->ThreadCount() == kPerClient; }));
    TRawClient refused(port_);
    EXPECT_TRUE(refused.WaitClosed());
    EXPECT_EQ(refused.Received(), "");
    EXPECT_TRUE(Logged("2 Connections per client limit exceeded (Client: 127.0.0.1; Connections: 4; Port: 0)"));
    TRawClient other(port_, "127.0.0.2");
    ASSERT_TRUE(other.Send("GET /other HTTP/1.1\r\n\r\n"));
    EXPECT_NE(other.ReadResponse().find("seen /other"), std::string::npos);
    EXPECT_EQ(Seen().remoteAddress, "127.0.0.2");

    // Idle connections of the client make room for its new one.
    server_.reset();
    busy.clear();
    StartServer([](THTTPServer& server) { server.SetConnectionsPerClient(kPerClient); });
    std::vector<std::unique_ptr<TRawClient>> idle;
    for (int i = 0; i < kPerClient; ++i)
    {
        idle.push_back(std::make_unique<TRawClient>(port_));
    }
    TRawClient next(port_);
    ASSERT_TRUE(next.Send("GET /next HTTP/1.1\r\n\r\n"));
    EXPECT_NE(next.ReadResponse().find("seen /next"), std::string::npos);
}

// More clients at once than connection threads: each one is served or refused at once, none
// waits without end, and the server serves on afterwards.
TEST_F(ServerTest, ConcurrentClientsPastTheLimit)
{
    constexpr int kLimit = 8;
    constexpr int kClients = 40;
    StartServer([](THTTPServer& server) { server.SetConnectionLimit(kLimit); });
    std::atomic<int> served{0};
    std::atomic<int> refused{0};
    std::atomic<int> hung{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
    {
        clients.emplace_back(
            [&]
            {
                TRawClient client(port_);
                // A send to a connection the server already refused may fail; the wait may not.
                client.Send("GET /slow HTTP/1.1\r\nConnection: close\r\n\r\n");
                if (!client.WaitClosed())
                {
                    ++hung;
                    return;
                }
                if (client.Received().rfind("HTTP/1.1 200 OK\r\n", 0) == 0)
                {
                    ++served;
                }
                else if (client.Received().empty())
                {
                    ++refused;
                }
            });
    }
    for (std::thread& client : clients)
    {
        client.join();
    }
    EXPECT_EQ(hung.load(), 0);
    EXPECT_EQ(served + refused, kClients);
    EXPECT_GE(served.load(), kLimit);
    EXPECT_EQ(Seen().calls, served.load());
    EXPECT_LE(server_->ThreadCount(), kLimit);
    TRawClient after(port_);
    ASSERT_TRUE(after.Send("GET /after HTTP/1.1\r\n\r\n"));
    EXPECT_NE(after.ReadResponse().find("seen /after"), std::string::npos);
}

// ---- Life cycle

TEST_F(ServerTest, WithoutHandlerConnectionsCloseAtOnce)
{
    StartServer({}, false);
    TRawClient client(port_);
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(client.Received(), "");
}

TEST_F(ServerTest, StartFailures)
{
    THTTPServer unnamed(0);
    unnamed.SetPort("");
    try
    {
        unnamed.Start();
        ADD_FAILURE() << "no exception";
    }
    catch (const EWardlarkError& error)
    {
        EXPECT_STREQ(error.what(), "Listen port not assigned");
    }

    StartServer();
    THTTPServer second(port_);
    second.SetBindAddress("127.0.0.1");
    std::vector<std::string> messages;
    second.OnLog = [&messages](const std::string& message, int) { messages.push_back(message); };
    second.Start();
    EXPECT_FALSE(second.Listening());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0],
              "Cannot bind interface(127.0.0.1:" + std::to_string(port_) + "). Reason: Address already in use");
}

// Stopping with connections in every state (idle after a request, half a request, a handler
// running) ends every thread and closes every descriptor.
TEST_F(ServerTest, ShutdownWithOpenConnectionsLeavesNothing)
{
    const std::size_t threadsBefore = test::ThreadCount();
    const int descriptorsBefore = CountEntries("/proc/self/fd");
    std::atomic<bool> inHandler{false};
    std::atomic<bool> release{false};
    StartServer(
        [&inHandler, &release](THTTPServer& server)
        {
            server.SetHandler(
                [&inHandler, &release](THTTPBackendInfo& info)
                {
                    if (info.URL == "/hold")
                    {
                        inHandler = true;
                        test::WaitUntil([&release] { return release.load(); });
                    }
                    info.StatusCode = 200;
                });
        });
    std::vector<std::unique_ptr<TRawClient>> clients;
    for (int i = 0; i < 3; ++i)
    {
        clients.push_back(std::make_unique<TRawClient>(port_));
        ASSERT_TRUE(clients.back()->Send("GET / HTTP/1.1\r\n\r\n"));
        ASSERT_FALSE(clients.back()->ReadResponse().empty());
    }
    clients.push_back(std::make_unique<TRawClient>(port_));
    ASSERT_TRUE(clients.back()->Send("GET / HTTP/1.1\r\nHo"));
    clients.push_back(std::make_unique<TRawClient>(port_));
    ASSERT_TRUE(clients.back()->Send("GET /hold HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(test::WaitUntil([&inHandler] { return inHandler.load(); }));

    server_->Stop();
    EXPECT_FALSE(server_->WaitFor(0)) << "the shutdown did not wait for the running handler";
    release = true;
    server_.reset();
    for (const auto& client : clients)
    {
        EXPECT_TRUE(client->WaitClosed());
        client->Close();
    }
    // The handler's response was not cut short.
    EXPECT_EQ(clients.back()->Received().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << clients.back()->Received();
    EXPECT_LE(test::WaitForThreadCount(threadsBefore), threadsBefore);
    EXPECT_LE(CountEntries("/proc/self/fd"), descriptorsBefore);
}

TEST_F(ServerTest, SynchronizeRunsTheHandlerOnTheMainThread)
{
    THeadlessLoop loop;
    std::atomic<bool> onMain{false};
    StartServer(
        [&](THTTPServer& server)
        {
            server.SetSynchronize(&loop);
            server.SetHandler(
                [&](THTTPBackendInfo& info)
                {
                    onMain = loop.IsMainThread();
                    info.StatusCode = 204;
                });
        });
    std::string response;
    std::atomic<bool> done{false};
    std::thread client(
        [&]
        {
            TRawClient raw(port_);
            raw.Send("GET / HTTP/1.1\r\n\r\n");
            response = raw.ReadResponse();
            done = true;
        });
    EXPECT_TRUE(loop.RunUntil([&done] { return done.load(); }, 10000));
    client.join();
    EXPECT_TRUE(onMain);
    EXPECT_EQ(response.rfind("HTTP/1.1 204 No Content\r\n", 0), 0u) << response;
}

TEST_F(ServerTest, StatusTextsAndThreadExpiry)
{
    StartServer([](THTTPServer& server) { server.SetThreadExpiry(1000); });
    TRawClient client(port_);
    ASSERT_TRUE(client.Send("GET /status?x=1 HTTP/1.1\r\nAuthorization: Basic am9lOnNlY3JldA==\r\n"
                            "Connection: close\r\n\r\n"));
    EXPECT_TRUE(client.WaitClosed());
    std::vector<std::string> texts;
    ASSERT_TRUE(test::WaitUntil(
        [&]
        {
            texts = server_->StatusTexts();
            return texts.size() == 1 && texts[0].find("Idle Time: ") != std::string::npos;
        }));
    const std::regex expected(
        "\\[1\\]\r\nThread ID: [1-9]\\d*\r\nThread Uptime: 0:00:\\d\\d\r\n"
        "Commands Processed: 1\r\nCommands Time: \\d+\r\nIdle Time: \\d+\r\n"
        "Last Command Status: Complete\r\nLast Command Time: \\d+\r\nRemoteIP: 127\\.0\\.0\\.1\r\n"
        "UserName: joe\r\nRelativeURL: /status\\?x=1\r\nReceive Headers Time: \\d+\r\n"
        "Receive PostData Time: 0\r\nUnzip Time: 0\r\nProcess Time: \\d+\r\nZip Time: 0\r\n"
        "Send Response Time: \\d+");
    EXPECT_TRUE(std::regex_match(texts[0], expected)) << texts[0];
    // An idle thread ends by itself once its expiry passes.
    EXPECT_TRUE(test::WaitUntil([this] { return server_->ThreadCount() == 0; }));
}

} // namespace
} // namespace wardlark
