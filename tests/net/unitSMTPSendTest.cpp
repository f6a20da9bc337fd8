/*
 * Tests the SMTP client TSMTPSend in four ways: against loopback servers that play fixed scripts
 * byte for byte, against hostile servers that stall or flood, against a real local server helper,
 * and against stored fuzz inputs fed straight to the reply reader. TScriptedServer owns a
 * listening socket and a thread that accepts one connection at a time and hands it to a script as
 * a TPeer. An eventfd shared by the server and every TPeer lets the destructor wake any blocked
 * poll, so the thread can always be joined. TDialogue builds on it: it replays a greeting and a
 * list of expected-line/reply pairs and records under a mutex what the client actually sent. Each
 * test then compares Received() with Expected() once the client has finished.
 */
#include "net/unitSMTPSend.h"

#include <gtest/gtest.h>

#include "support/unitTextRoutines.h"
#include "testBlocking.h"
#include "testFixtures.h"
#include "testSmtpServer.h"
#include "testWait.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace wardlark;

namespace
{

// The server side of one scripted connection.
class TPeer
{
public:
    // Neither descriptor is owned here. Run closes the connection after the script returns, and
    // the server's destructor closes the eventfd, so a TPeer must not outlive the one script call
    // it was made for.
    TPeer(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}

    // False once the client is gone.
    bool Send(const std::string& bytes) const
    {
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
        // SIGPIPE, which would kill the test process. A short write also counts as failure, so the
        // hostile scripts' send loops end once the client is gone.
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Waits `milliseconds`; false when the server is being stopped.
    bool Pause(int milliseconds) const
    {
        pollfd stop{stopFd_, POLLIN, 0};
        // The eventfd becomes readable only after the destructor writes to it, so poll returns 0
        // exactly when the whole wait passed without a stop. A stop (1) or a poll error (-1) both
        // give false.
        return poll(&stop, 1, milliseconds) == 0;
    }
    // Bytes up to and including the next LF; "" when the client closed or the server stops.
    std::string ReadLine() const
    {
        std::string line;
        while (true)
        {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            // Waits on both the connection and the stop eventfd, so a script blocked here wakes
            // when the server is destroyed. The stop check wins even when a byte is also waiting.
            if (poll(fds, 2, -1) <= 0 || fds[1].revents != 0)
            {
                return "";
            }
            char c = 0;
            // One byte per recv leaves any bytes after the LF in the socket for the next call. A
            // return of 0 (client closed) or -1 gives an empty result, so a partial line without
            // an LF is dropped.
            if (recv(fd_, &c, 1, 0) != 1)
            {
                return "";
            }
            line += c;
            if (c == '\n')
            {
                return line;
            }
        }
    }
    // The message after a 354 reply, up to and including the line ".".
    std::string ReadData() const
    {
        std::string data;
        while (true)
        {
            const std::string line = ReadLine();
            data += line;
            // An empty line means the peer vanished mid-message; the data gathered so far is still
            // returned. Only the exact line ".\r\n" ends the message, so a stuffed "..\r\n" does
            // not.
            if (line.empty() || line == ".\r\n")
            {
                return data;
            }
        }
    }
    // Reads and discards until the client closes or the server stops. This keeps the connection
    // open until the client's own QUIT, abort or time-out ends it.
    void DrainUntilClosed() const
    {
        while (!ReadLine().empty())
        {
        }
    }

private:
    int fd_;
    int stopFd_;
};

// A loopback SMTP server that runs `script` on every connection, one at a time.
class TScriptedServer
{
public:
    // stopFd_ is set in the initialiser list, before anything can fail, because the destructor
    // writes to it and closes it in every case. Binding to port 0 lets the kernel pick a free
    // port, read back with getsockname. If any step fails, no thread starts and Port() stays
    // empty.
    explicit TScriptedServer(std::function<void(const TPeer&)> script)
        : stopFd_(eventfd(0, EFD_CLOEXEC)), script_(std::move(script))
    {
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listenFd_ >= 0 && bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(listenFd_, 4) == 0 && getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            port_ = std::to_string(ntohs(address.sin_port));
            // The thread captures this, so the object must stay where it is; copying is deleted
            // below for that reason.
            thread_ = std::thread([this] { Run(); });
        }
    }
    ~TScriptedServer()
    {
        const uint64_t one = 1;
        // Writing 1 leaves the eventfd readable for good, since nothing reads it back. That wakes
        // Run's poll and every TPeer poll in a running script, so the join cannot hang on a
        // blocked script.
        [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof one);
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
    TScriptedServer(const TScriptedServer&) = delete;
    TScriptedServer& operator=(const TScriptedServer&) = delete;

    const std::string& Port() const { return port_; }

private:
    // Serves connections strictly one after another. A second client waits in the listen backlog
    // of 4 until the current script returns.
    void Run()
    {
        while (true)
        {
            pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            // A stop ends the loop even when a connection is also pending, so no script starts
            // during destruction.
            if (poll(fds, 2, -1) < 0 || fds[1].revents != 0)
            {
                return;
            }
            // A failed accept is skipped instead of ending the loop, so one bad connection does
            // not stop the server.
            const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
            {
                continue;
            }
            const int one = 1;
            // TCP_NODELAY sends each small scripted write at once. Otherwise Nagle buffering could
            // delay replies in tests that time the client.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // The script runs on the server thread. Any state it writes that the test thread reads
            // needs a lock, as TDialogue and the handshake test use.
            script_(TPeer(fd, stopFd_));
            close(fd);
        }
    }

    // -1 marks a socket that was never opened, so the destructor skips closing it.
    int listenFd_ = -1;
    int stopFd_;
    std::string port_;
    std::function<void(const TPeer&)> script_;
    std::thread thread_;
};

// A dialogue: the greeting, then for every step what the client must send (a command line,
// or the whole message after a 354) and the server's answer. The server records what it got.
class TDialogue
{
public:
    // server_ is declared last. So greeting_ and steps_ exist before the server thread can reach
    // Play through the captured this, and server_ is destroyed first, joining the thread before
    // the members Play reads go away.
    TDialogue(std::string greeting, std::vector<std::pair<std::string, std::string>> steps)
        : greeting_(std::move(greeting)), steps_(std::move(steps)), server_([this](const TPeer& peer) { Play(peer); })
    {
    }

