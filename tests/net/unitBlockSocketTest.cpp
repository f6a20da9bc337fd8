/*
 * Tests TTCPBlockSocket against loopback peers it can script. TScriptedServer accepts connections
 * on a background thread and passes each one to a script lambda through TLink. The script can
 * send, read lines, and pause on the server's stop eventfd so that test data arrives as separate
 * packets. The tests check connect results and error codes, line and length reads across packet
 * boundaries, abort tokens breaking blocked receives, sends, connects and lookups, and TLS
 * handshakes. The TLS peer is either an openssl s_server child process or a second TTCPBlockSocket
 * acting as server. Destroying a TScriptedServer raises the eventfd, which ends the accept loop
 * and any script waiting in Pause or WaitForStop.
 */
#include "net/unitBlockSocket.h"

#include <gtest/gtest.h>

#include "support/unitAbortToken.h"
#include "testBlocking.h"
#include "testFixtures.h"
#include "testServers.h"
#include "testWait.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so that the openssl child inherits this process's environment, including
// PATH.
extern char** environ;

using namespace wardlark;

namespace
{

// One accepted connection of TScriptedServer, with the calls a script needs.
class TLink
{
public:
    // TLink does not own either descriptor: TScriptedServer::Run closes the connection after the
    // script returns, and the server's destructor closes the stop eventfd.
    TLink(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}

    void Send(const std::string& bytes) const
    {
        // MSG_NOSIGNAL makes a send to a peer that has already closed fail with an error instead
        // of raising SIGPIPE in the test process. The result is ignored and short sends are not
        // retried.
        [[maybe_unused]] const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Pauses so that the next Send leaves as a packet of its own; false when the server stops.
    bool Pause(int milliseconds) const
    {
        // Polls only the stop eventfd. A timeout with no stop gives 0, so the result is true; once
        // the destructor has written the eventfd, poll returns 1 and the result is false. Pause(0)
        // checks for a stop without waiting.
        pollfd stop{stopFd_, POLLIN, 0};
        return poll(&stop, 1, milliseconds) == 0;
    }
    // A timeout of -1 makes poll wait without limit, so this returns only once the server is being
    // destroyed.
    void WaitForStop() const { Pause(-1); }
    // Bytes up to and including the first LF; "" when the peer closed first.
    std::string ReadLine() const
    {
        std::string line;
        char c = 0;
        // Reads one byte per call so that nothing after the LF is taken from the socket. It stops
        // on LF, on 0 (peer closed) or on an error, so a line cut short by a close comes back
        // without its LF.
        while (recv(fd_, &c, 1, 0) == 1)
        {
            line += c;
            if (c == '\n')
            {
                break;
            }
        }
        return line;
    }
    int Fd() const { return fd_; }

private:
    int fd_;
    int stopFd_;
};

// A loopback listener that runs `script` on every connection it accepts, one at a time, until
// it is destroyed.
class TScriptedServer
{
public:
    // The eventfd is created in the initializer, before the listener, so the destructor has a
    // descriptor to write and close even when listener setup fails.
    TScriptedServer(const char* ip, std::function<void(const TLink&)> script)
        : stopFd_(eventfd(0, EFD_CLOEXEC)), script_(std::move(script))
    {
        sockaddr_storage address{};
        socklen_t length = 0;
        if (std::strchr(ip, ':') != nullptr)
        {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            inet_pton(AF_INET6, ip, &v6->sin6_addr);
            length = sizeof(sockaddr_in6);
        }
        else
        {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            inet_pton(AF_INET, ip, &v4->sin_addr);
            length = sizeof(sockaddr_in);
        }
        // The port field is left at 0, so bind lets the kernel choose a free port; getsockname
        // then writes the chosen port back into address.
        listenFd_ = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listenFd_, 8) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            // On any failure port_ stays 0, so Ok() is false and no thread is started.
            return;
        }
        port_ = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        // The thread starts last, once port_ is known. It captures this, so the destructor must
        // join it before the members it uses are destroyed.
        thread_ = std::thread([this] { Run(); });
    }

    ~TScriptedServer()
    {
        const uint64_t one = 1;
        // The eventfd counter is never read back, so after this write it stays readable. Run's
        // poll and every later TLink Pause therefore see the stop.
        [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof(one));
        if (thread_.joinable())
        {
            thread_.join();
        }
        if (listenFd_ >= 0)
        {
            close(listenFd_);
        }
        close(stopFd_);
    }

