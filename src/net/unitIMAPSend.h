#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/unitLineClient.h"

namespace wardlark
{

// One "* LIST (flags) delimiter name" response line, parsed.
struct TIMAPListEntry
{
    std::string Flags;     // the text inside the parentheses, as received
    std::string Delimiter; // the hierarchy delimiter, "" for NIL
    std::string Name;      // the mailbox name: the quoted string unescaped, the literal's bytes or the atom
};

// Parses one logical response line (literals inline, as TIMAPReplyFraming keeps them). False
// when the line is not a LIST response or does not parse. Never reads past the line.
bool ParseIMAPListLine(std::string_view line, TIMAPListEntry& entry);

// `text` as an IMAP quoted string ("..." with \ before " and \) when it holds only printable
// ASCII; otherwise "" (it must then go as a literal).
std::string IMAPQuoted(std::string_view text);

// An IMAP client for checking a mail server: it connects (plain or implicit TLS), reads the
// greeting, asks for the capabilities and upgrades to TLS with STARTTLS when the server offers
// it and AutoTLS allows it, logs in with LOGIN (each argument a quoted string, or a literal
// when it holds anything a quoted string cannot carry), lists the folders (LIST "" "*") and
// logs out.
//
// Credentials never follow a failed STARTTLS; the server's certificate is not verified. A
// "PREAUTH" greeting needs no LOGIN.
//
// Every step returns true when the server accepted it (tagged OK). On false, either the socket
// failed (Sock().LastError() is not 0) or the server refused the step or sent something
// unusable: ResultCode() and FullResult() then hold the server's last reply (or code 0 with the
// client's own explanation). A failed Login() closes the connection.
//
// Time-outs: Timeout applies to the connection, the TLS handshake, each wait for room to send
// and each reply, which must be complete within Timeout of its command. The answer to LIST may
// hold up to kMaxListLines lines and kMaxListBytes bytes (literals included).
//
// Abort, thread safety: as TPOP3Send.
class TIMAPSend
{
public:
    static constexpr std::size_t kMaxListLines = 1000000;
    static constexpr std::size_t kMaxListBytes = 32 * 1024 * 1024;

    TIMAPSend();

    // ---- Settings (before Login)

    std::string TargetHost;
    std::string TargetPort = "143";
    // LOGIN when UserName is not empty.
    std::string UserName;
    std::string Password;
    bool FullSSL = false;
    bool AutoTLS = true;
    int Timeout = 60000;

    // ---- Session

    bool Login();
    // LIST "" "*": the folders into Folders().
    bool List();
    // "LOGOUT", then the connection is closed in any case.
    bool Logout();
    void SetAbortToken(const TAbortToken* abort) { client_.SetAbortToken(abort); }

    // ---- State

    bool Connected() const { return client_.Connected(); }
    bool TlsActive() const { return client_.TlsActive(); }
    const std::vector<std::string>& Folders() const { return folders_; }
    // The capability words, upper-case.
    const std::vector<std::string>& Capabilities() const { return capabilities_; }
    bool HasCapability(std::string_view name) const;

    // TIMAPReplyFraming::kOk, kNo, kBad... for the last reply, 0 for none.
    int ResultCode() const { return client_.LastReply().Code; }
    // The last line of the last reply (the tagged status line), as received.
    std::string ResultString() const { return client_.LastReply().LastLine(); }
    // The last line, safe for a log.
    std::string FullResult() const;

    TTCPBlockSocket& Sock() { return client_.Sock(); }

private:
    TIMAPReplyFraming& Framing();
    std::string NextTag();
    // Sends a command whose arguments are given in order: plain text pieces and strings that go
    // quoted or as literals. Waits for the continuation request before each literal's bytes.
    int CommandWithStrings(const std::string& verb, const std::vector<std::string>& strings);
    int Command(const std::string& text);
    bool ReadCapabilities();
    bool FailLogin();

    TLineClient client_;
    int tagNumber_ = 0;
    std::vector<std::string> capabilities_;
    std::vector<std::string> folders_;
};

} // namespace wardlark
