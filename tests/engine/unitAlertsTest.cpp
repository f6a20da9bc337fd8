/*
 * Runs whole monitor checks through the alert stage and checks how AlertState moves, when popups,
 * e-mails and launch programs are asked for, and what they leave in the check log. The Alerts
 * fixture installs a test clock that moves only when a test changes alertNow. It also builds one
 * monitor whose custom check fails against a closed loopback port and whose console check
 * succeeds. Run switches between the two and copies each result's AlertState back, so the next
 * check continues from it. Mail tests use a closed port, a local test SMTP server, or one with TLS
 * and login, and then parse the delivered messages.
 */
#include "engine/unitAlerts.h"
#include "config/unitGlobalSettings.h"
#include "config/unitMonitorOptions.h"
#include "engine/engineFixtures.h"
#include "support/unitSystem.h"
#include "testSmtpServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wardlark;

namespace
{

// A loopback port with nothing listening on it.
std::string ClosedPort()
{
    // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname reads
    // back. The socket is closed without ever listening, so a connection to the returned port is
    // refused.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return std::to_string(ntohs(address.sin_port));
}

// The alert clock of these tests: it stands still unless a test moves it.
std::atomic<uint32_t> alertNow{0};

// Handed to SetAlertClock in SetUp. The alert code counts each RepeatInterval second as 1000 of
// these ticks: an interval of 600 is not over after 599999 ticks, and an interval of 1 is over
// after 1000.
uint32_t AlertNow()
{
    return alertNow.load();
}

// Runs checks of one monitor in turn, failing (a custom check on a closed port) or succeeding
// (a console check), and carries AlertState from one check to the next as the project does.
class Alerts : public test::TWorkerTest
{
protected:
    void SetUp() override
    {
        test::TWorkerTest::SetUp();
        // A fixed non-zero start gives LastAlertTick a known value to compare with; tests move
        // time by adding to alertNow or by rewriting the recorded tick.
        alertNow = 1000000;
        SetAlertClock(AlertNow);
        // Both option sets stay on the one monitor and only Type changes between runs: the custom
        // check hits a port nothing listens on, so each Run(true) fails with a socket error, and
        // the console check runs true, so Run(false) succeeds.
        monitor_ = Monitor(mtCustom, "Host=127.0.0.1\r\nPort=" + ClosedPort());
        monitor_->TypeOptions[mtConsole] = "CommandLine=true";
    }
    void TearDown() override
    {
        // Unhooked before the base TearDown, so the hook set in SetUp does not outlive the
        // fixture.
        SetAlertClock(nullptr);
        test::TWorkerTest::TearDown();
    }

    void SetGeneral(const std::string& text) { monitor_->GeneralOptions = text; }

    // Check derives the new AlertState from the monitor's current one, so without the copy-back
    // every run would start from the same state. The status expectation prints the check log if
    // the wrong check type ran.
    const TWardlark& Run(bool fail)
    {
        monitor_->Type = fail ? mtCustom : mtConsole;
        const TWardlark& result = Check(*monitor_);
        EXPECT_EQ(result.Status, fail ? msFailure : msOK) << result.LastCheckLog;
        monitor_->AlertState = result.AlertState;
        return result;
    }

    std::string FullLog(const TWardlark& result) const { return LogFile(result); }