    bool Ok() const { return port_ != 0; }
    std::string Port() const { return std::to_string(port_); }

private:
    void Run()
    {
        while (true)
        {
            pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            // When a connection and the stop are both ready, the stop wins and the pending
            // connection is never accepted.
            if (poll(fds, 2, -1) < 0 || fds[1].revents != 0)
            {
                return;
            }
            const int fd = accept(listenFd_, nullptr, nullptr);
            if (fd < 0)
            {
                continue;
            }
            const int one = 1;
            // TCP_NODELAY turns off Nagle's algorithm, so a small Send followed by a Pause goes
            // out at once instead of being merged with the next one.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            // The script runs on the server thread, one connection at a time; a second client
            // waits in the listen backlog of 8 until the current script returns.
            script_(TLink(fd, stopFd_));
            close(fd);
        }
    }

    int listenFd_ = -1;
    int stopFd_;
    uint16_t port_ = 0;
    std::function<void(const TLink&)> script_;
    std::thread thread_;
};

// A loopback port with nothing listening on it.
std::string ClosedPort()
{
    // Binding port 0 makes the kernel pick a port; closing the socket afterwards leaves that port
    // with nothing listening, so a connect to it is refused.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return std::to_string(ntohs(address.sin_port));
}

// ---- Connecting

class ConnectFamilyTest : public ::testing::TestWithParam<const char*>
{
};

// The check binds the IPv4 wildcard before every connect; that must not stop IPv6 targets.
TEST_P(ConnectFamilyTest, WildcardBindThenConnectExchangesLines)
{
    // The script sends a greeting, reads one line, and echoes it back with a prefix. When it
    // returns, Run closes the connection, which gives the client its end-of-stream.
    TScriptedServer server(GetParam(),
                           [](const TLink& link)
                           {
                               link.Send("hello\r\n");
                               const std::string line = link.ReadLine();
                               link.Send("echo " + line);
                           });
    if (!server.Ok())
    {
        // IPv6 loopback may be unavailable on the host, in which case the "::1" case is skipped
        // rather than failed.
        GTEST_SKIP() << "no loopback listener on " << GetParam();
    }
    TTCPBlockSocket socket;
    socket.Purge();
    // The socket binds to the IPv4 wildcard before connecting. The test requires Connect to reach
    // "::1" anyway, and the local address it reports must then be the target's loopback address.
    ASSERT_TRUE(socket.Bind("0.0.0.0", "0")) << socket.LastErrorDesc();
    ASSERT_TRUE(socket.Connect(GetParam(), server.Port())) << socket.LastErrorDesc();
    EXPECT_EQ(socket.LastError(), 0);
    EXPECT_EQ(socket.LastErrorDesc(), "");
    EXPECT_EQ(socket.GetRemoteSinIP(), GetParam());
    EXPECT_EQ(std::to_string(socket.GetRemoteSinPort()), server.Port());
    EXPECT_EQ(socket.GetLocalSinIP(), GetParam());
    EXPECT_NE(socket.GetLocalSinPort(), 0);
    // RecvString drops the line end, so "hello\r\n" becomes "hello".
    EXPECT_EQ(socket.RecvString(5000), "hello");
    ASSERT_TRUE(socket.SendString("ping\n"));
    EXPECT_EQ(socket.RecvString(5000), "echo ping");
    // The server closes after its answer.
    EXPECT_EQ(socket.RecvString(5000), "");
    // An empty string alone does not show the close: LastError must be kNetErrClosed, not 0 as for
    // an empty line.
    EXPECT_EQ(socket.LastError(), kNetErrClosed);
    socket.CloseSocket();
    EXPECT_EQ(socket.Handle(), -1);
}

INSTANTIATE_TEST_SUITE_P(Loopback, ConnectFamilyTest, ::testing::Values("127.0.0.1", "::1"));

TEST(BlockSocketConnectTest, RefusedPortGivesSystemErrorAndText)
{
    TTCPBlockSocket socket;
    ASSERT_TRUE(socket.Bind("0.0.0.0", "0"));
    // ClosedPort gives a port with no listener. The test expects the raw errno ECONNREFUSED as the
    // error code, its system text as the description, and the handle reset to -1.
    EXPECT_FALSE(socket.Connect("127.0.0.1", ClosedPort()));
    EXPECT_EQ(socket.LastError(), ECONNREFUSED);
    EXPECT_EQ(socket.LastErrorDesc(), "Connection refused");
    EXPECT_EQ(socket.Handle(), -1);
    // After a failure the socket connects again.
    TScriptedServer server("127.0.0.1", [](const TLink& link) { link.Send("x\n"); });
    ASSERT_TRUE(server.Ok());
    // The same object reconnects after the failure, this time through a host name that must
    // resolve to the loopback listener.
    ASSERT_TRUE(socket.Connect("localhost", server.Port())) << socket.LastErrorDesc();
    EXPECT_EQ(socket.RecvString(5000), "x");
}

