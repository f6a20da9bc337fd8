#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/unitLineClient.h"

namespace wardlark
{

// The address of a "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" reply: the first six
// comma-separated numbers of the text after the code, each 0..255. False when there are none
// or one is out of range; `host` gets "h1.h2.h3.h4", `port` p1 * 256 + p2 (1..65535).
bool ParseFTPPassiveReply(std::string_view text, std::string& host, int& port);
// The port of a "229 Entering Extended Passive Mode (|||port|)" reply: the text between the
// first "(" and the next ")", made of three delimiters, the port and the delimiter again (any
// one printable character from 33 to 126). False when it does not parse or the port is not
// 1..65535.
bool ParseFTPExtendedPassiveReply(std::string_view text, int& port);

// An FTP client for checking a server: it connects (plain or implicit TLS), reads the greeting,
// upgrades to TLS with "AUTH TLS" when AutoTLS allows it and the server accepts it (then
// "PBSZ 0" and "PROT P", so that the data connections are protected too), logs in with
// USER/PASS, and retrieves one file into memory in binary mode (TYPE I) over a passive
// (EPSV, then PASV) or active (EPRT, then PORT) data connection. IPv4 and IPv6.
//
// Data connections: a passive answer that names another host than the control connection's
// peer is not followed; the data connection goes to the peer's address with the port given
// (PassiveHostIgnored() tells it happened). An active data connection must come from the
// control connection's peer; others are refused. Protected data connections resume the control
// connection's TLS session, as servers demand. The server's certificate is not verified.
//
// Every step returns true when the server accepted it. On false, either a socket failed
// (Sock().LastError(), or for the transfer DataSock().LastError(), is not 0) or the server
// refused the step or sent something unusable: ResultCode() and FullResult() then hold its
// last reply (or code 0 with the client's own explanation). A failed Login() closes the
// connection.
//
// Limits: Timeout applies to the connection, each handshake, each wait for room to send, each
// reply (complete within Timeout of its command) and each wait for data; a whole transfer may
// run for Timeout plus one second for every kHTTPMinTransferRate bytes received, as an HTTP
// download may: a server that drips a byte now and then is cut at about Timeout, a large file
// at any usable speed is not. A file longer than MaxDataSize is cut there:
// the transfer stops, DataCut() says so, and RetrieveFile still succeeds with what it got.
//
// Abort: the owner lends its abort token (SetAbortToken) to both connections; raising it from
// any thread ends every wait at once.
//
// Thread safety: one thread owns the client and makes every call; other threads only raise the
// lent token.
class TFTPSend
{
public:
    TFTPSend();

    // ---- Settings (before Login)

    std::string TargetHost;
    std::string TargetPort = "21";
    // The defaults log in anonymously.
    std::string UserName = "anonymous";
    std::string Password = "anonymous@";
    bool PassiveMode = true;
    // TLS from the start of the connection (implicit TLS, usually port 990).
    bool FullSSL = false;
    // "AUTH TLS" when not FullSSL; a refusal leaves the session in the clear.
    bool AutoTLS = true;
    int Timeout = 60000;
    std::size_t MaxDataSize = 64 * 1024 * 1024;

    // ---- Session

    bool Login();
    // Retrieves `name` (from its start) into Data().
    bool RetrieveFile(const std::string& name);
    // "QUIT", then the connection is closed in any case.
    bool Logout();
    void SetAbortToken(const TAbortToken* abort);

    // ---- State

    bool Connected() const { return client_.Connected(); }
    // True when the control connection runs TLS.
    bool TlsActive() const { return client_.TlsActive(); }
    // True when the session switched to TLS by "AUTH TLS".
    bool ExplicitTls() const { return explicitTls_; }
    // True when the data connections are protected ("PROT P" accepted).
    bool DataProtected() const { return dataProtected_; }
    const std::string& Data() const { return data_; }
    bool DataCut() const { return dataCut_; }
    bool PassiveHostIgnored() const { return passiveHostIgnored_; }

    int ResultCode() const { return client_.LastReply().Code; }
    std::string ResultString() const { return client_.LastReply().LastLine(); }
    // The whole last reply on one line, safe for a log.
    std::string FullResult() const { return client_.LastReply().Text(); }

    TTCPBlockSocket& Sock() { return client_.Sock(); }
    TTCPBlockSocket& DataSock() { return dataSocket_; }
    // The socket whose failure ended the last failed step (the control connection, the data
    // connection or the active listener): its LastError() is 0 when the server refused the step.
    const TTCPBlockSocket& FailedSock() const { return *failedSocket_; }

private:
    bool FailLogin();
    // Opens the passive data connection, or prepares the active listener.
    bool OpenPassive();
    bool PrepareActive();
    bool AcceptActive();
    bool ProtectData();
    bool ReceiveData();
    // The socket whose failure ended the last step.

    TLineClient client_;
    TTCPBlockSocket dataSocket_;
    TTCPBlockSocket listener_;
    const TTCPBlockSocket* failedSocket_;
    std::string data_;
    bool dataCut_ = false;
    bool explicitTls_ = false;
    bool dataProtected_ = false;
    bool passiveHostIgnored_ = false;
};

} // namespace wardlark
