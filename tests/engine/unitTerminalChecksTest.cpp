/*
 * Tests the SFTP, SSH terminal and Telnet checks run by a monitor worker against a real sshd, a
 * real telnetd and scripted servers. The SSH suite starts one sshd for all its tests and skips
 * each test when sshd or the test account is not available. Most tests run a check through the
 * fixture's Check and judge its status, its reason and the "kind|indent|" prefixes of its log
 * lines. The abort tests instead assign the monitor to their own worker, wait until its thread
 * blocks, then abort it and expect "Aborted by the user." well before the time-out.
 */
#include "engine/unitTerminalChecks.h"
#include "config/unitMonitorOptions.h"
#include "engine/engineFixtures.h"
#include "testBlocking.h"
#include "testServers.h"
#include "testSshServers.h"
#include "testWait.h"

#include <atomic>
#include <memory>
#include <string>

using namespace wardlark;
using test::TScriptedConnection;
using test::TScriptedServer;
using test::TSshdServer;
using test::TTelnetdServer;

namespace
{

// Makes a repeatable byte pattern, for example i=2 gives (262 + 0) & 0xFF = 6. The i/251 term
// shifts the values every 251 bytes, so the sequence does not simply repeat every 256 bytes.
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return bytes;
}

// The extra text is set first and the login fields are written after it. The password goes through
// WritePassword, and the tests check that it never shows up in the log file.
TOptionsList Login(int port, const std::string& password, const std::string& extra = "")
{
    TOptionsList options;
    options.SetText(extra);
    options.WriteString(mo::kHost, "127.0.0.1");
    options.WriteString(mo::kPort, std::to_string(port));
    options.WriteString(mo::kUser, test::TestAccount().User);
    options.WritePassword(mo::kPass, password);
    return options;
}