    const std::string& Port() const { return server_.Port(); }
    // Holds only the client side of each step. The comparison passes only when the client sent
    // exactly these lines, in order, and no step was cut short.
    std::vector<std::string> Expected() const
    {
        std::vector<std::string> expected;
        for (const auto& step : steps_)
        {
            expected.push_back(step.first);
        }
        return expected;
    }
    std::vector<std::string> Received() const
    {
        // Returns a copy taken under the lock, because Play may still be appending on the server
        // thread.
        std::lock_guard guard(lock_);
        return received_;
    }

private:
    // Each step first reads what the client sends, then answers with that step's reply. The kind
    // of read depends on the previous reply: after "354 go on\r\n" the next read gathers every
    // line up to ".\r\n" as one entry, while after "250 OK\r\n" it reads a single line.
    void Play(const TPeer& peer)
    {
        peer.Send(greeting_);
        bool data = false;
        for (const auto& step : steps_)
        {
            const std::string got = data ? peer.ReadData() : peer.ReadLine();
            if (got.empty())
            {
                // A closed client or a stop ends the script early. Received is then shorter than
                // Expected, and the test fails on the comparison.
                return;
            }
            {
                std::lock_guard guard(lock_);
                received_.push_back(got);
            }
            // rfind with position 0 is a prefix test: only replies that start with "354" switch to
            // reading a message.
            data = step.second.rfind("354", 0) == 0;
            peer.Send(step.second);
        }
        // After the last step the connection stays open until the client closes it. This way a
        // late QUIT or close is not met by a server that has already hung up.
        peer.DrainUntilClosed();
    }

    std::string greeting_;
    std::vector<std::pair<std::string, std::string>> steps_;
    mutable std::mutex lock_;
    std::vector<std::string> received_;
    TScriptedServer server_;
};

// Points the client at a loopback server. SystemName makes every EHLO and HELO line read
// "client.example", as the scripts expect. The hostile tests compare the timeout with chrono
// milliseconds.
void Configure(TSMTPSend& smtp, const std::string& port, int timeout = 5000)
{
    smtp.TargetHost = "127.0.0.1";
    smtp.TargetPort = port;
    smtp.Timeout = timeout;
    smtp.SystemName = "client.example";
}

// Lets message bodies be compared whether the real server stored CRLF or LF line ends.
std::string WithoutCR(std::string text)
{
    std::erase(text, '\r');
    return text;
}

// Binds an ephemeral loopback port and closes it without ever listening, so a connection to the
// returned port finds no listener and is refused.
std::string ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return std::to_string(ntohs(address.sin_port));
}

// Counts directory entries. Used on /proc/self/fd to compare the open descriptors before and after
// a test. The iterator's own descriptor shows up in both counts alike.
std::size_t CountEntries(const char* folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
    {
        ++count;
    }
    return count;
}

} // namespace

// ---- The address rule

TEST(SMTPSendTest, EmailAddressRule)
{
    // Each pair is an address and whether IsValidEmailAddress must accept it. The last cases show
    // that a quote, non-ASCII bytes and CR LF are refused. CR LF matters most, because it would
    // let an address carry an extra command.
    const std::pair<const char*, bool> cases[] = {
        {"user@example.com", true},
        {"a@b.c", true},
        {"first.last+tag_x-y@mail.example.org", true},
        {"a..b@c.d", true},         // the part before "@" is only checked for its characters
        {"@example.com", false},    // "@" at the first position
        {"userexample.com", false}, // no "@"
        {"user@", false},           // nothing after "@"
        {"user@localhost", false},  // one part only
        {"user@.example.com", false},
        {"user@example.com.", false},
        {"user@example..com", false},
        {"us er@example.com", false},
        {"user@exa mple.com", false},
        {"user@b@example.com", false}, // a second "@" is not an address character
        {"us\"er@example.com", false},
        {"c", false},
        {"", false},
        {"\xD0\xB8@example.com", false},
        {"user@example.com>\r\nRCPT TO:<x@y.z", false},
    };
    for (const auto& [address, valid] : cases)
    {
        // Streaming the address names the failing case in the output.
        EXPECT_EQ(IsValidEmailAddress(address), valid) << address;
    }
}

// ---- Capabilities

TEST(SMTPSendTest, CapabilitiesParsed)
{
    // The parser drops the first line, which names the server, and the empty "250-" line, and
    // keeps the text after each code in Lines. It collects AUTH mechanisms from both the "AUTH="
    // and "AUTH " forms, case-insensitively, upper-cased and without duplicates. So "AUTH=LOGIN"
    // and "auth cram-md5 PLAIN login" give LOGIN, CRAM-MD5, PLAIN.
    const TSMTPCapabilities caps =
        ParseSMTPCapabilities({"250-mx.example Hello", "250-SIZE 35882577", "250-8BITMIME", "250-AUTH=LOGIN",
                               "250-auth cram-md5 PLAIN login", "250-STARTTLS", "250-", "250 HELP"});
    EXPECT_TRUE(caps.Size);
    EXPECT_TRUE(caps.StartTls);
    EXPECT_EQ(caps.AuthMechanisms, (std::vector<std::string>{"LOGIN", "CRAM-MD5", "PLAIN"}));
    EXPECT_EQ(caps.Lines, (std::vector<std::string>{"SIZE 35882577", "8BITMIME", "AUTH=LOGIN",
                                                    "auth cram-md5 PLAIN login", "STARTTLS", "HELP"}));
    // The greeting line names the host, not a capability.
    EXPECT_FALSE(ParseSMTPCapabilities({"250 SIZE 100"}).Size);
}