TEST(BlockSocketConnectTest, BadTargetsGiveTheirOwnCodes)
{
    TTCPBlockSocket socket;
    // A service name such as "http" is rejected; only numeric ports are accepted. 70000 is above
    // the TCP maximum of 65535, so it gets the same code.
    EXPECT_FALSE(socket.Connect("127.0.0.1", "http"));
    EXPECT_EQ(socket.LastError(), kNetErrInvalidAddress);
    EXPECT_FALSE(socket.Connect("127.0.0.1", "70000"));
    EXPECT_EQ(socket.LastError(), kNetErrInvalidAddress);
    // The .invalid top-level domain is reserved and never resolves. Either error code is accepted
    // because resolvers report the failure differently.
    EXPECT_FALSE(socket.Connect("no-such-host.invalid", "80"));
    EXPECT_TRUE(socket.LastError() == kNetErrHostNotFound || socket.LastError() == kNetErrResolveFailed)
        << socket.LastError();
    // rfind(prefix, 0) == 0 is a starts-with test: the description must begin with the generic
    // text for the code, and details may follow it.
    EXPECT_EQ(socket.LastErrorDesc().rfind(NetErrorText(socket.LastError()), 0), 0u);
    // A binding to one family cannot reach the other.
    ASSERT_TRUE(socket.Bind("127.0.0.1", "0"));
    // After binding an IPv4 address, an IPv6 target fails with EAFNOSUPPORT. The failed connect
    // leaves the socket closed, so the next send must fail with ENOTCONN.
    EXPECT_FALSE(socket.Connect("::1", "80"));
    EXPECT_EQ(socket.LastError(), EAFNOSUPPORT);
    // Operations on a closed socket fail instead of blocking.
    EXPECT_FALSE(socket.SendString("x"));
    EXPECT_EQ(socket.LastError(), ENOTCONN);
}

// A proxy that opens the tunnel only for the right credentials, then plays the target itself.
TEST(BlockSocketConnectTest, HttpTunnelSendsConnectAndPassesTheConnectionOn)
{
    TScriptedServer proxy("127.0.0.1",
                          [](const TLink& link)
                          {
                              // The script reads the request line, then header lines until a bare
                              // CR LF or a closed connection.
                              const std::string request = link.ReadLine();
                              std::string headers;
                              for (std::string line = link.ReadLine(); line != "\r\n" && !line.empty();
                                   line = link.ReadLine())
                              {
                                  headers += line;
                              }
                              // The request line must put the IPv6 literal in brackets with port
                              // 443 and use HTTP/1.0. The headers must include this exact Basic
                              // credential line.
                              if (request != "CONNECT [2001:db8::1]:443 HTTP/1.0\r\n" ||
                                  headers.find("Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n") == std::string::npos)
                              {
                                  // The reply carries an extra header, and the test expects the
                                  // error description to quote only the status line.
                                  link.Send("HTTP/1.0 407 Proxy Authentication Required\r\nX: y\r\n\r\n");
                                  return;
                              }
                              // "inside\n" travels in the same packet as the 200 reply. The socket
                              // must hand those bytes on as the first data from the target, not
                              // drop them along with the proxy's answer.
                              link.Send("HTTP/1.0 200 Connection established\r\n\r\ninside\n");
                          });
    ASSERT_TRUE(proxy.Ok());
    TTCPBlockSocket socket;
    socket.SetHTTPTunnel("127.0.0.1", proxy.Port(), "user", "secret");
    ASSERT_TRUE(socket.Connect("2001:db8::1", "443")) << socket.LastErrorDesc();
    EXPECT_EQ(socket.RecvString(5000), "inside");

    // The second Connect dials the proxy again; the server accepts it as a new connection because
    // the first script has already returned.
    socket.SetHTTPTunnel("127.0.0.1", proxy.Port(), "user", "wrong");
    EXPECT_FALSE(socket.Connect("2001:db8::1", "443"));
    EXPECT_EQ(socket.LastError(), kNetErrProxy);
    EXPECT_EQ(socket.LastErrorDesc(), "Proxy tunnel failed: HTTP/1.0 407 Proxy Authentication Required");
}

// ---- Reading

struct TLineCase
{
    const char* name;
    // Each packet is sent on its own, with a 30 ms pause after it.
    std::vector<std::string> packets;
    // The RecvString results expected, in order.
    std::vector<std::string> lines;
};

