/*
 * Turns a settings list into a mail server description and delivers one composed message over one
 * SMTP session, reporting where it stopped. SendComposedMail copies the server's fields onto a
 * TSMTPSend, logs in, runs the envelope and data steps in order, and always ends with Logout once
 * logged in. On any failure, Failed turns the client's state into a TMailOutcome: the socket error
 * when there is one, and the server's last reply in every case.
 */
#include "net/unitMailSend.h"

#include "config/unitAlertKeys.h"
#include "net/unitSMTPSend.h"
#include "support/unitTextRoutines.h"

namespace wardlark
{
namespace
{

// The failure of the step that just failed: the socket's error when it has one, else the reply.
TMailOutcome Failed(TSMTPSend& smtp, TMailStep step)
{
    TMailOutcome outcome;
    outcome.FailedStep = step;
    outcome.SocketError = smtp.Sock().LastError();
    if (outcome.SocketError != 0)
        outcome.SocketErrorText = smtp.Sock().LastErrorDesc();
    outcome.Reply = smtp.FullResult();
    return outcome;
}

} // namespace

TMailServer MailServerOf(const TOptionsList& settings)
{
    TMailServer server;
    server.Host = Trim(settings.ReadString(ak::kSMTPHost));
    const std::string port = Trim(settings.ReadString(ak::kSMTPPort));
    // An empty or blank port keeps the default "25" of TMailServer.
    if (!port.empty())
        server.Port = port;
    server.UserName = settings.ReadString(ak::kSMTPUser);
    // The password is read only when a user name is set; without one it stays empty and no
    // authentication happens.
    if (!server.UserName.empty())
        server.Password = settings.ReadPassword(ak::kSMTPPass);
    server.FullSSL = settings.ReadBool(ak::kSMTPSSL);
    return server;
}

TMailOutcome SendComposedMail(const TMailServer& server, const std::string& sender,
                              const std::vector<std::string>& recipients, std::string_view message,
                              const TAbortToken* abort, const std::function<void()>& onConnected)
{
    TSMTPSend smtp;
    smtp.SetAbortToken(abort);
    smtp.TargetHost = server.Host;
    smtp.TargetPort = server.Port;
    smtp.UserName = server.UserName;
    smtp.Password = server.Password;
    smtp.FullSSL = server.FullSSL;
    smtp.AutoTLS = server.StartTls;
    smtp.Timeout = server.TimeoutMs;
    if (!smtp.Login())
        return Failed(smtp, TMailStep::Login);
    if (onConnected)
        onConnected();
    // Each step runs only while every earlier one succeeded, so the first refusal stops the chain.
    // MailFrom gets the message's byte count, e.g. 1200 for a 1200-byte message.
    bool sent = smtp.Reset() && smtp.MailFrom(sender, static_cast<int64_t>(message.size()));
    for (size_t i = 0; sent && i < recipients.size(); ++i)
        sent = smtp.MailTo(recipients[i]);
    sent = sent && smtp.MailText(message);
    if (!sent)
    {
        // The outcome is taken before Logout, so it describes the failed step rather than the QUIT
        // exchange.
        TMailOutcome outcome = Failed(smtp, TMailStep::Delivery);
        smtp.Logout();
        return outcome;
    }
    smtp.Logout();
    TMailOutcome outcome;
    outcome.Sent = true;
    return outcome;
}

} // namespace wardlark