// ---- Byte-exact dialogues against a scripted server

TEST(SMTPSendTest, SendsEnvelopeAndDotStuffedData)
{
    // The greeting is a two-line reply, which the client must read as one. SIZE=42 appears in MAIL
    // FROM only because the EHLO reply announced SIZE. The first message shows dot-stuffing:
    // ".hidden" goes out as "..hidden", "..two" as "...two", "a\nb\r\nc" as three lines, and the
    // final "." as "..", all before the terminating ".\r\n".
    TDialogue dialogue("220-mx.example ESMTP\r\n220 ready\r\n",
                       {{"EHLO client.example\r\n", "250-mx.example\r\n250-SIZE 1000\r\n250 HELP\r\n"},
                        {"RSET\r\n", "250 OK\r\n"},
                        {"MAIL FROM:<from@example.com> SIZE=42\r\n", "250 OK\r\n"},
                        {"RCPT TO:<one@example.com>\r\n", "250 OK\r\n"},
                        {"RCPT TO:<two@example.com>\r\n", "251 will forward\r\n"},
                        {"DATA\r\n", "354 go on\r\n"},
                        {"Subject: x\r\n\r\n..hidden\r\n...two\r\na\r\nb\r\nc\r\n\r\n..\r\n.\r\n", "250 queued\r\n"},
                        {"DATA\r\n", "354 go on\r\n"},
                        {"To: a\r\n\r\n..dot\r\n\r\nend\r\n.\r\n", "250 queued again\r\n"},
                        {"QUIT\r\n", "221 bye\r\n"}});
    TSMTPSend smtp;
    Configure(smtp, dialogue.Port());
    ASSERT_TRUE(smtp.Login()) << smtp.FullResult() << smtp.Sock().LastErrorDesc();
    EXPECT_TRUE(smtp.ESMTP());
    // The keyword matches case-insensitively: "size" finds "SIZE 1000", while the mere prefix
    // "SIZ" finds nothing.
    EXPECT_EQ(smtp.FindCap("size"), "SIZE 1000");
    EXPECT_EQ(smtp.FindCap("SIZ"), "");
    EXPECT_TRUE(smtp.Reset());
    EXPECT_TRUE(smtp.MailFrom("from@example.com", 42));
    EXPECT_TRUE(smtp.MailTo("one@example.com"));
    EXPECT_TRUE(smtp.MailTo("two@example.com"));
    // Lines holding line breaks are cut into lines; a final "." line is stuffed like any other.
    EXPECT_TRUE(smtp.MailData({"Subject: x", "", ".hidden", "..two", "a\nb\r\nc", "", "."}));
    EXPECT_EQ(smtp.ResultString(), "250 queued");
    // A composed text: any line break ends a line, the last one adds no empty line.
    EXPECT_TRUE(smtp.MailText("To: a\r\n\r\n.dot\n\nend\r\n"));
    EXPECT_EQ(smtp.ResultString(), "250 queued again");
    EXPECT_TRUE(smtp.Logout());
    EXPECT_FALSE(smtp.Connected());
    // The comparison catches any extra, missing or reordered command, byte for byte.
    EXPECT_EQ(dialogue.Received(), dialogue.Expected());
}

TEST(SMTPSendTest, SizeOnlyWhenAnnouncedAndHeloWhenEhloRefused)
{
    // EHLO is refused with 502, so the client falls back to HELO. With no extended greeting, SIZE
    // was never announced, and MAIL FROM goes out without SIZE=42 even though a size is passed.
    TDialogue dialogue("220 old server\r\n", {{"EHLO client.example\r\n", "502 Command not implemented\r\n"},
                                              {"HELO client.example\r\n", "250 hello\r\n"},
                                              {"MAIL FROM:<from@example.com>\r\n", "250 OK\r\n"},
                                              {"QUIT\r\n", "221 bye\r\n"}});
    TSMTPSend smtp;
    Configure(smtp, dialogue.Port());
    ASSERT_TRUE(smtp.Login()) << smtp.FullResult();
    EXPECT_FALSE(smtp.ESMTP());
    EXPECT_TRUE(smtp.MailFrom("from@example.com", 42));
    EXPECT_TRUE(smtp.Logout());
    EXPECT_EQ(dialogue.Received(), dialogue.Expected());
}

// name names the test instance. mechanisms is the list the server announces after "AUTH". exchange
// holds the client lines and server replies of the authentication itself.
struct TAuthCase
{
    const char* name;
    const char* mechanisms;
    std::vector<std::pair<std::string, std::string>> exchange;
};

class SMTPAuthTest : public testing::TestWithParam<TAuthCase>
{
};

