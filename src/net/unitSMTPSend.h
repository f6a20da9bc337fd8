#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/unitLineClient.h"

namespace wardlark
{

// What a server announced in its reply to EHLO.
struct TSMTPCapabilities
{
    // The capability lines, without the reply code and its separator ("SIZE 35882577",
    // "AUTH PLAIN LOGIN"); the greeting line of the reply is not among them.
    std::vector<std::string> Lines;
    bool Size = false;     // "SIZE" was announced
    bool StartTls = false; // "STARTTLS" was announced
    // The mechanisms of "AUTH ..." and of the old form "AUTH=...", upper-case, each once, in
    // the order announced.
    std::vector<std::string> AuthMechanisms;
};

// Parses the lines of an EHLO reply (as TLineReply::Lines holds them: "250-host", "250-SIZE
// 1000", "250 HELP"). Lines too short to hold a capability are skipped. Never fails.
TSMTPCapabilities ParseSMTPCapabilities(const std::vector<std::string>& replyLines);

// The program's e-mail address rule: true when the first "@" is at the second position or
// later, the parts before and after it hold only ASCII letters, digits, "_", ".", "+" and "-",
// and the part after it is not empty and splits at "." into at least two parts none of which
// is empty.
bool IsValidEmailAddress(std::string_view address);

// An SMTP client for sending one message per session: it connects (plain or implicit TLS),
// reads the greeting, introduces itself with EHLO (HELO when EHLO is refused), upgrades to TLS
// with STARTTLS when the server offers it and AutoTLS allows it (then EHLO again), authenticates
// when a user name is set, and then takes the envelope and the message.
//
// Credentials never follow a failed STARTTLS: a server that offered it and then refused it, or
// whose handshake failed, fails the login (the refusal with the client's own explanation, a
// handshake failure with the socket's TLS error). Without a user name the message still goes:
// after a refusal the session goes on in the clear, after a failed handshake the client
// connects once more and does not ask for STARTTLS again. The server's certificate is not
// verified.
//
// Every step returns true when the server accepted it. On false, either the socket failed
// (Sock().LastError() is not 0: system errors, time-outs, TLS errors, kNetErrAborted) or the
// server refused the step or sent something unusable: ResultCode() and FullResult() then hold
// the server's last reply (or code 0 with the client's own explanation). Login() closes the
// connection when it fails; a step whose reply could not be read closes it too.
//
// Time-outs: Timeout applies to the connection, the TLS handshake, each wait for room to send,
// and each reply, which must be complete within Timeout of its command; a reply that drips,
// stalls or never ends (see TLineClientLimits) fails within that time.
//
// Abort: the owner lends the client its abort token (SetAbortToken). Raising it from any thread
// ends every wait at once, and every later step fails with kNetErrAborted while it stays raised.
//
// Thread safety: one thread owns the client and makes every call; other threads only raise the
// lent token.
class TSMTPSend
{
public:
    TSMTPSend();

    // ---- Settings (before Login)

    std::string TargetHost;
    std::string TargetPort = "25";
    // Authentication happens when UserName is not empty: CRAM-MD5 when the server offers it,
    // else PLAIN, else LOGIN. A server that offers none of them fails the login.
    std::string UserName;
    std::string Password;
    // TLS from the start of the connection (implicit TLS, usually port 465).
    bool FullSSL = false;
    // STARTTLS when the server offers it (ignored with FullSSL).
    bool AutoTLS = true;
    // Milliseconds; 0 or less waits without limit.
    int Timeout = 60000;
    // The name given with EHLO/HELO; empty: this machine's host name, or the address literal
    // of the local address when the host name is not a usable domain name.
    std::string SystemName;

    // ---- Session

    // Connects and runs the greeting, EHLO/HELO, STARTTLS and authentication. True when the
    // session is ready for a message.
    bool Login();
    // "RSET".
    bool Reset();
    // "MAIL FROM:<address>", with " SIZE=" and `size` when the server announced SIZE.
    bool MailFrom(const std::string& address, int64_t size);
    // "RCPT TO:<address>"; 250 and 251 are accepted.
    bool MailTo(const std::string& address);
    // "DATA", then the lines (a line that holds CR or LF is cut there into several lines), each
    // ended by CR LF, a line starting with "." sent with one more "." in front, and the final
    // ".". True when the server accepted the message.
    bool MailData(const std::vector<std::string>& lines);
    // MailData with the lines of `message` (a composed message: lines end with CR LF, CR or LF;
    // a line break at the very end ends the last line and adds no empty one).
    bool MailText(std::string_view message);
    // "QUIT", then the connection is closed in any case. False when no connection was open or
    // the server did not answer 221.
    bool Logout();
    // Lends `abort` (nullptr: none); it must outlive the client (or stay until the next
    // SetAbortToken). Before Login.
    void SetAbortToken(const TAbortToken* abort) { client_.SetAbortToken(abort); }

    // ---- State

    bool Connected() const { return client_.Connected(); }
    // True once EHLO was accepted (false after a fallback to HELO).
    bool ESMTP() const { return esmtp_; }
    bool TlsActive() const { return client_.TlsActive(); }
    bool AuthDone() const { return authDone_; }
    const TSMTPCapabilities& Capabilities() const { return capabilities_; }
    // The capability line whose keyword (the text up to a blank or "=") is `name`, compared
    // without regard to case; "" when the server did not announce it.
    std::string FindCap(std::string_view name) const;

    // The code of the last reply (0: none, see above).
    int ResultCode() const { return client_.LastReply().Code; }
    // The last line of the last reply, as received.
    std::string ResultString() const { return client_.LastReply().LastLine(); }
    // The whole last reply on one line, safe for a log.
    std::string FullResult() const { return client_.LastReply().Text(); }
    const std::vector<std::string>& FullResultLines() const { return client_.LastReply().Lines; }

    // The socket, for its last error.
    TTCPBlockSocket& Sock() { return client_.Sock(); }

private:
    // One login attempt; STARTTLS only with `startTls`. `handshakeFailed` tells that the
    // server accepted STARTTLS and the TLS handshake then failed.
    bool LoginOnce(bool startTls, bool& handshakeFailed);
    bool FailLogin();
    bool Ehlo(const std::string& name);
    bool Authenticate();
    bool AuthCramMD5();
    bool AuthPlain();
    bool AuthLogin();
    std::string HelloName();
    // "DATA", then `data` (dot-stuffed lines) and the final ".".
    bool SendData(std::string& data);

    TLineClient client_;
    TSMTPCapabilities capabilities_;
    bool esmtp_ = false;
    bool authDone_ = false;
};

} // namespace wardlark
