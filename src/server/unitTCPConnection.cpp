/*
 * Wraps one accepted socket with reads and writes that are bounded by deadlines and end early on
 * the stop flag, over plain TCP or through a TLS session. Each blocking step goes through Wait,
 * which calls WaitForEvents and turns a -1 into ErrorText through SetError. Once AcceptTls has
 * stored a session in tls_, Receive and Send hand their work to ReceiveTls and SendTls. Because
 * the constructor makes the socket nonblocking, each call tries its operation first and waits only
 * on EAGAIN or on a TLS want-read or want-write. Close ends the TLS session before closing the
 * descriptor.
 */
#include "server/unitTCPConnection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

#include "net/unitResolver.h"
#include "net/unitTlsSession.h"
#include "support/unitSystem.h"

namespace wardlark
{

namespace
{

// Without an eventfd for the stop flag, waits are cut into slices of this length.
constexpr int kStopPollSliceMs = 200;

using Clock = std::chrono::steady_clock;

// Returns 0 once the deadline has passed and clamps long waits to INT_MAX, the largest value poll
// can take.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, std::numeric_limits<int>::max()));
}

} // namespace

// The deadline is fixed once, so restarts after EINTR and short slices never stretch the total
// wait. With a 1000 ms limit and a stop token that has no descriptor, the wait runs as up to five
// 200 ms polls, and IsAborted is checked before each one.
int WaitForEvents(int fd, short events, const TAbortToken& stop, int timeoutMs, int& error)
{
    const Clock::time_point deadline =
        timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true)
    {
        if (stop.IsAborted())
        {
            error = 0;
            return -1;
        }
        int wait = timeoutMs < 0 ? -1 : RemainingMs(deadline);
        if (stop.Fd() < 0 && (wait < 0 || wait > kStopPollSliceMs))
        {
            wait = kStopPollSliceMs;
        }
        pollfd fds[2] = {{fd, events, 0}, {stop.Fd(), POLLIN, 0}};
        // When the token has no descriptor, only the socket entry is passed, so the second entry
        // is ignored.
        const int result = poll(fds, stop.Fd() < 0 ? 1 : 2, wait);
        if (result < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            error = errno;
            return -1;
        }
        // A non-zero revents also covers POLLERR and POLLHUP, so an error or a hang-up counts as
        // ready and the caller's next recv or send reports it.
        if (fds[0].revents != 0)
        {
            return 1;
        }
        // A positive result with a quiet socket entry can only come from the stop descriptor.
        if (result > 0 || stop.IsAborted())
        {
            error = 0;
            return -1;
        }
        // The slice ended without the full limit running out, so the loop polls again.
        if (timeoutMs >= 0 && RemainingMs(deadline) == 0)
        {
            return 0;
        }
    }
}

TTCPConnection::TTCPConnection(int fd, const TAbortToken& stop) : fd_(fd), stop_(stop)
{
    if (fd_ < 0)
    {
        return;
    }
    const int flags = fcntl(fd_, F_GETFL);
    // Only changes the flags when needed. A failing fcntl is ignored, and the connection then
    // keeps whatever mode it had.
    if (flags >= 0 && (flags & O_NONBLOCK) == 0)
    {
        fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    }
    // Responses go out in one piece; Nagle's delay would only hold back the next one.
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

TTCPConnection::~TTCPConnection()
{
    Close();
}

std::string TTCPConnection::RemoteIP() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    // sockaddr_storage is large enough for IPv4 and IPv6 peers. getpeername fails on a peer that
    // is gone, which yields "".
    if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        return {};
    }
    return TNetAddress(reinterpret_cast<const sockaddr*>(&address), length).IP();
}

void TTCPConnection::SetError(int error)
{
    // An error of 0 is WaitForEvents' sign for a stop, not a system error.
    errorText_ = error == 0 ? std::string("Server stopping") : SystemErrorText(error);
}

int TTCPConnection::Wait(short events, int timeoutMs)
{
    int error = 0;
    const int result = WaitForEvents(fd_, events, stop_, timeoutMs, error);
    if (result < 0)
    {
        SetError(error);
    }
    return result;
}

int TTCPConnection::WaitReadable(int timeoutMs)
{
    // Bytes the TLS layer has decrypted already are not on the socket any more.
    if (tls_ != nullptr && tls_->Pending() > 0)
    {
        return 1;
    }
    // Without TLS or buffered plaintext, readiness is judged by the socket alone.
    return Wait(POLLIN, timeoutMs);
}

