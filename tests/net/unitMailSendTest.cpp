#include "net/unitMailSend.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testSmtpServer.h"

namespace wardlark
{
namespace
{

// Alerts and reports read the server through this one reader: an empty port once sent alert
// mail to port "" (a certain failure) while reports used 25.
TEST(MailServerOf, ReadsTheSettingsAsBothSendersNeedThem)
{
    struct TCase
    {
        const char* host;
        const char* port;
        const char* user;
        const char* ssl;
        const char* wantHost;
        const char* wantPort;
        const char* wantPassword;
        bool wantSSL;
    };
    const TCase cases[] = {
        {"mail.example", "", "", "", "mail.example", "25", "", false},
        {" mail.example ", " 587 ", "", "", "mail.example", "587", "", false},
        {"mail.example", "465", "ops", "TRUE", "mail.example", "465", "secret", true},
    };
    for (const TCase& c : cases)
    {
        TOptionsList settings;
        settings.WriteString("SMTPHost", c.host);
        settings.WriteString("SMTPPort", c.port);
        settings.WriteString("SMTPUser", c.user);
        settings.WritePassword("SMTPPass", "secret");
        settings.WriteString("SMTPSSL", c.ssl);
        const TMailServer server = MailServerOf(settings);
        EXPECT_EQ(server.Host, c.wantHost) << c.host;
        EXPECT_EQ(server.Port, c.wantPort) << c.port;
        EXPECT_EQ(server.UserName, c.user);
        // The password is read only for a login.
        EXPECT_EQ(server.Password, c.wantPassword) << c.user;
        EXPECT_EQ(server.FullSSL, c.wantSSL) << c.ssl;
        EXPECT_TRUE(server.StartTls) << "STARTTLS whenever the server offers it";
    }
}

// Alert and report mail never used STARTTLS and so sent AUTH in the clear. The test server
// offers AUTH only after STARTTLS: the message arrives only when the session upgraded first.
TEST(SendComposedMail, UpgradesWithStartTlsBeforeAuthenticating)
{
    test::TSmtpServer::TOptions options;
    options.Kind = test::TSmtpServer::TKind::AioSMTPD;
    options.RequireAuth = true;
    options.Mechanisms = {"PLAIN"};
    test::TSmtpServer smtpd(options);
    ASSERT_TRUE(smtpd.Ok()) << smtpd.Error();
    TOptionsList settings;
    settings.WriteString("SMTPHost", "127.0.0.1");
    settings.WriteString("SMTPPort", smtpd.Port());
    settings.WriteString("SMTPUser", options.User);
    settings.WritePassword("SMTPPass", options.Password);
    TMailServer server = MailServerOf(settings);
    server.TimeoutMs = 10000;
    const TMailOutcome outcome =
        SendComposedMail(server, "sender@example.com", {"rcpt@example.org"}, "Subject: alert\r\n\r\nbody\r\n", nullptr);
    EXPECT_TRUE(outcome.Sent) << outcome.Reply << " / " << outcome.SocketErrorText;
    const std::vector<std::string> messages = smtpd.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u) << smtpd.Log();
    EXPECT_NE(messages[0].find("Subject: alert"), std::string::npos) << messages[0];
}

// A refused connection is a login failure with the socket's error, not a server reply.
TEST(SendComposedMail, ConnectionRefusedIsALoginFailureOfTheSocket)
{
    TMailServer server;
    server.Host = "127.0.0.1";
    server.Port = "1";
    server.TimeoutMs = 5000;
    bool connected = false;
    const TMailOutcome outcome = SendComposedMail(server, "a@b.example", {"c@d.example"}, "Subject: x\r\n\r\nbody\r\n",
                                                  nullptr, [&] { connected = true; });
    EXPECT_FALSE(outcome.Sent);
    EXPECT_EQ(outcome.FailedStep, TMailStep::Login);
    EXPECT_NE(outcome.SocketError, 0);
    EXPECT_FALSE(outcome.SocketErrorText.empty());
    EXPECT_FALSE(connected);
}

} // namespace
} // namespace wardlark
