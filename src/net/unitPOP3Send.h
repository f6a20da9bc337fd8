#pragma once

#include <string>
#include <vector>

#include "net/unitLineClient.h"

namespace wardlark
{

// A POP3 client for checking a mailbox: it connects (plain or implicit TLS), reads the
// greeting, asks for the capabilities (CAPA) and upgrades to TLS with STLS when the server
// offers it and AutoTLS allows it, logs in with USER/PASS when a user name is set, lists the
// messages (LIST) and quits.
//
// Credentials never follow a failed STLS: a server that offered it and then refused it, or
// whose handshake failed, fails the login. The server's certificate is not verified.
//
// Every step returns true when the server accepted it. On false, either the socket failed
// (Sock().LastError() is not 0: system errors, time-outs, TLS errors, kNetErrAborted) or the
// server refused the step or sent something unusable: ResultCode() and FullResult() then hold
// the server's last reply (or code 0 with the client's own explanation). A reply that could
// not be read whole closes the connection, and so does a failed Login().
//
// Time-outs: Timeout applies to the connection, the TLS handshake, each wait for room to send
// and each reply, which must be complete within Timeout of its command. The multi-line answer
// of LIST may hold up to kMaxListLines lines and kMaxListBytes bytes; a longer one fails.
//
// Abort: the owner lends the client its abort token (SetAbortToken); raising it from any thread
// ends every wait at once, and every later step fails with kNetErrAborted while it stays raised.
//
// Thread safety: one thread owns the client and makes every call; other threads only raise the
// lent token.
class TPOP3Send
{
public:
    static constexpr std::size_t kMaxListLines = 1000000;
    static constexpr std::size_t kMaxListBytes = 32 * 1024 * 1024;

    TPOP3Send();

    // ---- Settings (before Login)

    std::string TargetHost;
    std::string TargetPort = "110";
    // USER/PASS when UserName is not empty; otherwise the session stays unauthenticated.
    std::string UserName;
    std::string Password;
    // TLS from the start of the connection (implicit TLS, usually port 995).
    bool FullSSL = false;
    // STLS when the server offers it (ignored with FullSSL).
    bool AutoTLS = true;
    // Milliseconds; 0 or less waits without limit.
    int Timeout = 60000;

    // ---- Session

    // Connects and runs the greeting, CAPA, STLS and USER/PASS. True when logged in.
    bool Login();
    // "LIST": true when the server answered with its multi-line list; ListLines() then holds
    // one line per message, without byte-stuffing.
    bool List();
    // "QUIT", then the connection is closed in any case. False when no connection was open or
    // the server did not accept it.
    bool Logout();
    void SetAbortToken(const TAbortToken* abort) { client_.SetAbortToken(abort); }

    // ---- State

    bool Connected() const { return client_.Connected(); }
    bool TlsActive() const { return client_.TlsActive(); }
    const std::vector<std::string>& ListLines() const { return listLines_; }
    // The capability lines of CAPA (empty when the server does not know CAPA).
    const std::vector<std::string>& Capabilities() const { return capabilities_; }

    // TPOP3ReplyFraming::kOk or kErr for the last reply, 0 for none.
    int ResultCode() const { return client_.LastReply().Code; }
    // The first line of the last reply (its status line), as received.
    std::string ResultString() const;
    // The last reply's status line, safe for a log.
    std::string FullResult() const;

    TTCPBlockSocket& Sock() { return client_.Sock(); }

private:
    TPOP3ReplyFraming& Framing();
    bool FailLogin();
    bool Capa();

    TLineClient client_;
    std::vector<std::string> capabilities_;
    std::vector<std::string> listLines_;
};

} // namespace wardlark
