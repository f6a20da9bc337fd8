#pragma once

#include <poll.h>
#include <sys/uio.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "support/unitAbortToken.h"

#include <memory>

namespace wardlark
{

class TTlsServerContext;
class TTlsSession;

// Waits for `events` on `fd` or for the stop flag; 1 ready, 0 time-out, -1 stopped or failed
// (`error` then holds errno, or 0 for a stop). A negative `timeoutMs` waits without limit.
int WaitForEvents(int fd, short events, const TAbortToken& stop, int timeoutMs, int& error);

// One accepted connection, plain or (after AcceptTls) TLS. Every wait (for data, for room to
// send) also ends at once when the server's stop flag is raised; Receive and Send keep their
// time limits under TLS as on a plain socket.
//
// Thread safety: one connection thread owns it.
class TTCPConnection
{
public:
    // Takes over `fd`, a connected socket (made nonblocking if it is not). `stop` must outlive
    // the connection.
    TTCPConnection(int fd, const TAbortToken& stop);
    ~TTCPConnection();
    TTCPConnection(const TTCPConnection&) = delete;
    TTCPConnection& operator=(const TTCPConnection&) = delete;

    int Handle() const { return fd_; }
    // The peer's IP address in numeric form; "" when it cannot be read.
    std::string RemoteIP() const;
    // Takes the server's side of a TLS handshake from `context`; the whole handshake must end
    // within `timeoutMs` (negative: no limit). False on failure, time-out or stop, with
    // ErrorText() saying why; the connection is then of no further use. Afterwards Receive and
    // Send carry plaintext.
    bool AcceptTls(const TTlsServerContext& context, int timeoutMs);
    bool TlsActive() const { return tls_ != nullptr; }

    // Results of Receive besides a count of bytes.
    static constexpr long kReceiveClosed = 0;   // the peer closed its side
    static constexpr long kReceiveTimeout = -1; // nothing arrived within the wait
    static constexpr long kReceiveFailed = -2;  // a socket error, or the server is stopping

    // Bytes read (> 0), kReceiveClosed, or kReceiveTimeout when nothing arrived within
    // `timeoutMs` (0: no waiting; negative: no limit), or kReceiveFailed (ErrorText() says why).
    long Receive(char* buffer, std::size_t room, int timeoutMs);
    // Sends every byte of the `count` parts; each wait for room lasts at most `timeoutMs`
    // (negative: no limit). False on an error, a time-out or a stop, with ErrorText() set.
    bool Send(const iovec* parts, int count, int timeoutMs);
    bool SendString(std::string_view data, int timeoutMs);
    // Waits up to `timeoutMs` (negative: no limit) until bytes can be read, without reading
    // them; 1 readable (or closed by the peer), 0 time-out, -1 stop or error (ErrorText()).
    int WaitReadable(int timeoutMs);
    const std::string& ErrorText() const { return errorText_; }

    // Shuts both directions down (the descriptor stays open until Close).
    void Shutdown();
    // Ends the sending side, then reads and drops what the peer still sends until it closes, for
    // at most `drainMs`, and closes. Unread request bytes would otherwise make the system reset
    // the connection, which can destroy a response the peer has not read yet.
    void CloseGracefully(int drainMs);
    // Closes the descriptor; later calls fail. Never fails.
    void Close();

private:
    // Waits for `events` on the socket up to `timeoutMs`; 1 ready, 0 time-out, -1 stop or error.
    int Wait(short events, int timeoutMs);
    void SetError(int error);
    long ReceiveTls(char* buffer, std::size_t room, int timeoutMs);
    bool SendTls(const iovec* parts, int count, int timeoutMs);

    int fd_;
    const TAbortToken& stop_;
    std::string errorText_;
    std::unique_ptr<TTlsSession> tls_;
};

} // namespace wardlark
