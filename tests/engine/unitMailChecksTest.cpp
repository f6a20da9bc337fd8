/*
 * Tests the FTP, POP3, IMAP and SMTP checks by running monitors through the worker cycle against
 * real servers (vsftpd, Dovecot, an aiosmtpd mail server) and against scripted servers that
 * misbehave. Each test builds monitor option text with the helpers at the top, runs `Check` on it
 * and compares status, reason and lines of the log file against a table of cases. The vsftpd and
 * Dovecot servers are started once per suite in `SetUpTestSuite`, left null when not installed or
 * not started, and every test of that suite is then skipped in `SetUp`. The scripted servers
 * answer command lines through `Converse`, so each test controls every reply the client gets.
 */
#include "engine/unitMailChecks.h"
#include "config/unitMonitorOptions.h"
#include "engine/engineFixtures.h"
#include "testBlocking.h"
#include "testMailServers.h"
#include "testServers.h"
#include "testSmtpServer.h"
#include "testWait.h"

#include <chrono>
#include <memory>

using namespace wardlark;
using test::TDovecotServer;
using test::TVsftpdServer;

namespace
{

// Builds a monitor's option text: `extra` is loaded first and the host, port, user and password
// are written after it; the password goes through `WritePassword` rather than `WriteString`.
std::string LoginOptions(const std::string& host, int port, const std::string& user, const std::string& password,
                         const std::string& extra = "")
{
    TOptionsList options;
    options.SetText(extra);
    options.WriteString(mo::kHost, host);
    options.WriteString(mo::kPort, std::to_string(port));
    options.WriteString(mo::kUser, user);
    options.WritePassword(mo::kPass, password);
    return options.Text();
}

// True when a line of `log` is `pattern` with its "*" standing for the time:
// "0|2|*|Using passive mode.".
bool HasLogLine(const std::string& log, const std::string& pattern)
{
    // Splits the pattern at its first "*": for "0|2|*|Using passive mode." head is "0|2|" and tail
    // is "|Using passive mode.", so a line matches when it starts with head and ends with tail,
    // whatever time sits between.
    const std::string head = pattern.substr(0, pattern.find('*'));
    const std::string tail = pattern.substr(pattern.find('*') + 1);
    std::size_t start = 0;
    while (start < log.size())
    {
        std::size_t end = log.find("\r\n", start);
        if (end == std::string::npos)
            end = log.size();
        const std::string_view line(log.data() + start, end - start);
        // The length test keeps head and tail from overlapping, so a line shorter than both
        // together can never match.
        if (line.size() >= head.size() + tail.size() && line.substr(0, head.size()) == head &&
            line.substr(line.size() - tail.size()) == tail)
            return true;
        // Skips the CRLF; on the last line, which has no CRLF, start lands past the end and the
        // loop stops, and an empty log returns false at once.
        start = end + 2;
    }
    return false;
}

// Writes each pair into a fresh list in order; an empty value is still written, which the
// configuration cases use to give an empty host.
std::string Extra(std::initializer_list<std::pair<std::string_view, std::string>> values)
{
    TOptionsList options;
    for (const auto& [name, value] : values)
        options.WriteString(name, value);
    return options.Text();
}

// FTP checks through the real worker cycle against vsftpd: one server with explicit TLS, one
// with implicit TLS and one on IPv6, shared by the suite.
class FTPCheck : public test::TWorkerTest
{
protected:
    // When vsftpd is not installed all three pointers stay null, and `SetUp` then skips every test
    // of the suite instead of failing it.
    static void SetUpTestSuite()
    {
        if (!TVsftpdServer::Installed())
            return;
        explicit_ = Started(new TVsftpdServer());
        implicit_ = Started(new TVsftpdServer({true, false}));
        ipv6_ = Started(new TVsftpdServer({false, true}));
    }
    // Returns the started server, or records a failure carrying the server's log, deletes it and
    // returns null.
    static TVsftpdServer* Started(TVsftpdServer* server)
    {
        if (server->Start())
            return server;
        ADD_FAILURE() << server->Log();
        delete server;
        return nullptr;
    }
    static void TearDownTestSuite()
    {
        // Deletes and nulls each server so the pointers never dangle between suite runs; deleting
        // a null pointer does nothing.
        for (TVsftpdServer** server : {&explicit_, &implicit_, &ipv6_})
        {
            delete *server;
            *server = nullptr;
        }
    }
    void SetUp() override
    {
        test::TWorkerTest::SetUp();
        // A test here may use any of the three servers, so one missing server skips the test.
        if (explicit_ == nullptr || implicit_ == nullptr || ipv6_ == nullptr)
            WARDLARK_SKIP_WITHOUT(TVsftpdServer::MissingText());
    }