bool TTCPConnection::AcceptTls(const TTlsServerContext& context, int timeoutMs)
{
    if (fd_ < 0)
    {
        SetError(EBADF);
        return false;
    }
    // The session stays local until the handshake is done, so tls_ is set only after a completed
    // handshake.
    auto session = std::make_unique<TTlsSession>();
    if (!session->StartServer(fd_, context))
    {
        errorText_ = "TLS: " + session->ErrorDetail();
        return false;
    }
    // One deadline covers the whole handshake, and each wait gets only what is left of it.
    const Clock::time_point deadline =
        timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true)
    {
        const TTlsStatus status = session->Handshake();
        if (status == TTlsStatus::Done)
        {
            tls_ = std::move(session);
            return true;
        }
        if (status == TTlsStatus::Failed)
        {
            errorText_ = session->ErrorCode() == kNetErrTls ? "TLS: " + session->ErrorDetail()
                                                            : "TLS: " + SystemErrorText(session->ErrorCode());
            return false;
        }
        const int wait = timeoutMs < 0 ? -1 : RemainingMs(deadline);
        // When no time is left, poll is skipped and the result is treated as a time-out. A session
        // that wants to write waits for POLLOUT; any other wait is for POLLIN.
        const int ready = wait == 0 ? 0 : Wait(status == TTlsStatus::WantWrite ? POLLOUT : POLLIN, wait);
        if (ready < 0)
        {
            return false;
        }
        if (ready == 0)
        {
            errorText_ = "TLS: handshake timed out";
            return false;
        }
    }
}

long TTCPConnection::ReceiveTls(char* buffer, std::size_t room, int timeoutMs)
{
    // As in AcceptTls, the limit covers the whole call, however many rounds the session asks for.
    const Clock::time_point deadline =
        timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true)
    {
        std::size_t read = 0;
        const TTlsStatus status = tls_->Read(buffer, room, read);
        if (status == TTlsStatus::Done)
        {
            return static_cast<long>(read);
        }
        if (status == TTlsStatus::Closed)
        {
            errorText_ = "Connection closed by the peer";
            return kReceiveClosed;
        }
        if (status == TTlsStatus::Failed)
        {
            errorText_ =
                tls_->ErrorCode() == kNetErrTls ? "TLS: " + tls_->ErrorDetail() : SystemErrorText(tls_->ErrorCode());
            return kReceiveFailed;
        }
        const int wait = timeoutMs < 0 ? -1 : RemainingMs(deadline);
        if (wait == 0)
        {
            errorText_ = "Operation timed out";
            return kReceiveTimeout;
        }
        // A read can require the session to write first, so a WantWrite waits for room to send
        // rather than for data.
        const int ready = Wait(status == TTlsStatus::WantWrite ? POLLOUT : POLLIN, wait);
        if (ready < 0)
        {
            return kReceiveFailed;
        }
        if (ready == 0)
        {
            errorText_ = "Operation timed out";
            return kReceiveTimeout;
        }
    }
}

bool TTCPConnection::SendTls(const iovec* parts, int count, int timeoutMs)
{
    // Unlike ReceiveTls, each wait gets the full timeoutMs, matching the per-wait limit of plain
    // Send.
    for (int i = 0; i < count; ++i)
    {
        const char* data = static_cast<const char*>(parts[i].iov_base);
        std::size_t left = parts[i].iov_len;
        while (left > 0)
        {
            std::size_t written = 0;
            const TTlsStatus status = tls_->Write(data, left, written);
            if (status == TTlsStatus::Done)
            {
                data += written;
                left -= written;
                continue;
            }
            if (status == TTlsStatus::Failed || status == TTlsStatus::Closed)
            {
                errorText_ = tls_->ErrorCode() == kNetErrTls ? "TLS: " + tls_->ErrorDetail()
                                                             : SystemErrorText(tls_->ErrorCode());
                return false;
            }
            // A write can require the session to read first, so a WantRead waits for POLLIN.
            const int ready = Wait(status == TTlsStatus::WantRead ? POLLIN : POLLOUT, timeoutMs);
            if (ready <= 0)
            {
                if (ready == 0)
                {
                    errorText_ = "Operation timed out";
                }
                return false;
            }
        }
    }
    return true;
}