// Checks against one sshd shared by the suite, logging in as the test account.
class SSHChecks : public test::TWorkerTest
{
protected:
    // Leaves sshd_ null when sshd or the test account is missing. If the start fails, it reports
    // the server log and also leaves sshd_ null, so SetUp's assertion fails each test rather than
    // letting it use a dead server.
    static void SetUpTestSuite()
    {
        if (!TSshdServer::Installed() || !test::TestAccount().Ready)
            return;
        sshd_ = new TSshdServer();
        if (!sshd_->Start())
        {
            ADD_FAILURE() << sshd_->Log();
            delete sshd_;
            sshd_ = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete sshd_;
        sshd_ = nullptr;
    }
    // The skips come before the assertion, so a missing sshd or account gives a skip rather than a
    // failure.
    void SetUp() override
    {
        test::TWorkerTest::SetUp();
        if (!TSshdServer::Installed())
            WARDLARK_SKIP_WITHOUT(TSshdServer::MissingText());
        if (!test::TestAccount().Ready)
            WARDLARK_SKIP_WITHOUT(test::TestAccount().Why);
        ASSERT_NE(sshd_, nullptr);
    }

    static TOptionsList SshLogin(const std::string& extra = "")
    {
        return Login(sshd_->Port(), test::TestAccount().Password, extra);
    }

    // Shared by every test in the suite; created in SetUpTestSuite and deleted in
    // TearDownTestSuite.
    static TSshdServer* sshd_;
};

TSshdServer* SSHChecks::sshd_ = nullptr;

TEST_F(SSHChecks, SFTPDownloadsAndReports)
{
    const std::string small = sshd_->AddFile("small.txt", "hello from sftp\n");
    const std::string mid = sshd_->AddFile("70000.bin", Pattern(70000));
    // 65536 bytes is exactly a power of two, and 70000 goes past it, so both sides of that size
    // are downloaded.
    const std::string exact = sshd_->AddFile("65536.bin", Pattern(65536));
    const std::string saved = folder_.File("saved.bin");
    const struct
    {
        std::string extra;
        int status;
        std::string reason;
    } cases[] = {
        {"Action=Download\r\nServerFile=" + small + "\r\nContentFilter=\"from sftp\"", msOK,
         "16 bytes successfully downloaded."},
        {"Action=Download\r\nServerFile=" + mid + "\r\nSaveContent=TRUE\r\nContentFilename=" + saved, msOK,
         "70000 bytes successfully downloaded."},
        {"Action=Download\r\nServerFile=" + exact, msOK, "65536 bytes successfully downloaded."},
        {"Action=Download\r\nServerFile=" + small + "\r\nContentFilter=\"not there\"", msFailure,
         "The downloaded content is not valid."},
        {"", msOK, "Connection established."},
        {"Action=Download\r\nServerFile=" + sshd_->DataFolder() + "missing.txt", msFailure,
         "Unable to open file: " + sshd_->DataFolder() + "missing.txt\\x0D\\x0ANo such file\\x0D\\x0A"},
    };
    for (const auto& c : cases)
    {
        const TWardlark& result = Check(*Monitor(mtSFTP, SshLogin(c.extra).Text()));
        EXPECT_EQ(result.Status, c.status) << c.extra << LogFile(result);
        EXPECT_EQ(result.Reason, c.reason) << c.extra;
        // "0|0|" is a top-level line, and "0|4|" is a line four levels deeper, written during the
        // SFTP session.
        EXPECT_TRUE(HasLine(result, "0|0|")) << c.extra;
        EXPECT_TRUE(HasLine(result, "|Connecting to 127.0.0.1:" + std::to_string(sshd_->Port()))) << c.extra;
        EXPECT_TRUE(HasLine(result, "0|4|")) << c.extra;
        // Every case, including the failing ones, must keep the password out of the log file.
        EXPECT_EQ(LogFile(result).find(test::TestAccount().Password), std::string::npos);
    }
    // Only the SaveContent case wrote this file, and it must hold all 70000 bytes unchanged.
    EXPECT_EQ(test::ReadWholeFile(saved), Pattern(70000));
}

TEST_F(SSHChecks, SFTPRefusalsAndMistakes)
{
    const struct
    {
        std::string options;
        int status;
        std::string reason;
    } cases[] = {
        {Login(sshd_->Port(), "wrong password").Text(), msFailure, "SSH error: Authentication failed"},
        {"Host= \r\nPort=22", msConfigError, "Host is not specified."},
        {SshLogin("Action=Download\r\nServerFile= ").Text(), msConfigError, "Server filename is not specified."},
        {"Host=127.0.0.1\r\nPort=" + std::to_string(test::FreeLoopbackPort()), msFailure,
         "Socket error 111: Connection refused"},
    };
    for (const auto& c : cases)
    {
        const TWardlark& result = Check(*Monitor(mtSFTP, c.options));
        EXPECT_EQ(result.Status, c.status) << c.options;
        EXPECT_EQ(result.Reason, c.reason) << c.options;
    }
}

// An abort while a large file comes in ends the check at once with the abort's reason.
TEST_F(SSHChecks, SFTPAbortDuringALargeDownload)
{
    // The file is large enough that the download is still running when sshd is paused.
    const std::string large = sshd_->AddFile("large.bin", Pattern(48 * 1024 * 1024));
    auto worker = NewWorker();
    std::atomic<bool> downloading{false};
    worker->OnLog = [&](TMonitorThread&, const std::string& message, int, bool, int)
    {
        if (message.starts_with("Downloading"))
            downloading = true;
    };
    auto monitor = Monitor(mtSFTP, SshLogin("Action=Download\r\nServerFile=" + large).Text());
    monitor->Timeout = 60000;
    ASSERT_EQ(worker->AssignMonitor(*monitor, "", "", "", ""), kAssignAccepted);
    {
        // Once the download runs, sshd's side of the connection is frozen: however fast the
        // machine, the check then waits for data that does not come, and the abort meets it
        // there.
        bool paused = false;
        // The deleter resumes sshd when the scope ends, even after a failed assertion, so later
        // tests in the suite find a working server.
        const std::unique_ptr<const TSshdServer, void (*)(const TSshdServer*)> thaw(
            sshd_, [](const TSshdServer* server) { server->PauseConnections(false); });
        test::TAbortWhenBlocked aborter([&worker] { worker->Abort(); }, WorkerThread(*worker),
                                        [&]
                                        {
                                            // Pauses sshd the first time the "Downloading" log
                                            // line has been seen, and keeps returning true after
                                            // that.
                                            if (downloading.load() && !paused)
                                            {
                                                sshd_->PauseConnections(true);
                                                paused = true;
                                            }
                                            return paused;
                                        });
        // The result is awaited before Join, because the aborted check's result needs the loop to
        // run.
        ASSERT_TRUE(loop_.RunUntil([&] { return !results_.empty(); }, 60000));
        EXPECT_TRUE(aborter.Join()) << "the download never waited for data";
    }
    EXPECT_EQ(results_.back()->Reason, "Aborted by the user.");
    EXPECT_FALSE(HasLine(*results_.back(), "bytes successfully downloaded"));
}

// The SSH terminal logs in, falls through the prompt wait (the shell's prompt is no login
// prompt) and runs the script; its output is in the validated transcript.
TEST_F(SSHChecks, SSHTerminalRunsTheScript)
{
    // $((6*7)) makes "wardlark-42" appear only when the shell runs the script, not when the
    // command line is echoed back, so the content filter proves that the script ran.
    const TOptionsList options = SshLogin("UseSSH=TRUE\r\nExecuteScript=TRUE\r\nScriptText=echo wardlark-$((6*7))\r\n"
                                          "ContentFilter=\"wardlark-42\"\r\nSaveContent=TRUE\r\nContentFilename=" +
                                          folder_.File("transcript.txt"));
    auto monitor = Monitor(mtTelnet, options.Text());
    monitor->Timeout = 30000;
    const TWardlark& result = Check(*monitor);
    EXPECT_EQ(result.Status, msOK) << LogFile(result);
    EXPECT_EQ(result.Reason, "Script executed successfully.");
    EXPECT_TRUE(HasLine(result, "0|2|")); // "Using secure connection."
    EXPECT_TRUE(HasLine(result, "|Executing a script."));
    EXPECT_NE(test::ReadWholeFile(folder_.File("transcript.txt")).find("wardlark-42"), std::string::npos);
}

TEST_F(SSHChecks, SSHTerminalRefusedLogin)
{
    // The SSH failure reaches the reason wrapped in the Telnet check's "Telnet error: " prefix.
    const TWardlark& result = Check(*Monitor(mtTelnet, Login(sshd_->Port(), "wrong", "UseSSH=TRUE").Text()));
    EXPECT_EQ(result.Status, msFailure);
    EXPECT_EQ(result.Reason, "Telnet error: SSH error: Authentication failed");
}

// The real telnetd: negotiation, then /bin/login asks for the user and the password, and the
// script runs in the shell.
TEST_F(SSHChecks, TelnetdLoginAndScript)
{
    if (!TTelnetdServer::Installed())
        WARDLARK_SKIP_WITHOUT(TTelnetdServer::MissingText());
    TTelnetdServer telnetd;
    ASSERT_TRUE(telnetd.Start());
    const TOptionsList options =
        Login(telnetd.Port(), test::TestAccount().Password,
              "ExecuteScript=TRUE\r\nScriptText=echo wardlark-$((6*7))\r\nContentFilter=\"wardlark-42\"");
    auto monitor = Monitor(mtTelnet, options.Text());
    monitor->Timeout = 40000;
    const TWardlark& result = Check(*monitor);
    EXPECT_EQ(result.Status, msOK) << LogFile(result);
    EXPECT_EQ(result.Reason, "Script executed successfully.");
}

// A scripted Telnet server: the client answers the terminal-type negotiation with "xterm",
// refuses other options, sends the user name once even when asked twice, the password once,
// then the script's lines.
TEST_F(SSHChecks, TelnetPromptDialogue)
{
    TScriptedServer server(
        [](TScriptedConnection& connection)
        {
            // DO TTYPE, DO NAWS, WILL ECHO; then the request for the terminal type.
            connection.Send("\xFF\xFD\x18\xFF\xFD\x1F\xFF\xFB\x01");
            // 9 bytes are the client's three 3-byte option replies.
            connection.ReadBytes(9, 5000);
            connection.Send("\xFF\xFA\x18\x01\xFF\xF0");
            // 11 bytes are IAC SB TTYPE IS, "xterm", IAC SE: 2 + 1 + 1 + 5 + 2.
            connection.ReadBytes(11, 5000);
            connection.Send("Welcome\r\nhost login: ");
            // 7 bytes are "alice\r\n".
            connection.ReadBytes(7, 10000);
            connection.Send("\r\nPassword: ");
            // 8 bytes are "secret\r\n".
            connection.ReadBytes(8, 10000);
            connection.Send("\r\nLast login: never\r\nlogin: ");
            // The second "login: " prompt must not bring a second user name: the next 8 bytes must
            // be "uptime\r\n".
            connection.ReadBytes(8, 10000);
            connection.Send("ok\r\n$ ");
            connection.WaitForClose();
        });
    TOptionsList options;
    options.WriteString(mo::kHost, "127.0.0.1");
    options.WriteString(mo::kPort, std::to_string(server.Port()));
    options.WriteString(mo::kUser, "alice");
    options.WritePassword(mo::kPass, "secret");
    options.WriteBool(mo::kExecuteScript, true);
    options.WriteString(mo::kScriptText, "uptime\r\n");
    auto monitor = Monitor(mtTelnet, options.Text());
    monitor->Timeout = 60000;
    const TWardlark& result = Check(*monitor);
    EXPECT_EQ(result.Reason, "Script executed successfully.") << LogFile(result);
    // The length 20 is given because of the \x00 byte in the middle: a string built from a plain
    // char pointer would stop there. The 9 reply bytes and the 11 subnegotiation bytes make 20.
    EXPECT_EQ(server.Received(0), std::string("\xFF\xFB\x18\xFF\xFC\x1F\xFF\xFD\x01"
                                              "\xFF\xFA\x18\x00xterm\xFF\xF0",
                                              20) +
                                      "alice\r\nsecret\r\nuptime\r\n");
    // The password was sent to the server but must not be written to the log file.
    EXPECT_EQ(LogFile(result).find("secret"), std::string::npos);
}

class TerminalChecksAbort : public test::TWorkerTest
{
};

// The worker's abort reaches a Telnet prompt wait and an SSH handshake that wait on a silent
// server, and ends the check at once with the abort's reason.
TEST_F(TerminalChecksAbort, BreaksTheBlockedWait)
{
    const struct
    {
        const char* name;
        int type;
        const char* extra;
    } cases[] = {
        {"telnet prompt wait", mtTelnet, ""},
        {"ssh handshake", mtTelnet, "UseSSH=TRUE"},
        {"sftp handshake", mtSFTP, ""},
    };
    for (const auto& c : cases)
    {
        // The server sends nothing after accepting the connection, so the Telnet check waits for a
        // prompt and the SSH checks wait in the handshake.
        TScriptedServer server(
            [](TScriptedConnection& connection)
            {
                connection.NotifyTest();
                connection.WaitForClose();
            });
        auto monitor = Monitor(c.type, Login(server.Port(), "pw", c.extra).Text());
        monitor->Timeout = 60000;
        auto worker = NewWorker();
        // results_ keeps the results of earlier cases, so a new result is found by comparing
        // against this count.
        const size_t before = results_.size();
        ASSERT_EQ(worker->AssignMonitor(*monitor, "", "", "", ""), kAssignAccepted);
        ASSERT_TRUE(loop_.RunUntil([&] { return server.Notifications() == 1; }, test::kWaitMs)) << c.name;
        {
            test::TAbortWhenBlocked aborter([&worker] { worker->Abort(); }, WorkerThread(*worker));
            ASSERT_TRUE(loop_.RunUntil([&] { return results_.size() > before; }, test::kWaitMs)) << c.name;
            EXPECT_TRUE(aborter.Join()) << c.name;
        }
        EXPECT_EQ(results_.back()->Reason, "Aborted by the user.") << c.name;
        // Well under the 60000 ms time-out, which shows that the abort ended the wait and the
        // time-out did not.
        EXPECT_LT(results_.back()->ResponseTime, 10000) << c.name;
    }
}

} // namespace
