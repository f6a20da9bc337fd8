#pragma once

#include <poll.h>
#include <sys/uio.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "support/unitAbortToken.h"

namespace wardlark
{

// Waits for `events` on `fd` or for the stop flag; 1 ready, 0 time-out, -1 stopped or failed
// (`error` then holds errno, or 0 for a stop). A negative `timeoutMs` waits without limit.
int WaitForEvents(int fd, short events, const TAbortToken& stop, int timeoutMs, int& error);

// One accepted connection on a plain socket. Every wait (for data, for room to send) also ends
// at once when the server's stop flag is raised.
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
    int WaitReadable(int timeoutMs) { return Wait(POLLIN, timeoutMs); }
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

    int fd_;
    const TAbortToken& stop_;
    std::string errorText_;
};

} // namespace wardlark
