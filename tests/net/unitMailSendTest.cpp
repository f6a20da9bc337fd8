#include "net/unitMailSend.h"

#include <string>

#include <gtest/gtest.h>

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
    }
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