TEST_P(SMTPAuthTest, AuthenticatesWithThePreferredMechanism)
{
    // The steps are the EHLO reply with this case's AUTH list, then the exchange, then QUIT. The
    // client must pick one mechanism and send exactly the lines listed.
    std::vector<std::pair<std::string, std::string>> steps = {
        {"EHLO client.example\r\n",
         std::string("250-mx.example\r\n250-AUTH ") + GetParam().mechanisms + "\r\n250 OK\r\n"}};
    steps.insert(steps.end(), GetParam().exchange.begin(), GetParam().exchange.end());
    steps.push_back({"QUIT\r\n", "221 bye\r\n"});
    TDialogue dialogue("220 ready\r\n", steps);
    TSMTPSend smtp;
    Configure(smtp, dialogue.Port());
    smtp.UserName = "tim";
    smtp.Password = "tanstaaftanstaaf";
    ASSERT_TRUE(smtp.Login()) << smtp.FullResult();
    EXPECT_TRUE(smtp.AuthDone());
    EXPECT_TRUE(smtp.Logout());
    EXPECT_EQ(dialogue.Received(), dialogue.Expected());
}

// The cases fix a preference order. CRAM-MD5 is chosen when offered, even when it is listed last.
// With only LOGIN and PLAIN, PLAIN is chosen and the credentials go in the AUTH line itself. LOGIN
// alone takes two more round trips, each client line answering a 334 challenge.
INSTANTIATE_TEST_SUITE_P(
    Mechanisms, SMTPAuthTest,
    testing::Values(
        // The digest of RFC 2195's example.
        TAuthCase{"CramMD5",
                  "LOGIN PLAIN CRAM-MD5",
                  {{"AUTH CRAM-MD5\r\n", "334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n"},
                   {"dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n", "235 Authentication successful\r\n"}}},
        TAuthCase{"Plain", "LOGIN PLAIN", {{"AUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm\r\n", "235 OK\r\n"}}},
        TAuthCase{"Login",
                  "LOGIN",
                  {{"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"},
                   {"dGlt\r\n", "334 UGFzc3dvcmQ6\r\n"},
                   {"dGFuc3RhYWZ0YW5zdGFhZg==\r\n", "235 OK\r\n"}}}),
    [](const testing::TestParamInfo<TAuthCase>& param) { return std::string(param.param.name); });

TEST(SMTPSendTest, RefusalsKeepTheServersReply)
{
    TDialogue dialogue("220 ready\r\n",
                       {{"EHLO client.example\r\n", "250 mx\r\n"},
                        {"MAIL FROM:<from@example.com>\r\n", "250 OK\r\n"},
                        {"RCPT TO:<nobody@example.com>\r\n", "550-5.1.1 No such user\r\n550 5.1.1 Try\tagain\r\n"},
                        {"QUIT\r\n", "221 bye\r\n"}});
    TSMTPSend smtp;
    Configure(smtp, dialogue.Port());
    ASSERT_TRUE(smtp.Login());
    EXPECT_TRUE(smtp.MailFrom("from@example.com", 10));
    EXPECT_FALSE(smtp.MailTo("nobody@example.com"));
    // The server's code is kept while the socket error stays 0, which tells a refusal apart from a
    // network failure.
    EXPECT_EQ(smtp.ResultCode(), 550);
    EXPECT_EQ(smtp.Sock().LastError(), 0);
    // One line for the log, control characters blanked.
    EXPECT_EQ(smtp.FullResult(), "550-5.1.1 No such user 550 5.1.1 Try again");
    // FullResultLines keeps the two reply lines separate, unlike the joined FullResult.
    EXPECT_EQ(smtp.FullResultLines().size(), 2u);
    EXPECT_TRUE(smtp.Logout());
    EXPECT_EQ(dialogue.Received(), dialogue.Expected());
}

TEST(SMTPSendTest, AuthFailsWhenNoMechanismIsOffered)
{
    // The only mechanism offered is unsupported. Because a user name is set, the client abandons
    // the login and disconnects. ResultCode 0 marks the failure as the client's own decision, with
    // its reason in FullResult.
    TDialogue dialogue("220 ready\r\n", {{"EHLO client.example\r\n", "250-mx\r\n250 AUTH GSSAPI\r\n"}});
    TSMTPSend smtp;
    Configure(smtp, dialogue.Port());
    smtp.UserName = "tim";
    EXPECT_FALSE(smtp.Login());
    EXPECT_FALSE(smtp.Connected());
    EXPECT_EQ(smtp.ResultCode(), 0);
    EXPECT_EQ(smtp.FullResult(), "The server offers no supported authentication method");
}

// Line breaks in an address would add commands of the caller's choosing.
TEST(SMTPSendTest, CommandWithLineBreakIsNotSent)
{
    // The script expects only EHLO and QUIT, so a MAIL FROM reaching the server would show up in
    // the final comparison.
    TDialogue dialogue("220 ready\r\n", {{"EHLO client.example\r\n", "250 mx\r\n"}, {"QUIT\r\n", "221 bye\r\n"}});
    TSMTPSend smtp;
    Configure(smtp, dialogue.Port());
    ASSERT_TRUE(smtp.Login());
    // The address carries CR LF and a second command. MailFrom refuses before anything is written.
    EXPECT_FALSE(smtp.MailFrom("a@b.c>\r\nRCPT TO:<x@y.z", 1));
    EXPECT_EQ(smtp.FullResult(), "Invalid character in command");
    EXPECT_TRUE(smtp.Logout());
    EXPECT_EQ(dialogue.Received(), dialogue.Expected());
}

// Bytes that arrive in the clear after the server's "220" to STARTTLS must not be taken for
// data protected by the TLS session that follows.
TEST(SMTPSendTest, StartTlsRefusesInjectedPlaintext)
{
    // The reply to STARTTLS carries a fake EHLO reply in the same write, right after the 220. The
    // client finds those bytes already buffered before the handshake and gives up.
    TDialogue dialogue("220 ready\r\n", {{"EHLO client.example\r\n", "250-mx\r\n250 STARTTLS\r\n"},
                                         {"STARTTLS\r\n", "220 go ahead\r\n250-mx\r\n250 AUTH PLAIN\r\n"}});
    TSMTPSend smtp;
    Configure(smtp, dialogue.Port());
    smtp.AutoTLS = true;
    EXPECT_FALSE(smtp.Login());
    EXPECT_EQ(smtp.FullResult(), "Data received before the TLS handshake");
    EXPECT_FALSE(smtp.Connected());
}

