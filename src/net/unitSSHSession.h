#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/unitBlockSocket.h"
#include "support/unitAbortToken.h"
#include "support/unitErrors.h"

namespace wardlark
{

// A failure of the SSH connection or of what runs over it. Code() is a socket error (an errno
// value or a TNetError code: kNetErrTimeout, kNetErrAborted, kNetErrClosed, ...) and the
// message reads "Socket error %d: %s" with that code and its text; or Code() is 0 for a
// refusal or protocol failure of the SSH layer (authentication refused, channel refused, a
// broken packet), and the message reads "SSH error: " + the reason.
class ESSHError : public EWardlarkError
{
public:
    ESSHError(int code, const std::string& message) : EWardlarkError(message), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

// A client SSH 2 session with one channel on it: libssh does the transport (key exchange,
// encryption, password authentication, the channel); this class runs it nonblocking and does
// every wait itself, in poll() over the connection and the lent abort token, so that a server
// that stalls anywhere (handshake, authentication, channel, data) is given up at the deadline
// and an abort breaks every wait at once.
//
// The TCP connection is made with a TTCPBlockSocket (name resolution, IPv4 and IPv6, connect
// time-out, abort); libssh reads and writes over a duplicate of its descriptor. libssh reads
// no configuration file and no known-hosts file: the server's host key is accepted as it comes
// (a monitor checks that the service answers and lets in its user; it sends no data whose
// secrecy hangs on the key, the password aside).
//
// Time-outs: every wait is limited by the earlier of Timeout() (per wait) and the deadline set
// with SetDeadline (for the whole session). When the limit passes, the call throws ESSHError
// with kNetErrTimeout.
//
// Failures throw ESSHError (see above); after a failure in Open the session is closed.
//
// Thread safety: one thread owns the session and makes every call; other threads only raise
// the lent token.
class TSSHSession
{
public:
    TSSHSession();
    ~TSSHSession();
    TSSHSession(const TSSHSession&) = delete;
    TSSHSession& operator=(const TSSHSession&) = delete;

    // Lends `abort` (nullptr: none); it must outlive the session. Between operations.
    void SetAbortToken(const TAbortToken* abort);
    // Milliseconds each wait may take; 0 or less: no limit of its own. Default 60000.
    void SetTimeout(int milliseconds) { timeout_ = milliseconds; }
    int Timeout() const { return timeout_; }
    // The moment (NowMs() clock, unitDeadline.h) at which every wait ends; kNoDeadline: none.
    void SetDeadline(uint64_t deadline) { deadline_ = deadline; }

    // The kind of channel Open asks for.
    enum class TChannel
    {
        Subsystem, // a subsystem named by `argument` ("sftp")
        Shell,     // an interactive shell on a pseudo-terminal of type `argument` ("xterm")
    };

    // Connects to `host` at `port`, runs the SSH handshake, logs in with `user` and `password`
    // (password authentication) and opens the channel. Throws ESSHError; the session is then
    // closed.
    void Open(const std::string& host, const std::string& port, const std::string& user, const std::string& password,
              TChannel channel, const std::string& argument);
    bool IsOpen() const;
    // Closes the channel and the connection without waiting for the server. Never fails.
    void Close();

    // Sends every byte of `data` on the channel. Throws ESSHError.
    void Write(std::string_view data);
    // Reads exactly `count` bytes into `buffer`, waiting up to `timeoutMs` (and the deadline)
    // in all; a negative time-out uses the session's. Throws ESSHError (kNetErrClosed when the
    // channel ends first).
    void ReadExact(void* buffer, std::size_t count, int timeoutMs = -1);
    // Reads what has arrived, up to `room` bytes, after waiting up to `timeoutMs` (and the
    // deadline) for the first byte: 0 when nothing came in that time. Throws ESSHError when the
    // channel ended (kNetErrClosed) or failed, or on abort.
    std::size_t ReadSome(char* buffer, std::size_t room, int timeoutMs);
    // True when bytes wait to be read. Throws like ReadSome.
    bool DataWaiting() { return ReadSome(nullptr, 0, 0) > 0; }

    // The TCP connection, for its address and the socket errors of the connect step.
    const TTCPBlockSocket& Sock() const { return socket_; }

private:
    struct TState;

    // Waits until the connection may have moved (readable, writable while libssh has bytes to
    // send, or a short slice passed); false once `limit` has passed. Throws on abort.
    bool WaitForConnection(uint64_t limit);
    // Reads what the channel has into the buffer (empty before), waiting up to `limit`; false
    // when nothing came.
    bool Fill(uint64_t limit);
    std::size_t Pending() const { return pendingEnd_ - pendingStart_; }
    void Consume(std::size_t count);
    uint64_t LimitOf(int timeoutMs) const;
    [[noreturn]] void ThrowSSH(const std::string& what);
    [[noreturn]] void ThrowSocket(int code);

    TTCPBlockSocket socket_;
    const TAbortToken* abort_ = &NeverRaisedToken();
    int timeout_ = 60000;
    uint64_t deadline_;
    TState* state_ = nullptr;
    // Bytes read from the channel; those from pendingStart_ to pendingEnd_ are not handed out yet.
    std::vector<char> buffer_;
    std::size_t pendingStart_ = 0;
    std::size_t pendingEnd_ = 0;
};

} // namespace wardlark
