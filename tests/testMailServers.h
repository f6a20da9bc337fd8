#pragma once

#include <string>

#include "testFixtures.h"
#include "testServers.h"

namespace wardlark::test
{

// vsftpd on a free loopback port (IPv4 127.0.0.1 or IPv6 ::1), run as a child of the test in a
// mount namespace of its own in which /etc/passwd and /etc/shadow are copies that add two
// accounts, so no system account is made: the anonymous account, whose folder holds the files
// below, and the user kUser with the password kPassword, whose folder holds "user.txt"
// (kUserFileContent). TLS with a self-signed certificate: explicit ("AUTH TLS", also for
// anonymous sessions, with protected data connections resuming the control session as vsftpd
// demands by default) or, with ImplicitTls, implicit. Passive and active transfers.
// Anonymous files: "hello.txt" (kHelloContent), "big.bin" (70,000 bytes, BigFileContent()).
// Needs root (the namespace and vsftpd's own privilege handling).
class TVsftpdServer
{
public:
    static constexpr const char* kUser = "wlftp";
    static constexpr const char* kPassword = "ftp-Secret1";
    static constexpr const char* kHelloContent = "Hello from the FTP server\n";
    static constexpr const char* kUserFileContent = "file of the user\n";

    struct TOptions
    {
        bool ImplicitTls = false;
        bool IPv6 = false;
    };

    explicit TVsftpdServer(const TOptions& options);
    TVsftpdServer() : TVsftpdServer(TOptions{}) {}
    ~TVsftpdServer() { process_.Stop(); }
    TVsftpdServer(const TVsftpdServer&) = delete;
    TVsftpdServer& operator=(const TVsftpdServer&) = delete;

    static bool Installed();
    static std::string MissingText() { return "vsftpd is not installed (scripts/setup.sh installs it)"; }
    static std::string BigFileContent();

    bool Start();
    int Port() const { return port_; }
    std::string Host() const { return options_.IPv6 ? "::1" : "127.0.0.1"; }
    std::string Log() const;

private:
    TOptions options_;
    TTempFolder folder_;
    TChildProcess process_;
    int port_ = 0;
};

// Dovecot serving POP3 and IMAP on free loopback ports: plain (with STLS/STARTTLS) and
// implicit TLS, with a self-signed certificate; its own password file (kUser, kPassword, and
// kOtherUser with kOtherPassword, which holds 8-bit bytes, a quote and a backslash), no system
// account, run as a child of the test with its base folder in a temporary folder. The
// mailbox holds exactly three messages (one with a line that starts with a dot) and the
// folders INBOX, Archive, Sent and Trash. Needs root.
class TDovecotServer
{
public:
    static constexpr const char* kUser = "wlmail";
    static constexpr const char* kPassword = "mail-Secret1";
    static constexpr const char* kOtherUser = "wlmail8";
    static constexpr const char* kOtherPassword = "p\xC3\xA4ss \"w\\rd";
    static constexpr int kMessages = 3;
    static constexpr int kFolders = 4;

    TDovecotServer();
    ~TDovecotServer() { process_.Stop(); }
    TDovecotServer(const TDovecotServer&) = delete;
    TDovecotServer& operator=(const TDovecotServer&) = delete;

    static bool Installed();
    static std::string MissingText() { return "dovecot is not installed (scripts/setup.sh installs it)"; }

    bool Start();
    int Pop3Port() const { return pop3Port_; }
    int Pop3sPort() const { return pop3sPort_; }
    int ImapPort() const { return imapPort_; }
    int ImapsPort() const { return imapsPort_; }
    std::string Log() const;

private:
    TTempFolder folder_;
    TChildProcess process_;
    int pop3Port_ = 0;
    int pop3sPort_ = 0;
    int imapPort_ = 0;
    int imapsPort_ = 0;
};

} // namespace wardlark::test