class RecvStringTest : public ::testing::TestWithParam<TLineCase>
{
};

TEST_P(RecvStringTest, JoinsPacketsAndStripsLineEnds)
{
    const TLineCase& testCase = GetParam();
    TScriptedServer server("127.0.0.1",
                           [&testCase](const TLink& link)
                           {
                               for (const std::string& packet : testCase.packets)
                               {
                                   link.Send(packet);
                                   // Together with TCP_NODELAY, the pause makes each packet reach
                                   // the client on its own, so line splitting is tested across
                                   // reads.
                                   link.Pause(30);
                               }
                               // The connection stays open so that the final read ends in a
                               // timeout rather than a close.
                               link.WaitForStop();
                           });
    ASSERT_TRUE(server.Ok());
    TTCPBlockSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
    for (const std::string& expected : testCase.lines)
    {
        EXPECT_EQ(socket.RecvString(5000), expected);
        EXPECT_EQ(socket.LastError(), 0) << socket.LastErrorDesc();
    }
    // Nothing is left over: an LF that belonged to a CR LF split across packets is not a line.
    EXPECT_EQ(socket.RecvString(100), "");
    EXPECT_EQ(socket.LastError(), kNetErrTimeout);
}

// CrLfSplit: the CR ends "abc", and the LF that opens the next packet is taken as part of that CR
// LF, so "de" + "f\r\n" gives "def". ManyInOne: the LF after "b\r\n" is an empty line of its own.
// BareCr: a CR with no LF still ends a line. CrThenEmptyLine: the first LF completes "x\r", and
// the following "\r\n" is a real empty line.
INSTANTIATE_TEST_SUITE_P(Cases, RecvStringTest,
                         ::testing::Values(TLineCase{"CrLfSplit", {"ab", "c\r", "\nde", "f\r\n"}, {"abc", "def"}},
                                           TLineCase{"ManyInOne", {"a\nb\r\n\nc\n"}, {"a", "b", "", "c"}},
                                           TLineCase{"BareCr", {"x\ry\r", "z\n"}, {"x", "y", "z"}},
                                           TLineCase{"CrThenEmptyLine", {"x\r", "\n\r\n"}, {"x", ""}}),
                         [](const ::testing::TestParamInfo<TLineCase>& param)
                         { return std::string(param.param.name); });

TEST(BlockSocketReadTest, ExactLengthsPacketsAndTerminators)
{
    TScriptedServer server("127.0.0.1",
                           [](const TLink& link)
                           {
                               link.Send("0123");
                               link.Pause(30);
                               link.Send("456789head");
                               link.Pause(30);
                               link.Send("er\n--END--tail");
                               link.WaitForStop();
                           });
    ASSERT_TRUE(server.Ok());
    TTCPBlockSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
    // Seven bytes span the first two packets, leaving "789head" buffered. Three bytes take "789",
    // RecvByte takes 'h', and RecvString waits for the third packet to return "eader".
    EXPECT_EQ(socket.RecvBufferStr(7, 5000), "0123456");
    char three[3];
    ASSERT_TRUE(socket.RecvBufferEx(three, 3, 5000));
    EXPECT_EQ(std::string(three, 3), "789");
    EXPECT_EQ(socket.RecvByte(5000), 'h');
    EXPECT_EQ(socket.RecvString(5000), "eader");
    // "--END--" follows the LF directly, so the terminated read returns an empty string with
    // LastError 0; only the error code separates this from a failure.
    EXPECT_EQ(socket.RecvTerminated(5000, "--END--"), "");
    EXPECT_EQ(socket.LastError(), 0);
    // RecvPacket returns what is already buffered, here "tail", without waiting for more.
    EXPECT_EQ(socket.RecvPacket(5000), "tail");
    // A short read keeps what arrived: asking for more than exists times out, and the bytes
    // are still there afterwards.
    EXPECT_EQ(socket.RecvPacket(50), "");
    EXPECT_EQ(socket.LastError(), kNetErrTimeout);
}