// A server that offers STARTTLS and then refuses it leaves the session in the clear: the
// credentials must not follow, and the reason says why the login stopped. Without credentials
// the message still goes.
TEST(SMTPSendTest, RefusedStartTlsKeepsCredentialsBack)
{
    // The offer announces both STARTTLS and AUTH, so after STARTTLS is refused the client could
    // still authenticate in the clear; the first block checks that it does not.
    const std::string offer = "250-mx\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n";
    {
        // The AUTH PLAIN step is scripted but must never be reached. Received is compared with the
        // first two lines only.
        TDialogue dialogue("220 ready\r\n", {{"EHLO client.example\r\n", offer},
                                             {"STARTTLS\r\n", "454 4.7.0 TLS not available\r\n"},
                                             {"AUTH PLAIN AGFsaWNlAHNlY3JldA==\r\n", "235 ok\r\n"}});
        TSMTPSend smtp;
        Configure(smtp, dialogue.Port());
        smtp.UserName = "alice";
        smtp.Password = "secret";
        EXPECT_FALSE(smtp.Login());
        // Socket error 0 shows that the stop followed a well-formed 454 reply, not a network
        // failure.
        EXPECT_EQ(smtp.Sock().LastError(), 0);
        EXPECT_EQ(smtp.FullResult(), "The server offered STARTTLS but refused it (454 4.7.0 TLS not available); the "
                                     "credentials are not sent in clear text");
        EXPECT_FALSE(smtp.Connected());
        const std::vector<std::string> sent = {"EHLO client.example\r\n", "STARTTLS\r\n"};
        EXPECT_EQ(dialogue.Received(), sent);
    }
    {
        // Same offer without credentials: after the 454 the session goes on in the clear, and RSET
        // and QUIT still go through.
        TDialogue dialogue("220 ready\r\n", {{"EHLO client.example\r\n", offer},
                                             {"STARTTLS\r\n", "454 4.7.0 TLS not available\r\n"},
                                             {"RSET\r\n", "250 ok\r\n"},
                                             {"QUIT\r\n", "221 bye\r\n"}});
        TSMTPSend smtp;
        Configure(smtp, dialogue.Port());
        ASSERT_TRUE(smtp.Login()) << smtp.FullResult();
        EXPECT_FALSE(smtp.TlsActive());
        EXPECT_TRUE(smtp.Reset());
        EXPECT_TRUE(smtp.Logout());
        EXPECT_EQ(dialogue.Received(), dialogue.Expected());
    }
}

// The server accepts STARTTLS and the handshake then fails (here: it hangs up). The connection
// is gone; credentials never go in the clear, while a session without them connects once more
// and sends in the clear, without asking for STARTTLS again.
TEST(SMTPSendTest, FailedStartTlsHandshake)
{
    // Runs twice, with and without credentials. The server records each connection's lines
    // separately. On STARTTLS it replies 220 and returns, so Run closes the connection and the
    // client's TLS handshake fails.
    for (const bool withCredentials : {true, false})
    {
        SCOPED_TRACE(withCredentials ? "with credentials" : "without credentials");
        std::mutex lock;
        std::vector<std::vector<std::string>> connections;
        TScriptedServer server(
            [&](const TPeer& peer)
            {
                // Each connection takes the next slot under the lock, and the slot index stays
                // fixed for that connection's records.
                std::size_t index = 0;
                {
                    std::lock_guard guard(lock);
                    index = connections.size();
                    connections.emplace_back();
                }
                const auto record = [&](const std::string& line)
                {
                    std::lock_guard guard(lock);
                    connections[index].push_back(line);
                };
                peer.Send("220 ready\r\n");
                for (std::string line = peer.ReadLine(); !line.empty(); line = peer.ReadLine())
                {
                    record(line);
                    if (line.rfind("EHLO", 0) == 0)
                        peer.Send("250-mx\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n");
                    else if (line == "STARTTLS\r\n")
                    {
                        peer.Send("220 go ahead\r\n");
                        // Returning ends the script, and Run then closes the socket under the
                        // client's handshake.
                        return;
                    }
                    else if (line == "QUIT\r\n")
                        peer.Send("221 bye\r\n");
                    else
                        peer.Send("250 ok\r\n");
                }
            });
        TSMTPSend smtp;
        Configure(smtp, server.Port());
        if (withCredentials)
        {
            smtp.UserName = "alice";
            smtp.Password = "secret";
            EXPECT_FALSE(smtp.Login());
            // With credentials there is no second connection. The failed handshake's socket error
            // stays as the reason.
            EXPECT_NE(smtp.Sock().LastError(), 0) << "the handshake's failure is the reason";
        }
        else
        {
            // Without credentials the client connects a second time and does not ask for STARTTLS
            // again. That second connection carries only EHLO and QUIT.
            ASSERT_TRUE(smtp.Login()) << smtp.FullResult() << smtp.Sock().LastErrorDesc();
            EXPECT_FALSE(smtp.TlsActive());
            EXPECT_TRUE(smtp.Logout());
        }
        // The guard is declared after server, so it is released before server is destroyed at the
        // end of the loop body. A script still recording on the server thread can then finish
        // before the join.
        std::lock_guard guard(lock);
        ASSERT_EQ(connections.size(), withCredentials ? 1u : 2u);
        const std::vector<std::string> first = {"EHLO client.example\r\n", "STARTTLS\r\n"};
        EXPECT_EQ(connections[0], first);
        if (!withCredentials)
        {
            const std::vector<std::string> second = {"EHLO client.example\r\n", "QUIT\r\n"};
            EXPECT_EQ(connections[1], second);
        }
    }
}

