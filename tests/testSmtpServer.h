#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testFixtures.h"

namespace wardlark::test
{

// A real SMTP server run as a child of the test, on free loopback ports, with its own
// configuration, spool and mailbox in a temporary folder, stopped and reaped on destruction.
//
// Two servers from Debian packages are used:
// - OpenSMTPD (/usr/sbin/smtpd -d): a plain listener that accepts mail for any recipient and
//   delivers every copy through an mda command into the mailbox folder. It runs in a mount
//   namespace of its own in which its compiled-in spool and control-socket folders are the
//   temporary folder's, so it leaves nothing behind and never meets another instance.
//   OpenSMTPD 6.8 on Debian 12 cannot complete a TLS handshake with OpenSSL 3 (its privilege
//   separated key handling fails with "EVP lib"), and it offers AUTH only over TLS, so
//   TLS and authentication are tested against:
// - aiosmtpd (package python3-aiosmtpd, run by /usr/bin/python3): one listener with STARTTLS
//   and one with implicit TLS, both with a self-signed certificate made by the openssl command,
//   AUTH PLAIN, LOGIN and CRAM-MD5 against one user, delivering every message into the mailbox
//   folder.
//
// Tests must run as root (OpenSMTPD and its mount namespace need it).
class TSmtpServer
{
public:
    enum class TKind
    {
        OpenSMTPD,
        AioSMTPD,
    };

    struct TOptions
    {
        TKind Kind = TKind::OpenSMTPD;
        // aiosmtpd only: clients must authenticate before MAIL FROM.
        bool RequireAuth = false;
        // aiosmtpd only: the mechanisms offered (any of "CRAM-MD5", "PLAIN", "LOGIN"); empty
        // offers all three.
        std::vector<std::string> Mechanisms;
        std::string User = "alice";
        std::string Password = "s3cret-Pa55";
    };

    explicit TSmtpServer(const TOptions& options);
    ~TSmtpServer();
    TSmtpServer(const TSmtpServer&) = delete;
    TSmtpServer& operator=(const TSmtpServer&) = delete;

    // True once the server accepts connections; otherwise Error() says why.
    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

    // The plain listener (with STARTTLS for aiosmtpd) and the implicit-TLS listener
    // (aiosmtpd only, "" otherwise).
    const std::string& Port() const { return port_; }
    const std::string& TlsPort() const { return tlsPort_; }
    const TOptions& Options() const { return options_; }

    // Waits up to `timeoutMs` until at least `count` messages were delivered and returns every
    // delivered message, oldest first, as stored (OpenSMTPD adds its trace headers).
    std::vector<std::string> WaitForMessages(std::size_t count, int timeoutMs = 15000) const;

    // The server's own output so far, for failure messages.
    std::string Log() const;

private:
    void StartOpenSmtpd();
    void StartAioSmtpd();
    bool MakeCertificate();
    void Spawn(const std::vector<std::string>& argv);
    bool WaitUntilListening(const std::string& port);
    void Stop();

    TOptions options_;
    TTempFolder folder_;
    std::string error_;
    std::string port_;
    std::string tlsPort_;
    int pid_ = -1;
};

// Parses a stored message with Python's standard MIME parser (the email package, default
// policy) and returns what it found as name/value pairs:
//   "from", "to", "reply-to", "cc", "date", "x-priority", "x-unsent", "mime-version": the
//   decoded header values ("" when missing); "subject": decoded (encoded words resolved);
//   "content-type": the top-level type; "defects": the number of defects the parser found;
//   "parts": the number of leaf parts; per leaf part i (from 0): "part<i>.type",
//   "part<i>.charset", "part<i>.filename", "part<i>.name" (the Content-Type name parameter),
//   "part<i>.encoding" (Content-Transfer-Encoding), "part<i>.hex" (the decoded payload bytes
//   in hexadecimal) and "part<i>.text" (the payload decoded with its charset, for text parts).
// A failure to run the parser gives a map with only "error".
std::map<std::string, std::string> ParseMimeMessage(const std::string& message);

// The hexadecimal form ParseMimeMessage uses for payload bytes.
std::string HexOf(const std::string& bytes);

} // namespace wardlark::test
