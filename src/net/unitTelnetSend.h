#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/unitBlockSocket.h"
#include "net/unitSSHSession.h"
#include "support/unitAbortToken.h"

namespace wardlark
{

// Telnet option negotiation on received bytes: separates the data from the commands and
// makes the answers. The client offers only the terminal type (answering the server's request
// for it with `terminalType`) and accepts the server's echo and suppress-go-ahead; every other
// option is refused once. An option is answered only when its state changes, so a server that
// repeats itself gets no answer loop. Subnegotiations of other options are skipped (their
// bytes are bounded: only the first few are kept). Never fails.
class TTelnetDecoder
{
public:
    explicit TTelnetDecoder(std::string terminalType = "xterm");

    // Appends the data bytes of `input` to `text` (IAC IAC as one 255 byte, the NUL after a
    // CR dropped) and the negotiation answers to `answers`. Commands may be split across
    // calls.
    void Feed(std::string_view input, std::string& text, std::string& answers);

private:
    enum class TState
    {
        Data,
        Command,
        Option,
        Sub,
        SubCommand,
    };
    void Negotiate(uint8_t verb, uint8_t option, std::string& answers);
    void EndSubnegotiation(std::string& answers);

    std::string terminalType_;
    TState state_ = TState::Data;
    uint8_t verb_ = 0;
    bool afterCR_ = false;
    std::string sub_;                       // the first bytes of the current subnegotiation
    std::array<bool, 256> local_{};         // we agreed to do the option
    std::array<bool, 256> remote_{};        // we agreed that the server does it
    std::array<bool, 256> localRefused_{};  // we said WONT once
    std::array<bool, 256> remoteRefused_{}; // we said DONT once
};

// The terminal client of the Telnet/SSH check: a Telnet connection with option negotiation,
// or an SSH session with a shell on an "xterm" pseudo-terminal, behind the same calls. Every
// text received after the negotiation is kept in the session log, up to MaxSessionLog bytes
// (the rest is read and dropped; SessionLogCut() tells).
//
// Failures: a call that fails returns false (or ""), and LastError() / LastErrorDesc() hold the
// socket error (an errno value or a TNetError code and its text); LastError() 0 after a failed
// SSH login means the SSH layer refused it, and SSHErrorText() says why.
//
// Time-outs: Timeout (milliseconds) limits the connection and the login, and each send; every
// wait also ends at the deadline of SetDeadline. Abort: the lent token breaks every wait.
//
// Thread safety: one thread owns the client; other threads only raise the lent token.
class TTelnetSend
{
public:
    TTelnetSend();
    ~TTelnetSend();
    TTelnetSend(const TTelnetSend&) = delete;
    TTelnetSend& operator=(const TTelnetSend&) = delete;

    std::string TargetHost;
    std::string TargetPort = "23";
    std::string UserName;
    std::string Password;
    std::string TermType = "xterm";
    int Timeout = 60000;
    std::size_t MaxSessionLog = 4 * 1024 * 1024;

    void SetAbortToken(const TAbortToken* abort);
    void SetDeadline(uint64_t deadline);

    // Connects for Telnet; the negotiation runs as data is read. True on success.
    bool Login();
    // Connects, logs in over SSH with UserName and Password and starts the shell. True on
    // success.
    bool SSHLogin();
    // Closes the connection. Never fails.
    void Logout();

    // Sends `text` as it is (255 bytes doubled for Telnet). True on success.
    bool Send(std::string_view text);
    // True when data (or the end of the connection) waits or arrives within `timeoutMs`; false
    // on time-out (LastError() 0) or failure.
    bool CanRead(int timeoutMs);
    // Reads what has arrived, waiting up to `timeoutMs` for the first bytes: the text after
    // negotiation (possibly "" when only commands came), also appended to the session log.
    // "" with LastError() set on failure.
    std::string Receive(int timeoutMs);

    const std::string& SessionLog() const { return sessionLog_; }
    bool SessionLogCut() const { return sessionLogCut_; }
    int LastError() const { return lastError_; }
    const std::string& LastErrorDesc() const { return lastErrorDesc_; }
    const std::string& SSHErrorText() const { return sshError_; }
    bool UsesSSH() const { return ssh_; }

private:
    void SetSocketError();
    void SetSSHError(const ESSHError& error);
    void AddToLog(std::string_view text);

    TTCPBlockSocket socket_;
    TSSHSession session_;
    TTelnetDecoder decoder_;
    const TAbortToken* abort_ = &NeverRaisedToken();
    uint64_t deadline_;
    bool ssh_ = false;
    std::string sessionLog_;
    bool sessionLogCut_ = false;
    int lastError_ = 0;
    std::string lastErrorDesc_;
    std::string sshError_;
};

} // namespace wardlark