TEST(SMTPSendTest, MalformedGreetingFails)
{
    // No steps: the server only sends a non-SMTP greeting, then waits for the client to close.
    TDialogue dialogue("HTTP/1.1 400 Bad Request\r\n", {});
    TSMTPSend smtp;
    Configure(smtp, dialogue.Port());
    EXPECT_FALSE(smtp.Login());
    // A line that does not start with a reply code is not taken as a reply. So the code stays 0
    // and the line is quoted in the reason.
    EXPECT_EQ(smtp.ResultCode(), 0);
    EXPECT_EQ(smtp.FullResult(), "Malformed reply: HTTP/1.1 400 Bad Request");
}

TEST(SMTPSendTest, UnreachableServerGivesTheSocketError)
{
    TSMTPSend smtp;
    Configure(smtp, ClosedPort());
    EXPECT_FALSE(smtp.Login());
    // ECONNREFUSED comes from the connect itself. Logout then fails because no connection was ever
    // made.
    EXPECT_EQ(smtp.Sock().LastError(), ECONNREFUSED);
    EXPECT_EQ(smtp.Sock().LastErrorDesc(), "Connection refused");
    EXPECT_FALSE(smtp.Logout());
}

// ---- Hostile servers: each must end within the time-out with the socket's error or the
// client's own reason, and leave no thread or descriptor behind.

struct THostileCase
{
    const char* name;
    std::function<void(const TPeer&)> script;
    // 0 here, together with a reply prefix, marks a failure the client decided on from what it
    // read.
    int socketError; // expected Sock().LastError(); 0: a reply-level failure
    // FullResult must start with this text, so an empty reply accepts any reason.
    const char* reply;
};

class SMTPHostileServerTest : public testing::TestWithParam<THostileCase>
{
};

TEST_P(SMTPHostileServerTest, EndsWithinTheTimeout)
{
    constexpr int kTimeout = 1500;
    // The descriptor and thread counts taken before the test must return to these values once the
    // server and client are destroyed, showing that neither leaked.
    const std::size_t descriptors = CountEntries("/proc/self/fd");
    const std::size_t threads = test::ThreadCount();
    {
        TScriptedServer server(GetParam().script);
        TSMTPSend smtp;
        Configure(smtp, server.Port(), kTimeout);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(smtp.Login());
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // With room for a loaded machine: each server would go on for ever.
        EXPECT_LT(elapsed, std::chrono::milliseconds(kTimeout + test::kWaitMs));
        // The socket error tells a time-out or an overlong line apart from a failure the client
        // decided on from a reply.
        EXPECT_EQ(smtp.Sock().LastError(), GetParam().socketError) << smtp.Sock().LastErrorDesc();
        EXPECT_EQ(smtp.FullResult().rfind(GetParam().reply, 0), 0u) << smtp.FullResult();
        EXPECT_FALSE(smtp.Connected());
    }
    EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
    EXPECT_EQ(test::WaitForThreadCount(threads), threads);
}

// StallsAfterGreeting never answers EHLO. DripsAByteASecond sends an endless greeting one byte a
// second, each byte inside the time-out, so the test holds only if the time-out bounds the whole
// reply rather than each read. EndlessContinuationLines floods "250-" lines until the client stops
// at its own reply limit. SlowContinuationLines adds a line every 20 ms, which must end by
// time-out. EndlessLine never ends its line and must hit the line-length error.
INSTANTIATE_TEST_SUITE_P(Servers, SMTPHostileServerTest,
                         testing::Values(THostileCase{"StallsAfterGreeting",
                                                      [](const TPeer& peer)
                                                      {
                                                          peer.Send("220 ready\r\n");
                                                          peer.DrainUntilClosed();
                                                      },
                                                      kNetErrTimeout, ""},
                                         THostileCase{"DripsAByteASecond",
                                                      [](const TPeer& peer)
                                                      {
                                                          const std::string greeting =
                                                              "220 a greeting that never ends ";
                                                          // The loop ends when a send fails because the client
                                                          // has gone, or when Pause reports that the server is
                                                          // stopping.
                                                          for (std::size_t i = 0;
                                                               peer.Send(std::string(1, greeting[i % greeting.size()]));
                                                               ++i)
                                                          {
                                                              if (!peer.Pause(1000))
                                                              {
                                                                  return;
                                                              }
                                                          }
                                                      },
                                                      kNetErrTimeout, ""},
                                         THostileCase{"EndlessContinuationLines",
                                                      [](const TPeer& peer)
                                                      {
                                                          peer.Send("220 ready\r\n");
                                                          // Consumes the EHLO line, then floods continuation
                                                          // lines until the client closes.
                                                          peer.ReadLine();
                                                          while (peer.Send("250-and one more capability\r\n"))
                                                          {
                                                          }
                                                      },
                                                      0, "Reply too long: 250-and one more capability"},
                                         THostileCase{"SlowContinuationLines",
                                                      [](const TPeer& peer)
                                                      {
                                                          peer.Send("220 ready\r\n");
                                                          peer.ReadLine();
                                                          while (peer.Send("250-slow\r\n") && peer.Pause(20))
                                                          {
                                                          }
                                                      },
                                                      kNetErrTimeout, ""},
                                         THostileCase{"EndlessLine",
                                                      [](const TPeer& peer)
                                                      {
                                                          // A reply code and a space with no line end,
                                                          // followed by 4096-byte chunks of x for as long as
                                                          // the client reads.
                                                          peer.Send("220 ");
                                                          while (peer.Send(std::string(4096, 'x')))
                                                          {
                                                          }
                                                      },
                                                      kNetErrLineTooLong, ""}),
                         [](const testing::TestParamInfo<THostileCase>& param)
                         { return std::string(param.param.name); });