    // Used by every FTP case so each gets the same 10000 timeout.
    static std::unique_ptr<TWardlark> FTPMonitor(const TVsftpdServer& server, const std::string& user,
                                                 const std::string& password, const std::string& extra)
    {
        auto monitor = Monitor(mtFTP, LoginOptions(server.Host(), server.Port(), user, password, extra));
        monitor->Timeout = 10000;
        return monitor;
    }

    static TVsftpdServer* explicit_;
    static TVsftpdServer* implicit_;
    static TVsftpdServer* ipv6_;
};

TVsftpdServer* FTPCheck::explicit_ = nullptr;
TVsftpdServer* FTPCheck::implicit_ = nullptr;
TVsftpdServer* FTPCheck::ipv6_ = nullptr;

TEST_F(FTPCheck, LogsInAndDownloads)
{
    // Decimal length of the hello file, used to build the expected "N bytes successfully
    // downloaded." reason.
    const std::string hello = std::to_string(std::string(TVsftpdServer::kHelloContent).size());
    const struct
    {
        const char* name;
        TVsftpdServer* server;
        std::string user, password, action, file, passive;
        int status;
        std::string reason;
        std::string logged; // a line of the short log, "" for none
    } cases[] = {
        {"anonymous, no action", explicit_, "", "", "", "", "TRUE", msOK, "Connection established.",
         "0|2|*|Using explicit TLS."},
        {"anonymous passive", explicit_, "", "", "Download", "hello.txt", "TRUE", msOK,
         hello + " bytes successfully downloaded.", "0|2|*|Using passive mode."},
        {"anonymous active", explicit_, "", "", "Download", "big.bin", "FALSE", msOK,
         "70000 bytes successfully downloaded.", "0|0|*|Downloading big.bin"},
        {"user", explicit_, TVsftpdServer::kUser, TVsftpdServer::kPassword, "Download", "user.txt", "TRUE", msOK,
         std::to_string(std::string(TVsftpdServer::kUserFileContent).size()) + " bytes successfully downloaded.",
         "0|4|*|Username: wlftp"},
        {"wrong password", explicit_, TVsftpdServer::kUser, "wrong", "Download", "user.txt", "TRUE", msFailure,
         "FTP error: 530 Login incorrect.", ""},
        {"missing file", explicit_, "", "", "Download", "missing.txt", "TRUE", msFailure,
         "FTP error: 550 Failed to open file.", ""},
        {"implicit TLS passive", implicit_, "", "", "Download", "big.bin", "TRUE", msOK,
         "70000 bytes successfully downloaded.", "0|2|*|Using secure connection."},
        {"implicit TLS active", implicit_, TVsftpdServer::kUser, TVsftpdServer::kPassword, "Download", "user.txt",
         "FALSE", msOK, "17 bytes successfully downloaded.", ""},
        {"IPv6 passive", ipv6_, "", "", "Download", "big.bin", "TRUE", msOK, "70000 bytes successfully downloaded.",
         ""},
        {"IPv6 active", ipv6_, "", "", "Download", "hello.txt", "FALSE", msOK,
         hello + " bytes successfully downloaded.", ""},
    };
    for (const auto& c : cases)
    {
        // Action, server file and passive mode are set for every case; an empty action or file is
        // still written.
        std::string extra = Extra({{mo::kAction, c.action}, {mo::kServerFile, c.file}, {mo::kPassiveMode, c.passive}});
        // The implicit TLS server needs `UseSSL` too; it is joined with CRLF because option text
        // holds one setting per CRLF-separated line.
        if (c.server == implicit_)
            extra += "\r\n" + Extra({{mo::kUseSSL, "TRUE"}});
        const TWardlark& result = Check(*FTPMonitor(*c.server, c.user, c.password, extra));
        EXPECT_EQ(result.Status, c.status) << c.name << "\n" << LogFile(result);
        EXPECT_EQ(result.Reason, c.reason) << c.name << "\n" << LogFile(result);
        // Every case, failures included, must log the connection to the server's host and port.
        EXPECT_TRUE(HasLogLine(LogFile(result),
                               "0|0|*|Connecting to " + c.server->Host() + ":" + std::to_string(c.server->Port())))
            << c.name;
        // An empty `logged` means no particular line is required.
        if (!c.logged.empty())
        {
            EXPECT_TRUE(HasLogLine(LogFile(result), c.logged)) << c.name << "\n" << LogFile(result);
        }
        // The password must not appear in the log; empty passwords are left out because finding ""
        // always succeeds.
        if (!c.password.empty())
        {
            EXPECT_EQ(LogFile(result).find(c.password), std::string::npos) << c.name;
        }
    }
}

TEST_F(FTPCheck, SavesAndValidatesTheDownloadedFile)
{
    // The same saved file is used by both cases, each overwriting it.
    const std::string saved = folder_.File("saved.bin");
    const struct
    {
        std::string filter;
        int status;
        std::string reason;
    } cases[] = {
        {"hello and server", msOK, "26 bytes successfully downloaded."},
        {"absent", msFailure, "The downloaded content is not valid."},
    };
    for (const auto& c : cases)
    {
        // Saves the downloaded content to `saved` and checks it against `filter`; with "absent"
        // the check fails.
        const std::string extra = Extra({{mo::kAction, "Download"},
                                         {mo::kServerFile, "hello.txt"},
                                         {mo::kPassiveMode, "TRUE"},
                                         {mo::kSaveContent, "TRUE"},
                                         {mo::kContentFilename, saved},
                                         {mo::kContentFilter, c.filter}});
        const TWardlark& result = Check(*FTPMonitor(*explicit_, "", "", extra));
        EXPECT_EQ(result.Status, c.status) << c.filter << "\n" << LogFile(result);
        EXPECT_EQ(result.Reason, c.reason) << c.filter;
        EXPECT_TRUE(HasLogLine(LogFile(result), "0|0|*|Saving content to " + saved)) << result.LastCheckLog;
        // Both cases expect the file to hold the whole hello content, so the content is saved even
        // when it fails validation.
        EXPECT_EQ(test::ReadWholeFile(saved), TVsftpdServer::kHelloContent);
    }
}

// Mistakes in the settings end the check before any connection.
class LoginCheckConfig : public test::TWorkerTest
{
};

// Each case must end with a configuration error and no "Connecting to" line, so the settings are
// checked before any connection; a host of only spaces counts as missing, like an empty or absent
// one.
TEST_F(LoginCheckConfig, MissingHostFileOrAddressesAreConfigurationErrors)
{
    const struct
    {
        int type;
        std::string options;
        std::string reason;
    } cases[] = {
        {mtFTP, Extra({{mo::kHost, "  "}}), "Host is not specified."},
        {mtPOP3, "", "Host is not specified."},
        {mtIMAP, Extra({{mo::kHost, ""}}), "Host is not specified."},
        {mtSMTP, "", "Host is not specified."},
        {mtFTP, Extra({{mo::kHost, "127.0.0.1"}, {mo::kAction, "Download"}, {mo::kServerFile, " "}}),
         "Server filename is not specified."},
        {mtSMTP, Extra({{mo::kHost, "127.0.0.1"}, {mo::kSendMail, "TRUE"}, {mo::kSender, "a@example.com"}}),
         "Recipient e-mail is not specified."},
        {mtSMTP, Extra({{mo::kHost, "127.0.0.1"}, {mo::kSendMail, "TRUE"}, {mo::kRecipient, "a@example.com"}}),
         "Sender e-mail is not specified."},
        // The recipient is taken whole: two addresses are not one valid address.
        {mtSMTP,
         Extra({{mo::kHost, "127.0.0.1"},
                {mo::kSendMail, "TRUE"},
                {mo::kRecipient, "a@example.com,b@example.com"},
                {mo::kSender, "c@example.com"}}),
         "Invalid recipient e-mail."},
        {mtSMTP,
         Extra({{mo::kHost, "127.0.0.1"},
                {mo::kSendMail, "TRUE"},
                {mo::kRecipient, "a@example.com"},
                {mo::kSender, "no address"}}),
         "Invalid sender e-mail."},
    };
    for (const auto& c : cases)
    {
        const TWardlark& result = Check(*Monitor(c.type, c.options));
        EXPECT_EQ(result.Status, msConfigError) << c.reason;
        EXPECT_EQ(result.Reason, c.reason);
        EXPECT_EQ(LogFile(result).find("Connecting to"), std::string::npos) << result.LastCheckLog;
    }
}

// POP3 and IMAP checks against one Dovecot shared by the suite.
class MailboxCheck : public test::TWorkerTest
{
protected:
    // Same pattern as the FTP suite: a Dovecot that does not start records a failure with its log
    // and is left null so the tests skip.
    static void SetUpTestSuite()
    {
        if (!TDovecotServer::Installed())
            return;
        dovecot_ = new TDovecotServer();
        if (!dovecot_->Start())
        {
            ADD_FAILURE() << dovecot_->Log();
            delete dovecot_;
            dovecot_ = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete dovecot_;
        dovecot_ = nullptr;
    }
    void SetUp() override
    {
        test::TWorkerTest::SetUp();
        if (dovecot_ == nullptr)
            WARDLARK_SKIP_WITHOUT(TDovecotServer::MissingText());
    }

    static TDovecotServer* dovecot_;
};

TDovecotServer* MailboxCheck::dovecot_ = nullptr;

TEST_F(MailboxCheck, CountsMessagesAndFolders)
{
    const std::string user = TDovecotServer::kUser;
    const std::string password = TDovecotServer::kPassword;
    const std::string tls = Extra({{mo::kUseSSL, "TRUE"}});
    const struct
    {
        const char* name;
        int type;
        int port;
        std::string user, password, extra;
        int status;
        // Compared as a prefix, so the server's trailing text may vary.
        std::string reason; // a prefix of the reason
    } cases[] = {
        {"POP3 with STLS", mtPOP3, dovecot_->Pop3Port(), user, password, "", msOK, "3 messages found."},
        {"POP3 implicit TLS", mtPOP3, dovecot_->Pop3sPort(), user, password, tls, msOK, "3 messages found."},
        {"POP3 wrong password", mtPOP3, dovecot_->Pop3Port(), user, "wrong", "", msFailure,
         "POP3 error: -ERR [AUTH] Authentication failed."},
        {"IMAP with STARTTLS", mtIMAP, dovecot_->ImapPort(), user, password, "", msOK, "4 folders found."},
        {"IMAP implicit TLS", mtIMAP, dovecot_->ImapsPort(), user, password, tls, msOK, "4 folders found."},
        // The password goes as a literal (8-bit bytes), the user name as a quoted string.
        {"IMAP literal password", mtIMAP, dovecot_->ImapPort(), TDovecotServer::kOtherUser,
         TDovecotServer::kOtherPassword, "", msOK, "1 folders found."},
        {"POP3 8-bit password", mtPOP3, dovecot_->Pop3Port(), TDovecotServer::kOtherUser,
         TDovecotServer::kOtherPassword, "", msOK, "0 messages found."},
        {"IMAP wrong password", mtIMAP, dovecot_->ImapPort(), user, "wrong", "", msFailure,
         "IMAP error: A004 NO [AUTHENTICATIONFAILED] Authentication failed."},
        {"IMAP without user", mtIMAP, dovecot_->ImapPort(), "", "", "", msFailure, "IMAP error: A004 BAD"},
    };
    for (const auto& c : cases)
    {
        // Each case gives its own port, so plain with STLS/STARTTLS and implicit TLS use different
        // Dovecot ports.
        auto monitor = Monitor(c.type, LoginOptions("127.0.0.1", c.port, c.user, c.password, c.extra));
        monitor->Timeout = 10000;
        const TWardlark& result = Check(*monitor);
        EXPECT_EQ(result.Status, c.status) << c.name << "\n" << LogFile(result) << dovecot_->Log();
        // Taking the first `c.reason.size()` characters compares a prefix; a reason shorter than
        // the expected one does not match.
        EXPECT_EQ(result.Reason.substr(0, c.reason.size()), c.reason) << c.name << "\n" << LogFile(result);
        if (c.status == msOK)
        {
            // A successful POP3 check logs that it checks the mailbox, an IMAP check that it
            // downloads the mailbox list.
            EXPECT_TRUE(HasLogLine(LogFile(result), c.type == mtPOP3 ? "0|0|*|Checking the mailbox."
                                                                     : "0|0|*|Downloading the mailbox list."))
                << c.name << "\n"
                << LogFile(result);
        }
    }
}

// SMTP checks against the test mail server (aiosmtpd, with authentication).
class SMTPCheck : public test::TWorkerTest
{
protected:
    // The port comes from the server as text and is parsed with `stoi`; the user comes from the
    // server's options while the password is per case, so a wrong one can be tried.
    static std::unique_ptr<TWardlark> SMTPMonitor(const test::TSmtpServer& server, const std::string& password,
                                                  const std::string& extra)
    {
        auto monitor = Monitor(
            mtSMTP, LoginOptions("127.0.0.1", std::stoi(server.Port()), server.Options().User, password, extra));
        monitor->Timeout = 10000;
        return monitor;
    }
};

TEST_F(SMTPCheck, LogsInAndSendsTheTestMessage)
{
    test::TSmtpServer::TOptions options;
    options.Kind = test::TSmtpServer::TKind::AioSMTPD;
    // With authentication required, a wrong password is answered with 535.
    options.RequireAuth = true;
    test::TSmtpServer server(options);
    ASSERT_TRUE(server.Ok()) << server.Error();
    const std::string password = options.Password;
    // Builds the options that make the check send its test message to `recipient`.
    const auto send = [](const std::string& recipient) {
        return Extra({{mo::kSendMail, "TRUE"}, {mo::kRecipient, recipient}, {mo::kSender, "monitor@example.com"}});
    };
    const struct
    {
        const char* name;
        std::string password, extra;
        int status;
        std::string reason; // a prefix of the reason
    } cases[] = {
        {"login only", password, "", msOK, "Connection established."},
        {"wrong password", "wrong", "", msFailure, "SMTP error: 535"},
        {"refused recipient", password, send("refused@example.com"), msFailure, "SMTP error: 550 5.1.1"},
        {"test message", password, send("ops@example.com"), msOK, "Message successfully sent."},
    };
    for (const auto& c : cases)
    {
        const TWardlark& result = Check(*SMTPMonitor(server, c.password, c.extra));
        EXPECT_EQ(result.Status, c.status) << c.name << "\n" << LogFile(result);
        EXPECT_EQ(result.Reason.substr(0, c.reason.size()), c.reason) << c.name << "\n" << LogFile(result);
    }
    // Only the "test message" case gets a message accepted (the other recipient is refused with
    // 550), so exactly one message is expected.
    const std::vector<std::string> messages = server.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    // The parsed headers are looked up with `at`, so a missing subject or "to" header throws and
    // fails the test.
    const auto parsed = test::ParseMimeMessage(messages[0]);
    EXPECT_EQ(parsed.at("subject"), "[Wardlark] SMTP Monitor");
    EXPECT_EQ(parsed.at("to"), "ops@example.com");
    EXPECT_NE(messages[0].find("X-Envelope-To: <ops@example.com>"), std::string::npos) << messages[0];
}

} // namespace

namespace
{

using test::TScriptedConnection;
using test::TScriptedServer;

// Answers each command line with the reply of the first entry whose command starts the line
// ("" matches any), until the client goes away, an entry's reply is "HANG" (then it waits) or
// the command `last` was answered.
void Converse(TScriptedConnection& connection, const std::vector<std::pair<std::string, std::string>>& script,
              const std::string& last = "")
{
    // Reads command lines until the conversation ends; a command that matches no entry gets no
    // reply and the next line is read.
    while (true)
    {
        const std::string line = ReadLine(connection);
        // An empty line ends the conversation.
        if (line.empty())
            return;
        // The first entry whose command starts the line wins, so entry order matters and a ""
        // entry answers every line that reaches it.
        for (const auto& [command, reply] : script)
            if (line.compare(0, command.size(), command) == 0)
            {
                // "HANG" sends nothing and holds the connection until the client closes it.
                if (reply == "HANG")
                {
                    connection.WaitForClose();
                    return;
                }
                connection.Send(reply);
                // Stops right after answering `last`, leaving the connection to the caller.
                if (!last.empty() && command == last)
                    return;
                // Only one reply per command line.
                break;
            }
    }
}

class HostileServer : public test::TWorkerTest
{
protected:
    // Short, so a client kept waiting by a hostile server gives up quickly.
    static constexpr int kTimeout = 2000;

