#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/unitOptionsList.h"
#include "support/unitAbortToken.h"

namespace wardlark
{

// The mail server a message goes through.
struct TMailServer
{
    std::string Host;
    std::string Port = "25";
    std::string UserName; // empty: no authentication
    std::string Password;
    bool FullSSL = false;  // TLS from the start of the connection (usually port 465)
    bool StartTls = true;  // STARTTLS when the server offers it (ignored with FullSSL)
    int TimeoutMs = 60000; // per step, see TSMTPSend::Timeout
};

// The mail server of a settings list (the global settings, or a copy that a monitor's
// overrides were applied to): "SMTPHost", "SMTPPort" (25 when empty), "SMTPUser", "SMTPPass"
// (scrambled; read only with a user name) and "SMTPSSL". Host and port are trimmed. STARTTLS is
// always used when the server offers it.
TMailServer MailServerOf(const TOptionsList& settings);

// Where a sending stopped.
enum class TMailStep
{
    None,     // nothing failed: the message was sent
    Login,    // connecting, greeting, EHLO/HELO, STARTTLS or authentication
    Delivery, // RSET, MAIL FROM, RCPT TO or DATA
};

// What became of one message.
struct TMailOutcome
{
    bool Sent = false;
    TMailStep FailedStep = TMailStep::None;
    // The socket's error code and text when the socket failed (kNetErrAborted after an abort);
    // 0 and "" when the server refused a step.
    int SocketError = 0;
    std::string SocketErrorText;
    // The server's last reply on one line, safe for a log ("" when none came).
    std::string Reply;
};

// Sends `message`, a composed message (TEmailMessage::ComposeText), from `sender` to every
// address of `recipients` through `server`, in one SMTP session: login (connection, greeting,
// EHLO/HELO, STARTTLS, authentication), RSET, MAIL FROM with the message's size, one RCPT TO per
// recipient, DATA, and QUIT in any case once logged in. `onConnected`, when set, is called once
// the login succeeded, before the envelope. The addresses are used as given: checking them is
// the caller's.
//
// `abort` (nullptr: none) is lent to the SMTP client for the whole session: raising it from any
// thread ends the current wait at once and the sending fails with kNetErrAborted. It must
// outlive the call.
//
// Never throws for network or server failures: they are in the outcome. Runs on any thread.
TMailOutcome SendComposedMail(const TMailServer& server, const std::string& sender,
                              const std::vector<std::string>& recipients, std::string_view message,
                              const TAbortToken* abort, const std::function<void()>& onConnected = {});

} // namespace wardlark