// The lent token, raised while the client waits for the reply to EHLO, ends the login.
TEST(SMTPSendTest, AbortFromAnotherThread)
{
    // Set by the server thread once EHLO arrives. The aborter then raises the token only while the
    // client is waiting for the EHLO reply.
    std::atomic<bool> helloArrived{false};
    TScriptedServer server(
        [&helloArrived](const TPeer& peer)
        {
            peer.Send("220 ready\r\n");
            if (!peer.ReadLine().empty())
                helloArrived = true;
            peer.DrainUntilClosed();
        });
    TAbortToken abort;
    TSMTPSend smtp;
    smtp.SetAbortToken(&abort);
    // The time-out is far beyond the test's run time. Ending by time-out would give
    // kNetErrTimeout, not the kNetErrAborted checked below.
    Configure(smtp, server.Port(), 60000);
    test::TAbortWhenBlocked aborter(abort, [&helloArrived] { return helloArrived.load(); });
    EXPECT_FALSE(smtp.Login());
    // Join reports whether the aborter raised the token; the message names the case where the
    // condition never held.
    EXPECT_TRUE(aborter.Join()) << "the login never waited for the reply";
    EXPECT_EQ(smtp.Sock().LastError(), kNetErrAborted);
    // Every later step fails at once.
    EXPECT_FALSE(smtp.Login());
    EXPECT_EQ(smtp.Sock().LastError(), kNetErrAborted);
}

// ---- Against a real server

namespace
{

// Logs in, sends `lines` from `from` to `to` and logs out; any failure is a test failure.
void SendThrough(TSMTPSend& smtp, const std::string& from, const std::vector<std::string>& to,
                 const std::vector<std::string>& lines)
{
    // ASSERT_* returns only from this helper, so the calling test keeps running after a fatal
    // failure here.
    ASSERT_TRUE(smtp.Login()) << smtp.FullResult() << " / " << smtp.Sock().LastErrorDesc();
    ASSERT_TRUE(smtp.Reset()) << smtp.FullResult();
    // The size 100 is only passed on when the server announces SIZE.
    ASSERT_TRUE(smtp.MailFrom(from, 100)) << smtp.FullResult();
    for (const std::string& recipient : to)
    {
        ASSERT_TRUE(smtp.MailTo(recipient)) << smtp.FullResult();
    }
    ASSERT_TRUE(smtp.MailData(lines)) << smtp.FullResult();
    EXPECT_TRUE(smtp.Logout()) << smtp.FullResult();
}

// The blank line separates headers from body. ".Dotted line" and "." must arrive unchanged after
// the client stuffs them and the server removes the stuffing, as the body checks below expect.
const std::vector<std::string> kTestMessage = {
    "From: sender@example.com", "To: rcpt@example.org", "Subject: Real server", "", "First line", ".Dotted line", "."};

} // namespace

TEST(SMTPSendTest, OpenSmtpdDeliversPlainSession)
{
    test::TSmtpServer server({});
    ASSERT_TRUE(server.Ok()) << server.Error();
    TSMTPSend smtp;
    Configure(smtp, server.Port(), 10000);
    // The login must still succeed with an empty SystemName.
    smtp.SystemName = "";
    SendThrough(smtp, "sender@example.com", {"rcpt@example.org", "second@example.net"}, kTestMessage);
    EXPECT_FALSE(smtp.TlsActive());
    EXPECT_TRUE(smtp.Capabilities().Size);
    // One copy per recipient.
    const std::vector<std::string> messages = server.WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2u) << server.Log();
    for (const std::string& message : messages)
    {
        // Return-Path is added on delivery and carries the envelope sender given to MailFrom.
        EXPECT_NE(message.find("Return-Path: <sender@example.com>"), std::string::npos) << message;
        const auto parsed = test::ParseMimeMessage(message);
        EXPECT_EQ(parsed.at("subject"), "Real server");
        // Both dot lines come back unstuffed, with the final "." as ordinary body text.
        EXPECT_EQ(WithoutCR(parsed.at("part0.text")), "First line\n.Dotted line\n.\n");
        EXPECT_EQ(parsed.at("defects"), "0");
    }
}

// mechanism is the only one the server is told to offer. implicitTls picks the TLS port with
// FullSSL instead of the plain port with STARTTLS.
struct TRealCase
{
    const char* name;
    const char* mechanism;
    bool implicitTls;
};

class SMTPRealServerTest : public testing::TestWithParam<TRealCase>
{
};