    static std::unique_ptr<TWardlark> MonitorFor(int type, int port, const std::string& extra = "")
    {
        auto monitor = Monitor(type, LoginOptions("127.0.0.1", port, "user", "secret", extra));
        monitor->Timeout = kTimeout;
        return monitor;
    }
};

// A passive answer that names another host is not followed: the data connection goes to the
// server the check talks to.
TEST_F(HostileServer, PassiveAddressOfAnotherHostIsNotFollowed)
{
    // Sends the 5 bytes "five!" and closes, which ends the download.
    TScriptedServer data(
        [](TScriptedConnection& c)
        {
            c.Send("five!");
            c.Close();
        });
    const int port = data.Port();
    // The control server refuses AUTH and EPSV, so the client logs in without TLS and falls back
    // to PASV.
    TScriptedServer control(
        [port](TScriptedConnection& c)
        {
            c.Send("220 ready\r\n");
            Converse(c, {{"AUTH", "502 no\r\n"},
                         {"USER", "331 pass\r\n"},
                         {"PASS", "230 in\r\n"},
                         {"TYPE", "200 ok\r\n"},
                         {"EPSV", "500 unknown\r\n"},
                         {"PASV", "227 Entering Passive Mode (10,99,0,1," + std::to_string(port / 256) + "," +
                                      std::to_string(port % 256) + ")\r\n"},
                         {"RETR", "150 here\r\n226 done\r\n"},
                         {"QUIT", "221 bye\r\n"}});
        });
    const TWardlark& result = Check(*MonitorFor(
        mtFTP, control.Port(), Extra({{mo::kAction, "Download"}, {mo::kServerFile, "f"}, {mo::kPassiveMode, "TRUE"}})));
    // The download succeeds only if the client took the port from the reply and connected to the
    // control server's own address.
    EXPECT_EQ(result.Status, msOK) << LogFile(result);
    EXPECT_EQ(result.Reason, "5 bytes successfully downloaded.");
    // One connection to the data server shows the data connection went there instead of the named
    // host.
    EXPECT_EQ(data.Connections(), 1);
    // Confirms PASV was actually sent, which the refused EPSV forces.
    EXPECT_NE(control.Received().find("PASV\r\n"), std::string::npos);
    EXPECT_TRUE(HasLogLine(LogFile(result), "3|2|*|The passive mode address names another host; the data connection "
                                            "went to the server."))
        << LogFile(result);
}

// An abort ends a check that waits for a silent server at once.
TEST_F(HostileServer, AbortEndsTheWaitAtOnce)
{
    // Each of the four check types is run against its own silent server.
    for (const int type : {mtFTP, mtPOP3, mtIMAP, mtSMTP})
    {
        // The server tells the test once a client connects and then sends nothing, so the check
        // blocks waiting for a greeting.
        TScriptedServer server(
            [](TScriptedConnection& c)
            {
                c.NotifyTest();
                c.WaitForClose();
            });
        auto monitor = MonitorFor(type, server.Port());
        // Set above the 30000 wait below, so a result inside that wait can only come from the
        // abort.
        monitor->Timeout = 60000;
        auto worker = NewWorker();
        // Remembers the result count so a new result can be told from earlier ones.
        const size_t before = results_.size();
        ASSERT_EQ(worker->AssignMonitor(*monitor, "", "", "", ""), kAssignAccepted);
        {
            // Aborts the worker once its thread is blocked and the server has seen the connection;
            // `Join` must report that the abort happened.
            test::TAbortWhenBlocked aborter([&] { worker->Abort(); }, WorkerThread(*worker),
                                            [&] { return server.Notifications() > 0; });
            // Runs the loop until the worker delivers a result, failing after 30000.
            ASSERT_TRUE(loop_.RunUntil([&] { return results_.size() > before; }, 30000));
            EXPECT_TRUE(aborter.Join()) << type;
        }
        // The newest result is this check's, and its reason shows it ended by the abort rather
        // than the timeout.
        EXPECT_EQ(results_.back()->Reason, "Aborted by the user.") << type;
    }
}

} // namespace