long TTCPConnection::Receive(char* buffer, std::size_t room, int timeoutMs)
{
    if (fd_ < 0)
    {
        SetError(EBADF);
        return kReceiveFailed;
    }
    if (tls_ != nullptr)
    {
        return ReceiveTls(buffer, room, timeoutMs);
    }
    const Clock::time_point deadline =
        timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true)
    {
        // Reading first costs nothing when a request is already there, which is the common case
        // on a busy connection.
        const ssize_t got = recv(fd_, buffer, room, 0);
        if (got > 0)
        {
            return static_cast<long>(got);
        }
        if (got == 0)
        {
            errorText_ = "Connection closed by the peer";
            return kReceiveClosed;
        }
        // A signal during recv is retried at once, without counting as a wait.
        if (errno == EINTR)
        {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            SetError(errno);
            return kReceiveFailed;
        }
        // With timeoutMs 0, the first recv returning EAGAIN leads here with wait 0, so the call
        // reports a time-out without polling.
        const int wait = timeoutMs < 0 ? -1 : RemainingMs(deadline);
        if (wait == 0)
        {
            errorText_ = "Operation timed out";
            return kReceiveTimeout;
        }
        const int ready = Wait(POLLIN, wait);
        if (ready < 0)
        {
            return kReceiveFailed;
        }
        if (ready == 0)
        {
            errorText_ = "Operation timed out";
            return kReceiveTimeout;
        }
    }
}

bool TTCPConnection::Send(const iovec* parts, int count, int timeoutMs)
{
    if (fd_ < 0)
    {
        SetError(EBADF);
        return false;
    }
    if (tls_ != nullptr)
    {
        return SendTls(parts, count, timeoutMs);
    }
    // pending is a local copy whose entries are advanced in place, so the caller's parts are never
    // changed. Empty parts are left out.
    iovec pending[8];
    int pendingCount = 0;
    for (int i = 0; i < count && pendingCount < 8; ++i)
    {
        if (parts[i].iov_len > 0)
        {
            pending[pendingCount++] = parts[i];
        }
    }
    int first = 0;
    while (first < pendingCount)
    {
        msghdr message{};
        message.msg_iov = pending + first;
        message.msg_iovlen = static_cast<std::size_t>(pendingCount - first);
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
        const ssize_t sent = sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (sent < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK)
            {
                SetError(errno);
                return false;
            }
            // Each wait gets the full timeoutMs, so a peer that keeps taking a few bytes can keep
            // Send running longer than timeoutMs overall.
            const int ready = Wait(POLLOUT, timeoutMs);
            if (ready <= 0)
            {
                if (ready == 0)
                {
                    errorText_ = "Operation timed out";
                }
                return false;
            }
            continue;
        }
        // Skips the parts sent in full and trims the one cut in the middle. With parts of 100 and
        // 50 bytes and 120 sent, first becomes 1 and part 1 keeps 30 bytes, starting 20 bytes in.
        auto left = static_cast<std::size_t>(sent);
        while (first < pendingCount && left >= pending[first].iov_len)
        {
            left -= pending[first].iov_len;
            ++first;
        }
        if (first < pendingCount)
        {
            pending[first].iov_base = static_cast<char*>(pending[first].iov_base) + left;
            pending[first].iov_len -= left;
        }
    }
    return true;
}

bool TTCPConnection::SendString(std::string_view data, int timeoutMs)
{
    // The const_cast only satisfies iovec's non-const pointer.
    iovec part{const_cast<char*>(data.data()), data.size()};
    return Send(&part, 1, timeoutMs);
}

void TTCPConnection::Shutdown()
{
    if (fd_ >= 0)
    {
        // Both directions end, but the descriptor stays open, so Handle keeps its value until
        // Close.
        shutdown(fd_, SHUT_RDWR);
    }
}

void TTCPConnection::CloseGracefully(int drainMs)
{
    if (fd_ < 0)
    {
        return;
    }
    if (tls_ != nullptr)
    {
        // The TLS close_notify is sent before SHUT_WR, so it goes out ahead of the FIN.
        tls_->Shutdown();
    }
    shutdown(fd_, SHUT_WR);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(drainMs);
    char sink[4096];
    while (true)
    {
        // Receive returns 0 or less on close, time-out, failure or stop, each of which ends the
        // drain. Once the deadline has passed, RemainingMs gives 0, so Receive no longer waits.
        const long got = Receive(sink, sizeof(sink), RemainingMs(deadline));
        if (got <= 0)
        {
            break;
        }
    }
    Close();
}

void TTCPConnection::Close()
{
    if (tls_ != nullptr && fd_ >= 0)
    {
        // close_notify, so that the client can tell the end from a cut connection.
        tls_->Shutdown();
    }
    // Resetting the session before closing the descriptor means a second call, including the one
    // from the destructor, does nothing.
    tls_.reset();
    if (fd_ >= 0)
    {
        close(fd_);
        fd_ = -1;
    }
}

} // namespace wardlark