TEST_P(SMTPRealServerTest, AuthenticatesOverTls)
{
    test::TSmtpServer::TOptions options;
    options.Kind = test::TSmtpServer::TKind::AioSMTPD;
    options.RequireAuth = true;
    options.Mechanisms = {GetParam().mechanism};
    test::TSmtpServer server(options);
    ASSERT_TRUE(server.Ok()) << server.Error();
    TSMTPSend smtp;
    Configure(smtp, GetParam().implicitTls ? server.TlsPort() : server.Port(), 10000);
    // Exactly one of the two is set: TLS from the first byte on the TLS port, or STARTTLS on the
    // plain port.
    smtp.FullSSL = GetParam().implicitTls;
    smtp.AutoTLS = !GetParam().implicitTls;
    smtp.UserName = options.User;
    smtp.Password = options.Password;
    SendThrough(smtp, "sender@example.com", {"rcpt@example.org"}, kTestMessage);
    EXPECT_TRUE(smtp.AuthDone());
    const std::vector<std::string> messages = server.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u) << server.Log();
    // The server helper puts the envelope first, as headers, so sender and recipient can be
    // checked exactly as given.
    EXPECT_EQ(messages[0].rfind("X-Envelope-From: <sender@example.com>\r\nX-Envelope-To: <rcpt@example.org>\r\n", 0),
              0u);
    const auto parsed = test::ParseMimeMessage(messages[0]);
    EXPECT_EQ(WithoutCR(parsed.at("part0.text")), "First line\n.Dotted line\n.\n");
}

// Three mechanisms over STARTTLS and two over implicit TLS.
INSTANTIATE_TEST_SUITE_P(Tls, SMTPRealServerTest,
                         testing::Values(TRealCase{"StartTlsCramMD5", "CRAM-MD5", false},
                                         TRealCase{"StartTlsPlain", "PLAIN", false},
                                         TRealCase{"StartTlsLogin", "LOGIN", false},
                                         TRealCase{"ImplicitTlsPlain", "PLAIN", true},
                                         TRealCase{"ImplicitTlsCramMD5", "CRAM-MD5", true}),
                         [](const testing::TestParamInfo<TRealCase>& param) { return std::string(param.param.name); });

TEST(SMTPSendTest, RealServerRefusesWrongPasswordAndAuthWithoutTls)
{
    test::TSmtpServer::TOptions options;
    options.Kind = test::TSmtpServer::TKind::AioSMTPD;
    options.RequireAuth = true;
    test::TSmtpServer server(options);
    ASSERT_TRUE(server.Ok()) << server.Error();

    TSMTPSend wrong;
    Configure(wrong, server.Port(), 10000);
    wrong.AutoTLS = true;
    wrong.UserName = options.User;
    wrong.Password = "not the password";
    EXPECT_FALSE(wrong.Login());
    // The wrong password is refused after the session has started. That is a reply-level failure,
    // so the socket error stays 0 and the code is 535.
    EXPECT_EQ(wrong.Sock().LastError(), 0);
    EXPECT_EQ(wrong.ResultCode(), 535) << wrong.FullResult();

    // Without STARTTLS this server offers no AUTH at all.
    TSMTPSend clear;
    Configure(clear, server.Port(), 10000);
    clear.AutoTLS = false;
    clear.UserName = options.User;
    clear.Password = options.Password;
    EXPECT_FALSE(clear.Login());
    EXPECT_FALSE(clear.TlsActive());
    // Because credentials are set and no mechanism is offered, the client gives up rather than
    // going on without authenticating.
    EXPECT_EQ(clear.FullResult(), "The server offers no supported authentication method");

    // Unauthenticated, the envelope is refused.
    TSMTPSend anonymous;
    Configure(anonymous, server.Port(), 10000);
    anonymous.AutoTLS = true;
    // Login without credentials succeeds over STARTTLS, but the server refuses MAIL FROM with 530
    // because it requires authentication.
    ASSERT_TRUE(anonymous.Login()) << anonymous.FullResult();
    EXPECT_TRUE(anonymous.TlsActive());
    EXPECT_FALSE(anonymous.MailFrom("sender@example.com", 10));
    EXPECT_EQ(anonymous.ResultCode(), 530) << anonymous.FullResult();
    EXPECT_TRUE(anonymous.Logout());
}

// ---- Fuzz regressions

namespace
{

// Feeds `input` as a server's byte stream to the reply reader and parses every reply, as the
// fuzz target does.
void ReplayReplies(const std::string& input)
{
    int fds[2];
    // A stream socketpair stands in for the server connection, with no network involved.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int size = 1 << 20;
    // Both buffers are raised to 1 MiB, so an input up to about that size can be written before
    // anything reads. Closing the writing end then gives end of stream after the last byte.
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ASSERT_EQ(send(fds[1], input.data(), input.size(), MSG_NOSIGNAL), static_cast<ssize_t>(input.size()));
    close(fds[1]);
    // Uses the reply framing the SMTP client reads with, driven directly. Adopt hands the read end
    // to the client's socket.
    TLineClient client(std::make_unique<TCodedReplyFraming>());
    client.Sock().Adopt(fds[0]);
    client.SetTimeout(1000);
    int replies = 0;
    // The loop runs until ReadReply fails, at end of stream or on a reply the reader rejects. Each
    // reply is also parsed for capabilities, which must cope with it.
    while (client.ReadReply())
    {
        ParseSMTPCapabilities(client.LastReply().Lines);
        // The reader must enforce its own line limit on every reply it hands out.
        ASSERT_LE(client.LastReply().Lines.size(), client.Limits().MaxReplyLines);
        ++replies;
        // Each reply uses at least one input byte, so more replies than bytes would mean the
        // reader is no longer advancing.
        ASSERT_LE(replies, static_cast<int>(input.size()));
    }
    // However the loop ended, the client must have dropped the connection.
    EXPECT_FALSE(client.Connected());
}

} // namespace

TEST(SMTPSendTest, FuzzRegressionsReplay)
{
    const std::filesystem::path folder = std::filesystem::path(WARDLARK_SOURCE_DIR) / "fuzz/regressions/SMTPReply";
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    // Each file in the folder is replayed as one server byte stream. SCOPED_TRACE names the file
    // in any failure.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        SCOPED_TRACE(entry.path().filename().string());
        ReplayReplies(test::ReadWholeFile(entry.path().string()));
    }
}