TEST(BlockSocketReadTest, TimeOutsKeepPartialDataForTheNextCall)
{
    TScriptedServer server("127.0.0.1",
                           [](const TLink& link)
                           {
                               link.Send("part");
                               // The server blocks here until the client sends "go\n", so "ial"
                               // cannot arrive before the 100 ms read times out.
                               link.ReadLine(); // released by the client
                               link.Send("ial\nabcdef");
                               link.WaitForStop();
                           });
    ASSERT_TRUE(server.Ok());
    TTCPBlockSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
    // The timeout keeps "part" buffered, which is why CanRead(0) is true without waiting and the
    // next RecvString returns "partial".
    EXPECT_EQ(socket.RecvString(100), "");
    EXPECT_EQ(socket.LastError(), kNetErrTimeout);
    EXPECT_EQ(socket.LastErrorDesc(), "Operation timed out");
    EXPECT_TRUE(socket.CanRead(0)); // "part" is buffered
    ASSERT_TRUE(socket.SendString("go\n"));
    EXPECT_EQ(socket.RecvString(5000), "partial");
    // Only six bytes exist, so asking for 10 times out. All six stay buffered, WaitingData reports
    // 6, and a zero-timeout read of exactly 6 then succeeds.
    EXPECT_EQ(socket.RecvBufferStr(10, 100), "");
    EXPECT_EQ(socket.LastError(), kNetErrTimeout);
    EXPECT_TRUE(socket.CanRead(0));
    EXPECT_EQ(socket.WaitingData(), 6u);
    EXPECT_EQ(socket.RecvBufferStr(6, 0), "abcdef");
}

TEST(BlockSocketReadTest, PurgeDropsWhatArrivedAndPeerCloseIsReported)
{
    TScriptedServer server("127.0.0.1",
                           [](const TLink& link)
                           {
                               link.Send("stale\nstale\n");
                               link.ReadLine();
                               // When the script returns after "fresh", Run closes the connection;
                               // the client sees this as the close checked below.
                               link.Send("fresh\n");
                           });
    ASSERT_TRUE(server.Ok());
    TTCPBlockSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
    // CanRead waits for the first data. Both "stale" lines were sent in one send, so the second is
    // expected to be buffered by the time Purge drops it.
    ASSERT_TRUE(socket.CanRead(5000));
    EXPECT_EQ(socket.RecvString(5000), "stale");
    socket.Purge();
    EXPECT_EQ(socket.WaitingData(), 0u);
    ASSERT_TRUE(socket.SendString("next\n"));
    EXPECT_EQ(socket.RecvString(5000), "fresh");
    EXPECT_TRUE(socket.CanRead(5000)); // the close is readable
    // A close gives -1 from RecvByte, which no byte value can produce, with kNetErrClosed as the
    // reason.
    EXPECT_EQ(socket.RecvByte(5000), -1);
    EXPECT_EQ(socket.LastError(), kNetErrClosed);
    EXPECT_EQ(socket.LastErrorDesc(), "Connection closed by the peer");
}