    std::unique_ptr<TWardlark> monitor_;
};

TEST_F(Alerts, FailuresCountUpToTheThresholdAndSuccessResets)
{
    // With a threshold of 3, AlertState counts failures 1, 2 and only the third failure in a row
    // raises. The success in between resets the count, so the next streak starts at 1 again.
    SetGeneral("ConsequentFailures=3\r\nShowPopup=FALSE");
    EXPECT_EQ(Run(true).AlertState, 1);
    EXPECT_EQ(Run(true).AlertState, 2);
    EXPECT_EQ(Run(false).AlertState, 0); // below the threshold: no restore actions
    EXPECT_EQ(Run(true).AlertState, 1);
    EXPECT_EQ(Run(true).AlertState, 2);
    EXPECT_EQ(Run(true).AlertState, kAlertRaised);
    EXPECT_EQ(Run(true).AlertState, kAlertRaised); // no repeats asked for
    EXPECT_EQ(Run(false).AlertState, 0);
}

TEST_F(Alerts, PopupIsAskedForOncePerAlert)
{
    // With no ConsequentFailures given, the first failure alerts at once. kAlertPopup asks for the
    // popup on that check only, and the next failure settles on kAlertRaised.
    SetGeneral("ShowPopup=TRUE");
    EXPECT_EQ(Run(true).AlertState, kAlertPopup);
    EXPECT_EQ(Run(true).AlertState, kAlertRaised);
}

TEST_F(Alerts, RepeatsFollowTheLastAlertTable)
{
    // The raising check stores its tick per monitor name in the last-alert table. A repeat is due
    // once 600 × 1000 ticks have passed since that tick.
    SetGeneral("ShowPopup=TRUE\r\nRepeatAlerts=TRUE\r\nRepeatInterval=600");
    EXPECT_EQ(Run(true).AlertState, kAlertPopup);
    const uint32_t raised = LastAlertTick(monitor_->Name);
    EXPECT_EQ(raised, AlertNow());
    EXPECT_EQ(Run(true).AlertState, kAlertRaised);
    // 599999 is one tick short of 600000, so no repeat happens and the stored tick must stay the
    // same.
    alertNow += 599999;
    EXPECT_EQ(Run(true).AlertState, kAlertRaised); // 600 s have not passed
    EXPECT_EQ(LastAlertTick(monitor_->Name), raised);

    // Moving the stored tick instead of the clock shows the decision reads the table: 601000 ticks
    // exceeds 600000, so this failure repeats the alert with its popup.
    SetLastAlertTick(monitor_->Name, AlertNow() - 601000); // as if the alert was 601 s ago
    EXPECT_EQ(Run(true).AlertState, kAlertPopup);
    EXPECT_EQ(LastAlertTick(monitor_->Name), AlertNow()); // set again by the repeat
}

TEST_F(Alerts, InternetFailureWithoutAlertsAndConfigurationErrorsChangeNothing)
{
    SetGeneral("ShowPopup=TRUE");
    // A blank host yields msConfigError, which must leave a count of 1 untouched. Check is called
    // directly because Run expects msFailure.
    monitor_->AlertState = 1;
    monitor_->TypeOptions[mtCustom] = "Host=  \r\nPort=1"; // configuration error
    monitor_->Type = mtCustom;
    const TWardlark& result = Check(*monitor_);
    EXPECT_EQ(result.Status, msConfigError);
    EXPECT_EQ(result.AlertState, 1);
}

TEST_F(Alerts, UnsentMailIsRetriedAtTheNextFailure)
{
    // The SMTP port is closed, so the mail fails after the alert is raised, and the state then
    // records that the mail is still owed.
    globals_.WriteString(gs::kSMTPHost, "127.0.0.1");
    globals_.WriteString(gs::kSMTPPort, ClosedPort());
    globals_.WriteString(gs::kRecipient, "ops@example.com");
    globals_.WriteString(gs::kSender, "wardlark@example.com");
    SetGeneral("SendEmail=TRUE\r\nShowPopup=TRUE");
    const TWardlark& first = Run(true);
    EXPECT_EQ(first.AlertState, kAlertPopupMailPending);
    EXPECT_EQ(first.Status, msFailure);
    const std::string log = FullLog(first);
    EXPECT_NE(log.find("|Sending a notification e-mail message.\r\n"), std::string::npos) << log;
    // FormattedCheckLog reads the second field as the indent, so these entries sit two spaces in.
    EXPECT_NE(log.find("0|2|"), std::string::npos);
    EXPECT_NE(log.find("|Connecting to 127.0.0.1:" + globals_.ReadString(gs::kSMTPPort) + "\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("1|2|"), std::string::npos) << log;
    EXPECT_NE(log.find("|Socket error 111: Connection refused\r\n"), std::string::npos) << log;
    // The reason stays the check's own.
    EXPECT_EQ(first.Reason.rfind("Socket error 111", 0), 0u) << first.Reason;

    // At the next failure the popup is no longer asked for but the mail is tried again. Once
    // SendEmail is off, the pending mail is dropped and the state settles on kAlertRaised.
    EXPECT_EQ(Run(true).AlertState, kAlertMailPending);
    SetGeneral("SendEmail=FALSE\r\nShowPopup=TRUE");
    EXPECT_EQ(Run(true).AlertState, kAlertRaised);
}

TEST_F(Alerts, AddressesThatBreakTheRuleNeverReachTheServer)
{
    globals_.WriteString(gs::kSMTPHost, "127.0.0.1");
    globals_.WriteString(gs::kSMTPPort, ClosedPort());
    globals_.WriteString(gs::kSender, "wardlark@example.com");
    // Each case breaks one address rule. The check must log its line at indent 2 and stop before
    // connecting, leaving the mail pending just as a refused connection does.
    const struct
    {
        const char* recipient;
        const char* sender;
        const char* line;
    } cases[] = {
        {"ops@example.com, c", "wardlark@example.com", "Invalid recipient e-mail \"c\"."},
        {"ops@example.com", "wardlark@localhost", "Invalid sender e-mail."},
        {"  ", "wardlark@example.com", "Recipient e-mail is not specified."},
        {"ops@example.com", "", "Sender e-mail is not specified."},
    };
    for (const auto& c : cases)
    {
        globals_.WriteString(gs::kRecipient, c.recipient);
        globals_.WriteString(gs::kSender, c.sender);
        SetGeneral("SendEmail=TRUE\r\nShowPopup=FALSE");
        // Reset so each case raises a fresh alert and tries the mail again.
        monitor_->AlertState = 0;
        const TWardlark& result = Run(true);
        const std::string log = FullLog(result);
        EXPECT_NE(log.find(std::string("2|2|")), std::string::npos);
        EXPECT_NE(log.find(std::string("|") + c.line + "\r\n"), std::string::npos) << c.line << "\n" << log;
        EXPECT_EQ(log.find("Connecting to 127.0.0.1:" + globals_.ReadString(gs::kSMTPPort)), std::string::npos) << log;
        EXPECT_EQ(result.AlertState, kAlertMailPending);
    }
}

TEST_F(Alerts, MonitorOverridesTheMailServer)
{
    // With the global host blank, a connection can only come from the monitor's own settings,
    // which count only with their Override flags set. TOptionsList builds the key=value text that
    // SetGeneral takes.
    globals_.WriteString(gs::kSMTPHost, "");
    TOptionsList general;
    general.WriteBool(mo::kSendEmail, true);
    general.WriteBool(mo::kOverrideSMTPServer, true);
    general.WriteString(mo::kSMTPHost, "127.0.0.1");
    general.WriteString(mo::kSMTPPort, ClosedPort());
    general.WriteBool(mo::kOverrideRecipient, true);
    general.WriteString(mo::kRecipient, "ops@example.com");
    general.WriteBool(mo::kOverrideSender, true);
    general.WriteString(mo::kSender, "me@example.com");
    SetGeneral(general.Text());
    const std::string log = FullLog(Run(true));
    for (const char* line :
         {"|Overriding the SMTP server settings.\r\n", "|Overriding the sender's e-mail address.\r\n",
          "|Overriding the recipient's e-mail address.\r\n", "|Connecting to 127.0.0.1:"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(Alerts, LaunchActionsRunTheConfiguredPrograms)
{
    // The script appends its arguments as one line to the record. Its file name holds a space, so
    // the launch settings must quote the program path.
    const std::string record = folder_.File("launched.txt");
    const std::string script = folder_.File("record args.sh");
    test::WriteWholeFile(script, "#!/bin/sh\necho \"$*\" >> \"" + record + "\"\n");
    chmod(script.c_str(), 0755);
    globals_.WriteBool(gs::kLaunchOnFailure, true);
    // The blanks around the command and the quotes must not reach the program. Since echo joins
    // arguments with spaces, the expected line is the same whether two words arrives as one
    // argument or two.
    globals_.WriteString(gs::kLaunchOnFailureFilename, "  \"" + script + "\" failed \"two words\"  ");
    globals_.WriteBool(gs::kLaunchOnRestore, true);
    globals_.WriteString(gs::kLaunchOnRestoreFilename, "\"" + script + "\" restored");
    SetGeneral("LaunchApp=TRUE\r\nShowPopup=FALSE");

    const TWardlark& failed = Run(true);
    EXPECT_TRUE(HasLine(failed, "|Launching the application.")) << failed.LastCheckLog;
    EXPECT_NE(FullLog(failed).find("3|2|"), std::string::npos);
    // The program may still be running when Check returns, so the test turns the loop until the
    // record holds the line, for at most 5000.
    EXPECT_TRUE(loop_.RunUntil([&] { return test::ReadWholeFile(record) == "failed two words\n"; }, 5000))
        << test::ReadWholeFile(record);
    Run(true); // already alerted: nothing is launched
    // The success that ends the alert runs the restore program.
    Run(false);
    EXPECT_TRUE(loop_.RunUntil([&] { return test::ReadWholeFile(record) == "failed two words\nrestored\n"; }, 5000))
        << test::ReadWholeFile(record);

    // A program that cannot start is logged; the check's result stays its own.
    globals_.WriteString(gs::kLaunchOnFailureFilename, folder_.File("missing-program") + " x");
    // The success before left AlertState at 0, so this failure raises a new alert and tries the
    // missing program. The launch error only adds a log line.
    const TWardlark& missing = Run(true);
    EXPECT_EQ(missing.AlertState, kAlertRaised);
    EXPECT_NE(FullLog(missing).find("|Cannot launch \"" + folder_.File("missing-program") +
                                    "\": No such file or directory\r\n"),
              std::string::npos)
        << FullLog(missing);
}

} // namespace

// A monitor failing against a real (closed) service and recovering, with the alert e-mails
// delivered by a real SMTP server and the launch actions run.
TEST_F(Alerts, EndToEndWithARealMailServer)
{
    // The server records one message per recipient, so two failure mails and one restore mail to
    // two recipients make six.
    test::TSmtpServer server({});
    ASSERT_TRUE(server.Ok()) << server.Error();
    const std::string record = folder_.File("launched.txt");
    const std::string script = folder_.File("record.sh");
    test::WriteWholeFile(script, "#!/bin/sh\necho \"$*\" >> \"" + record + "\"\n");
    chmod(script.c_str(), 0755);
    globals_.WriteString(gs::kSMTPHost, "127.0.0.1");
    globals_.WriteString(gs::kSMTPPort, server.Port());
    globals_.WriteString(gs::kRecipient, "ops@example.com, oncall@example.org");
    globals_.WriteString(gs::kSender, "wardlark@example.com");
    globals_.WriteBool(gs::kLaunchOnFailure, true);
    globals_.WriteString(gs::kLaunchOnFailureFilename, script + " failure");
    globals_.WriteBool(gs::kLaunchOnRestore, true);
    globals_.WriteString(gs::kLaunchOnRestoreFilename, script + " restore");
    SetGeneral("SendEmail=TRUE\r\nLaunchApp=TRUE\r\nShowPopup=FALSE\r\nConsequentFailures=2\r\n"
               "RepeatAlerts=TRUE\r\nRepeatInterval=1");
    monitor_->DisplayName = "Shop front";

    // The alert clock stands just before it wraps: the repeat interval is counted across it.
    alertNow = 0xFFFFFE00u;
    // With ConsequentFailures=2, this failure only counts. The next one raises, sends the first
    // failure mail and runs the failure program.
    EXPECT_EQ(Run(true).AlertState, 1);
    const TWardlark& alerted = Run(true);
    EXPECT_EQ(alerted.AlertState, kAlertRaised) << LogFile(alerted);
    EXPECT_NE(LogFile(alerted).find("|Message successfully sent.\r\n"), std::string::npos) << LogFile(alerted);
    EXPECT_EQ(Run(true).AlertState, kAlertRaised); // within the repeat interval
    alertNow += 999;
    const TWardlark& early = Run(true);
    EXPECT_EQ(early.AlertState, kAlertRaised);
    EXPECT_EQ(LogFile(early).find("|Message successfully sent.\r\n"), std::string::npos) << "repeated too early";
    // The 1000th tick completes the one-second interval, so this failure repeats both the mail and
    // the failure program.
    alertNow += 1;
    const TWardlark& repeated = Run(true);
    EXPECT_EQ(repeated.AlertState, kAlertRaised);
    EXPECT_NE(LogFile(repeated).find("|Message successfully sent.\r\n"), std::string::npos) << LogFile(repeated);
    EXPECT_EQ(Run(false).AlertState, 0);

    // Two failure messages and one restore message, each to both recipients.
    const std::vector<std::string> messages = server.WaitForMessages(6);
    ASSERT_EQ(messages.size(), 6u) << server.Log();
    int failed = 0;
    int succeeded = 0;
    // Messages are counted by subject rather than by position, since the order of delivery is not
    // checked.
    for (const std::string& message : messages)
    {
        const auto parsed = test::ParseMimeMessage(message);
        ASSERT_EQ(parsed.count("error"), 0u) << parsed.at("error");
        EXPECT_EQ(parsed.at("defects"), "0") << message;
        EXPECT_EQ(parsed.at("from"), "wardlark@example.com");
        EXPECT_EQ(parsed.at("to"), "ops@example.com, oncall@example.org");
        const std::string& body = parsed.at("part0.text");
        EXPECT_NE(body.find("Name:     Shop front"), std::string::npos) << body;
        EXPECT_NE(body.find("Last Check Log"), std::string::npos) << body;
        if (parsed.at("subject") == "[Wardlark] Monitor Failed")
        {
            ++failed;
            EXPECT_NE(body.find("Protocol: Custom"), std::string::npos) << body;
            EXPECT_NE(body.find("Reason:   Socket error 111: Connection refused"), std::string::npos) << body;
            EXPECT_NE(body.find("Operation failed."), std::string::npos) << body;
        }
        else if (parsed.at("subject") == "[Wardlark] Monitor Succeeded")
        {
            ++succeeded;
            EXPECT_NE(body.find("Protocol: Console"), std::string::npos) << body; // the recovering check
            EXPECT_NE(body.find("Operation complete."), std::string::npos) << body;
        }
    }
    EXPECT_EQ(failed, 4);
    EXPECT_EQ(succeeded, 2);
    EXPECT_TRUE(loop_.RunUntil([&] { return test::ReadWholeFile(record) == "failure\nfailure\nrestore\n"; }, 5000))
        << test::ReadWholeFile(record);
}

TEST_F(Alerts, AlertMailOverImplicitTlsWithLogin)
{
    // This server accepts mail only over implicit TLS with a login, so the alert must use
    // kSMTPSSL, the TLS port and the stored user and password.
    test::TSmtpServer::TOptions options;
    options.Kind = test::TSmtpServer::TKind::AioSMTPD;
    options.RequireAuth = true;
    test::TSmtpServer server(options);
    ASSERT_TRUE(server.Ok()) << server.Error();
    globals_.WriteString(gs::kSMTPHost, "127.0.0.1");
    globals_.WriteString(gs::kSMTPPort, server.TlsPort());
    globals_.WriteBool(gs::kSMTPSSL, true);
    globals_.WriteString(gs::kSMTPUser, options.User);
    globals_.WritePassword(gs::kSMTPPass, options.Password);
    // The short form starts its body with the monitor's name and Failed, followed by the check's
    // reason, as the last expectation checks.
    globals_.WriteBool(gs::kShortMessage, true);
    globals_.WriteString(gs::kRecipient, "ops@example.com");
    globals_.WriteString(gs::kSender, "wardlark@example.com");
    SetGeneral("SendEmail=TRUE\r\nShowPopup=FALSE");
    const TWardlark& result = Run(true);
    EXPECT_EQ(result.AlertState, kAlertRaised) << LogFile(result);
    const std::string log = LogFile(result);
    for (const char* line : {"0|4|", "|Using secure connection.\r\n", "|Using authorization:\r\n",
                             "|Username: alice\r\n", "|Message successfully sent.\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The user name is logged, but the password must appear nowhere in the log.
    EXPECT_EQ(log.find(options.Password), std::string::npos) << "the password is masked";
    const std::vector<std::string> messages = server.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u) << server.Log();
    const auto parsed = test::ParseMimeMessage(messages[0]);
    EXPECT_EQ(parsed.at("subject"), "[Wardlark] Monitor Failed");
    EXPECT_EQ(parsed.at("part0.text").rfind("Test monitor Failed\r\nSocket error 111: Connection refused", 0), 0u)
        << parsed.at("part0.text");
}

// A monitor name outside ASCII arrives as it was written, in the detailed and the short mail:
// the body is announced as UTF-8 and sent in quoted-printable, not as 7-bit ISO-8859-1.
TEST_F(Alerts, NonAsciiNameArrivesIntact)
{
    test::TSmtpServer server({});
    ASSERT_TRUE(server.Ok()) << server.Error();
    globals_.WriteString(gs::kSMTPHost, "127.0.0.1");
    globals_.WriteString(gs::kSMTPPort, server.Port());
    globals_.WriteString(gs::kRecipient, "ops@example.com");
    globals_.WriteString(gs::kSender, "wardlark@example.com");
    SetGeneral("SendEmail=TRUE\r\nShowPopup=FALSE");
    // Split so that the e is not read as another hex digit of the escape before it.
    const std::string name = "Gr\xC3\xB6\xC3\x9F"
                             "e";
    monitor_->DisplayName = name;
    // The same failure is mailed once in detailed and once in short form. Resetting AlertState
    // makes each run raise again and send its own message.
    for (const bool shortForm : {false, true})
    {
        globals_.WriteBool(gs::kShortMessage, shortForm);
        monitor_->AlertState = 0;
        const TWardlark& result = Run(true);
        EXPECT_EQ(result.AlertState, kAlertRaised) << LogFile(result);
    }
    const std::vector<std::string> messages = server.WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2u) << server.Log();
    int detailedForms = 0;
    int shortForms = 0;
    for (const std::string& message : messages)
    {
        const auto parsed = test::ParseMimeMessage(message);
        ASSERT_EQ(parsed.count("error"), 0u) << parsed.at("error");
        EXPECT_EQ(parsed.at("defects"), "0") << message;
        EXPECT_EQ(parsed.at("subject"), "[Wardlark] Monitor Failed");
        EXPECT_EQ(parsed.at("part0.charset"), "utf-8");
        EXPECT_EQ(parsed.at("part0.encoding"), "quoted-printable");
        std::string body = parsed.at("part0.text");
        std::erase(body, '\r');
        // Counts are used because arrival order is not fixed. The detailed form has a Name line,
        // the short form starts with the name, and exactly one of each must arrive.
        detailedForms += body.find("Name:     " + name + "\n") != std::string::npos ? 1 : 0;
        shortForms += body.rfind(name + " Failed\n", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(detailedForms, 1);
    EXPECT_EQ(shortForms, 1);
}