// A peer that never ends its line must not make the reader's memory grow without bound.
TEST(BlockSocketReadTest, EndlessLineFailsAtTheLimit)
{
    TScriptedServer server("127.0.0.1",
                           [](const TLink& link)
                           {
                               const std::string block(4096, 'a');
                               // Up to 64 blocks of 4096 bytes (262144 bytes) are sent, with a
                               // stop check before each. The 10000-byte limit is passed within the
                               // third block (12288 bytes), long before the peer runs out.
                               for (int i = 0; i < 64 && link.Pause(0); ++i)
                               {
                                   link.Send(block);
                               }
                               link.WaitForStop();
                           });
    ASSERT_TRUE(server.Ok());
    TTCPBlockSocket socket;
    socket.SetMaxLineLength(10000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
    EXPECT_EQ(socket.RecvString(5000), "");
    EXPECT_EQ(socket.LastError(), kNetErrLineTooLong);
    EXPECT_EQ(socket.LastErrorDesc(), "Line too long");
    // RecvTerminated must keep to the same limit and report the same code.
    EXPECT_EQ(socket.RecvTerminated(5000, "\r\n"), "");
    EXPECT_EQ(socket.LastError(), kNetErrLineTooLong);
}

// ---- Abort

TEST(BlockSocketAbortTest, AbortBreaksAReceiveAndSticksUntilReset)
{
    // The peer keeps the connection open and silent, so every receive can only block.
    TScriptedServer server("127.0.0.1", [](const TLink& link) { link.WaitForStop(); });
    ASSERT_TRUE(server.Ok());
    TAbortToken abort;
    TTCPBlockSocket socket;
    socket.SetAbortToken(&abort);
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
    // Nothing to read is an answer, not an error.
    EXPECT_FALSE(socket.CanRead(50));
    EXPECT_EQ(socket.LastError(), 0);
    {
        // Bounded, so that a broken abort fails here instead of hanging.
        test::TAbortWhenBlocked aborter(abort);
        EXPECT_EQ(socket.RecvString(30000), "");
        EXPECT_TRUE(aborter.Join()) << "the receive never blocked";
    }
    // The abort stays in force: send and a fresh Connect after CloseSocket both fail with
    // kNetErrAborted until Reset clears the token.
    EXPECT_EQ(socket.LastError(), kNetErrAborted);
    EXPECT_EQ(socket.LastErrorDesc(), "Operation aborted");
    EXPECT_FALSE(socket.SendString("x"));
    EXPECT_EQ(socket.LastError(), kNetErrAborted);
    socket.CloseSocket();
    EXPECT_FALSE(socket.Connect("127.0.0.1", server.Port()));
    EXPECT_EQ(socket.LastError(), kNetErrAborted);
    abort.Reset();
    EXPECT_TRUE(socket.Connect("127.0.0.1", server.Port())) << socket.LastErrorDesc();
}

TEST(BlockSocketAbortTest, AbortBreaksASendToAPeerThatDoesNotRead)
{
    TScriptedServer server("127.0.0.1", [](const TLink& link) { link.WaitForStop(); });
    ASSERT_TRUE(server.Ok());
    TAbortToken abort;
    TTCPBlockSocket socket;
    socket.SetAbortToken(&abort);
    // Small buffers and a 64 MiB string to a peer that never reads make the send block early. The
    // 30-second send timeout means only the abort can end it within the test.
    socket.SetBufferSizes(4096, 4096);
    socket.SetSendTimeout(30000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
    test::TAbortWhenBlocked aborter(abort);
    const std::string big(64 * 1024 * 1024, 'x');
    EXPECT_FALSE(socket.SendString(big));
    EXPECT_TRUE(aborter.Join()) << "the send never blocked";
    EXPECT_EQ(socket.LastError(), kNetErrAborted);
}

// A socket without a lent token waits on one that is never raised; lending one later works.
TEST(BlockSocketAbortTest, TokenCanBeLentAndTakenBack)
{
    TScriptedServer server("127.0.0.1", [](const TLink& link) { link.WaitForStop(); });
    ASSERT_TRUE(server.Ok());
    TTCPBlockSocket socket;
    // Without a lent token, the socket refers to the shared NeverRaisedToken.
    EXPECT_EQ(&socket.AbortToken(), &NeverRaisedToken());
    TAbortToken abort;
    // A token raised before it is lent makes Connect fail at once. Lending nullptr returns the
    // socket to NeverRaisedToken, so the next Connect succeeds even though this token is still
    // raised.
    abort.Abort();
    socket.SetAbortToken(&abort);
    EXPECT_FALSE(socket.Connect("127.0.0.1", server.Port()));
    EXPECT_EQ(socket.LastError(), kNetErrAborted);
    socket.SetAbortToken(nullptr);
    EXPECT_TRUE(socket.Connect("127.0.0.1", server.Port())) << socket.LastErrorDesc();
}

TEST(BlockSocketAbortTest, AbortAndTimeOutBreakAConnectAndAResolveThatGetNoAnswer)
{
    const bool ran = test::RunInBlackhole(
        [](bool resolverRedirected)
        {
            TAbortToken abort;
            TTCPBlockSocket socket;
            socket.SetAbortToken(&abort);
            ASSERT_TRUE(socket.Bind("0.0.0.0", "0"));
            socket.SetConnectTimeout(30000);
            {
                test::TAbortWhenBlocked aborter(abort);
                // With a 30-second connect timeout, only the abort can end this connect within the
                // test.
                EXPECT_FALSE(socket.Connect("10.99.0.3", "80"));
                EXPECT_TRUE(aborter.Join()) << "the connect never blocked";
            }
            EXPECT_EQ(socket.LastError(), kNetErrAborted);

            abort.Reset();
            // After Reset, a 200 ms timeout must end the same unanswered connect with
            // kNetErrTimeout instead.
            socket.SetConnectTimeout(200);
            EXPECT_FALSE(socket.Connect("10.99.0.3", "80"));
            EXPECT_EQ(socket.LastError(), kNetErrTimeout);
            // The lookup checks need the resolver redirection, so without it the test stops after
            // the connect checks.
            if (!resolverRedirected)
            {
                return;
            }
            // The lookups below outlive their callers; their helpers finish on their own later.
            EXPECT_FALSE(socket.Connect("unanswered.wardlark.test", "80"));
            EXPECT_EQ(socket.LastError(), kNetErrTimeout);
            socket.SetConnectTimeout(30000);
            test::TAbortWhenBlocked aborter(abort);
            EXPECT_FALSE(socket.Connect("unanswered.wardlark.test", "80"));
            EXPECT_TRUE(aborter.Join()) << "the lookup never blocked";
            EXPECT_EQ(socket.LastError(), kNetErrAborted);
        });
    if (!ran)
    {
        GTEST_SKIP() << "no private network namespace (needs root)";
    }
}

// ---- TLS

// A self-signed certificate for "localhost" made by the openssl tool in a temporary folder.
class TlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // scripts/setup.sh installs the openssl tool.
        ASSERT_EQ(system("command -v openssl >/dev/null 2>&1"), 0) << "openssl tool missing";
        ASSERT_TRUE(MakeCertificate("localhost", Key(), Certificate()));
        ASSERT_TRUE(MakeCertificate("wardlark.test", folder_.File("key2.pem"), folder_.File("cert2.pem")));
    }

    static bool MakeCertificate(const std::string& name, const std::string& key, const std::string& certificate)
    {
        // The key is a 2048-bit RSA key with no passphrase (-nodes), the certificate is valid for
        // 1 day, and its subject CN is the given name. Output is discarded, so only the exit
        // status reports failure.
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=" + name +
                                    " -days 1 -keyout " + key + " -out " + certificate + " >/dev/null 2>&1";
        return system(command.c_str()) == 0;
    }

    void TearDown() override
    {
        if (serverPid_ > 0)
        {
            // The openssl child is stopped with SIGTERM and reaped with waitpid, so no zombie or
            // listener outlives the test.
            kill(serverPid_, SIGTERM);
            waitpid(serverPid_, nullptr, 0);
        }
    }

    std::string Key() const { return folder_.File("key.pem"); }
    std::string Certificate() const { return folder_.File("cert.pem"); }

    // Starts "openssl s_server" answering HTTP requests with a status page. It presents the
    // "localhost" certificate to clients that send no server name and the "wardlark.test" one to
    // clients that send that name; any other name ends the handshake with a fatal alert.
    std::string StartServer()
    {
        // The port is one the kernel just released, so s_server can be told it in advance.
        const std::string port = ClosedPort();
        const std::string log = folder_.File("server.log");
        // clang-format off
        std::vector<std::string> arguments = {
            "openssl", "s_server", "-accept", "127.0.0.1:" + port, "-www",
            "-cert", Certificate(), "-key", Key(),
            "-servername", "wardlark.test", "-servername_fatal",
            "-cert2", folder_.File("cert2.pem"), "-key2", folder_.File("key2.pem")};
        // clang-format on
        std::vector<char*> argv;
        for (std::string& argument : arguments)
        {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // stdin comes from /dev/null, stdout goes to server.log, and stderr is duplicated onto
        // stdout, so all of the server's output lands in the log instead of the test output.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // posix_spawnp searches PATH for openssl; the pid is stored so that TearDown can stop the
        // server.
        const int spawned = posix_spawnp(&serverPid_, "openssl", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
        {
            serverPid_ = 0;
            return "";
        }
        // Ready once it accepts; the probe's aborted handshake does not disturb it.
        const bool accepts = test::WaitUntil(
            [&port]
            {
                TTCPBlockSocket probe;
                return probe.Connect("127.0.0.1", port);
            });
        // An empty port means the spawn failed or the server never accepted a connection; the
        // tests assert against that.
        return accepts ? port : "";
    }

    test::TTempFolder folder_;
    pid_t serverPid_ = 0;
};

TEST_F(TlsTest, HandshakeSendsTheServerNameAndCarriesData)
{
    const std::string port = StartServer();
    ASSERT_FALSE(port.empty());
    TTCPBlockSocket socket;
    socket.SetConnectTimeout(10000);
    // Only the certificate the server picks for the name "wardlark.test" is trusted, so the
    // handshake succeeds only when that name arrived.
    socket.SetVerifyCertificate(true, folder_.File("cert2.pem"));
    socket.SetSNIHost("wardlark.test");
    ASSERT_TRUE(socket.Connect("127.0.0.1", port));
    // The TCP connect is plain; the handshake starts only here.
    ASSERT_TRUE(socket.SSLDoConnect()) << socket.LastErrorDesc();
    EXPECT_TRUE(socket.SSLEnabled());
    ASSERT_TRUE(socket.SendString("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(socket.RecvString(10000).rfind("HTTP/1.0 200", 0), 0u);
    std::string rest;
    // With -www the server closes after sending the page, so RecvPacket is called until an error
    // ends the loop. That error must be kNetErrClosed, and the page must be complete by then.
    while (socket.LastError() == 0)
    {
        rest += socket.RecvPacket(10000);
    }
    EXPECT_EQ(socket.LastError(), kNetErrClosed);
    EXPECT_NE(rest.find("</HTML>"), std::string::npos) << "the whole page arrived before the close";

    // A different name is refused by the server.
    socket.CloseSocket();
    // Verification is turned off, so a failure here can only come from the server's fatal alert
    // for an unknown name.
    socket.SetVerifyCertificate(false);
    socket.SetSNIHost("other.test");
    ASSERT_TRUE(socket.Connect("127.0.0.1", port));
    EXPECT_FALSE(socket.SSLDoConnect());
    EXPECT_EQ(socket.LastError(), kNetErrTls);
    EXPECT_EQ(socket.LastErrorDesc().rfind("TLS error: ", 0), 0u) << socket.LastErrorDesc();
}

struct TVerifyCase
{
    const char* name;
    bool useOwnCertificate; // trust the test's certificate, else the system store
    const char* serverName;
    bool succeeds;
};

class TlsVerifyTest : public TlsTest, public ::testing::WithParamInterface<TVerifyCase>
{
};

TEST_P(TlsVerifyTest, VerificationChecksChainAndName)
{
    // Our own server socket serves the handshake, which covers the server side as well.
    TTCPBlockSocket listener;
    // Port 0 gives a free port, which is read back below with GetLocalSinPort.
    ASSERT_TRUE(listener.Bind("127.0.0.1", "0"));
    ASSERT_TRUE(listener.Listen());
    std::thread server(
        [&]
        {
            TTCPBlockSocket connection;
            // Accept waits up to 10 seconds, and Adopt hands the accepted handle to a socket that
            // can run the server side of TLS.
            connection.Adopt(listener.Accept(10000));
            connection.SetConnectTimeout(10000);
            // The server always presents the "localhost" certificate. TrustedAndNamed trusts it
            // and asks for that name. WrongName trusts it but asks for "wardlark.test", which does
            // not match the CN. SelfSignedUntrusted uses the system store, which does not hold it.
            connection.SetCertificateFiles(Certificate(), Key());
            if (connection.SSLAcceptConnection())
            {
                connection.SendString("secure\r\n");
                // The server waits for a line that never comes, so it holds the connection until
                // the client closes. When the handshake fails, the thread ends at once.
                connection.RecvString(10000);
            }
        });
    TTCPBlockSocket socket;
    socket.SetConnectTimeout(10000);
    const TVerifyCase& testCase = GetParam();
    socket.SetVerifyCertificate(true, testCase.useOwnCertificate ? Certificate() : "");
    socket.SetSNIHost(testCase.serverName);
    ASSERT_TRUE(socket.Connect("127.0.0.1", std::to_string(listener.GetLocalSinPort())));
    const bool handshake = socket.SSLDoConnect();
    EXPECT_EQ(handshake, testCase.succeeds) << socket.LastErrorDesc();
    if (handshake)
    {
        EXPECT_EQ(socket.RecvString(10000), "secure");
    }
    else
    {
        EXPECT_EQ(socket.LastError(), kNetErrTls);
        EXPECT_NE(socket.LastErrorDesc().find("certificate verify failed"), std::string::npos)
            << socket.LastErrorDesc();
    }
    // The client closes before the join; that close is what ends the server thread's RecvString.
    socket.CloseSocket();
    server.join();
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsVerifyTest,
                         ::testing::Values(TVerifyCase{"TrustedAndNamed", true, "localhost", true},
                                           TVerifyCase{"WrongName", true, "wardlark.test", false},
                                           TVerifyCase{"SelfSignedUntrusted", false, "localhost", false}),
                         [](const ::testing::TestParamInfo<TVerifyCase>& param)
                         { return std::string(param.param.name); });

TEST(BlockSocketTlsTest, PlainListenerFailsTheHandshakeWithTlsError)
{
    TScriptedServer server("127.0.0.1",
                           [](const TLink& link)
                           {
                               // A plain-text greeting arrives where the TLS handshake expects the
                               // server's reply, so the handshake must fail.
                               link.Send("220 plain text service ready\r\n");
                               link.WaitForStop();
                           });
    ASSERT_TRUE(server.Ok());
    TTCPBlockSocket socket;
    socket.SetConnectTimeout(10000);
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
    EXPECT_FALSE(socket.SSLDoConnect());
    EXPECT_EQ(socket.LastError(), kNetErrTls);
    // A description longer than the prefix shows that details from the TLS layer were appended.
    // SSLEnabled must stay false after the failure.
    EXPECT_GT(socket.LastErrorDesc().size(), std::string("TLS error: ").size()) << socket.LastErrorDesc();
    EXPECT_FALSE(socket.SSLEnabled());
}

} // namespace
