/*
 * Wraps a nonblocking TCP descriptor in blocking calls that each take a timeout, stop when the
 * abort object is raised and record failures in lastError_ and lastErrorDesc_. Each public call
 * starts with CheckUsable, which clears the previous error. Connect may first reuse a descriptor
 * left by Bind and may go through an HTTP tunnel; RunHandshake then layers TLS over it. Reads go
 * through ReadAvailable (TLS or recv) into buffer_ via FillBuffer; the Recv methods take bytes
 * from bufferStart_ and release them with DropBuffered. All waiting goes through WaitFor, which
 * polls the socket and the abort descriptor together.
 */
#include "net/unitBlockSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/unitDeadline.h"
#include "net/unitHTTPTunnel.h"
#include "support/unitTextRoutines.h"

namespace wardlark
{

namespace
{

// The most room one read is given; with a receive bandwidth limit the room shrinks further. Purge
// also drains in pieces of this size.
constexpr std::size_t kReadChunk = 65536;
// The room a read gets when the buffer has less than kMinReadRoom free.
constexpr std::size_t kFirstReadChunk = 4096;
// Less free room than this in the buffer makes it grow before a read.
constexpr std::size_t kMinReadRoom = 1024;

// Accepts only one to five decimal digits after trimming, so std::stoul can neither throw nor
// overflow here. For example "08080" gives 8080, "70000" and "80a" are rejected, and "0" passes
// only with allowZero.
bool ParsePort(const std::string& text, bool allowZero, uint16_t& port)
{
    const std::string trimmed = Trim(text);
    if (trimmed.empty() || trimmed.size() > 5 ||
        !std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; }))
    {
        return false;
    }
    const unsigned long value = std::stoul(trimmed);
    if (value > 65535 || (value == 0 && !allowZero))
    {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

bool IsWildcard(const TNetAddress& address)
{
    if (address.Family() == AF_INET)
    {
        return reinterpret_cast<const sockaddr_in*>(address.Data())->sin_addr.s_addr == htonl(INADDR_ANY);
    }
    if (address.Family() == AF_INET6)
    {
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(address.Data())->sin6_addr);
    }
    return false;
}

// Results of one nonblocking read besides a byte count.
constexpr long kReadEof = 0;
// The sentinels are negative so they never collide with a byte count; kReadEof is 0, like recv at
// end of stream.
constexpr long kReadFailed = -1;
constexpr long kReadWantRead = -2;
constexpr long kReadWantWrite = -3;

} // namespace

TTCPBlockSocket::TTCPBlockSocket() = default;

// Closes the descriptor, ending any TLS session, and forgets the binding.
TTCPBlockSocket::~TTCPBlockSocket()
{
    CloseSocket();
}

// ---- Results

void TTCPBlockSocket::ClearError()
{
    lastError_ = 0;
    lastErrorDesc_.clear();
}

void TTCPBlockSocket::SetError(int code)
{
    lastError_ = code;
    lastErrorDesc_ = NetErrorText(code);
}

// The detail follows the code's text after ": "; an empty detail leaves the text alone.
void TTCPBlockSocket::SetError(int code, const std::string& detail)
{
    lastError_ = code;
    lastErrorDesc_ = NetErrorText(code);
    if (!detail.empty())
    {
        lastErrorDesc_ += ": " + detail;
    }
}

// Clearing first means a call that succeeds leaves lastError_ at 0, whatever an earlier call
// reported.
bool TTCPBlockSocket::CheckUsable()
{
    ClearError();
    if (abort_->IsAborted())
    {
        SetError(kNetErrAborted);
        return false;
    }
    return true;
}

// ---- Settings

void TTCPBlockSocket::SetBufferSizes(int sendBytes, int recvBytes)
{
    // Read by ApplySocketOptions, so only sockets created or adopted afterwards get these sizes; 0
    // or less keeps the system default.
    sendBufferSize_ = sendBytes;
    recvBufferSize_ = recvBytes;
}

void TTCPBlockSocket::SetHTTPTunnel(const std::string& host, const std::string& port, const std::string& user,
                                    const std::string& password)
{
    // A non-empty host makes Connect reach the target through this tunnel instead of directly.
    tunnelHost_ = host;
    tunnelPort_ = port;
    tunnelUser_ = user;
    tunnelPassword_ = password;
}

void TTCPBlockSocket::SetVerifyCertificate(bool verify, const std::string& caFile)
{
    // Stored only; tls_.Start receives these settings when a handshake begins.
    tlsSettings_.VerifyCertificate = verify;
    tlsSettings_.CAFile = caFile;
}

void TTCPBlockSocket::SetCertificateFiles(const std::string& certificateFile, const std::string& keyFile,
                                          const std::string& password)
{
    tlsSettings_.CertificateFile = certificateFile;
    tlsSettings_.KeyFile = keyFile;
    tlsSettings_.KeyPassword = password;
}

// ---- Waiting

int TTCPBlockSocket::WaitFor(TWait direction, int timeoutMs)
{
    // Returns a code rather than a bool: kNetErrOk, kNetErrTimeout, kNetErrAborted, ENOTCONN or
    // poll's errno.
    if (fd_ < 0)
    {
        return ENOTCONN;
    }
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    while (true)
    {
        if (abort_->IsAborted())
        {
            return kNetErrAborted;
        }
        // A negative wait means no deadline, which poll takes as waiting without limit.
        int waitMs = RemainingMs(deadline);
        // Without an eventfd the abort flag is looked at in short slices.
        if (abort_->Fd() < 0 && (waitMs < 0 || waitMs > 50))
        {
            waitMs = 50;
        }
        // The second entry wakes poll when the abort descriptor is signalled; poll ignores an
        // entry whose descriptor is negative.
        pollfd fds[2] = {{fd_, static_cast<short>(direction == TWait::Read ? POLLIN : POLLOUT), 0},
                         {abort_->Fd(), POLLIN, 0}};
        const int count = poll(fds, 2, waitMs);
        if (count < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return errno;
        }
        // Checked again because the abort descriptor alone can end the poll, leaving
        // fds[0].revents at 0.
        if (abort_->IsAborted())
        {
            return kNetErrAborted;
        }
        if (count > 0 && fds[0].revents != 0)
        {
            // Errors and hang-ups are reported by the read or write that follows.
            return kNetErrOk;
        }
        // Slices that end before the deadline loop again instead of reporting a timeout.
        if (RemainingMs(deadline) == 0)
        {
            return kNetErrTimeout;
        }
    }
}

// Each transfer pushes nextAllowedMs on by the time its bytes take at the given rate, then pauses
// until then. Starting from the later of now and the last schedule stops idle time from counting
// as credit. For example, 4000 bytes at 8000 bytes per second, after a pause, sets the schedule to
// now plus 500 ms and waits that long.
void TTCPBlockSocket::Throttle(int bytesPerSecond, std::size_t bytes, uint64_t& nextAllowedMs)
{
    if (bytesPerSecond <= 0 || bytes == 0)
    {
        return;
    }
    const uint64_t now = NowMs();
    nextAllowedMs = std::max(nextAllowedMs, now) + bytes * 1000 / static_cast<uint64_t>(bytesPerSecond);
    // Reached only when the rate's integer division gives 0 ms, for example 3 bytes at 8000 bytes
    // per second.
    if (nextAllowedMs <= now)
    {
        return;
    }
    // The pause ends early on an abort; the caller's next step then reports it.
    pollfd abortFd{abort_->Fd(), POLLIN, 0};
    const uint64_t deadline = nextAllowedMs;
    int waitMs = 0;
    while (!abort_->IsAborted() && (waitMs = RemainingMs(deadline)) > 0)
    {
        // With no abort descriptor, poll only sleeps, in slices of at most 50 ms, so the flag is
        // still seen.
        poll(&abortFd, 1, abortFd.fd < 0 ? std::min(waitMs, 50) : waitMs);
    }
}

// ---- Socket creation, binding and connecting

bool TTCPBlockSocket::CreateSocket(int family)
{
    // Nonblocking so every wait goes through poll with its deadline and abort. SOCK_CLOEXEC keeps
    // the descriptor out of child processes.
    fd_ = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ < 0)
    {
        SetError(errno);
        return false;
    }
    ApplySocketOptions();
    return true;
}

// Each option is set without checking its result; a refused option leaves the system default.
void TTCPBlockSocket::ApplySocketOptions()
{
    const int one = 1;
    // Request and reply protocols send small pieces; Nagle's delay only slows them down.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (sendBufferSize_ > 0)
    {
        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBufferSize_, sizeof(sendBufferSize_));
    }
    if (recvBufferSize_ > 0)
    {
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &recvBufferSize_, sizeof(recvBufferSize_));
    }
    if (lingerMs_ >= 0)
    {
        // The linger time is rounded up to whole seconds, so 1500 ms gives 2 s. A lingerMs_ of 0
        // gives a zero linger, which makes close reset the connection; a negative value keeps the
        // default close.
        linger value{1, (lingerMs_ + 999) / 1000};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &value, sizeof(value));
    }
}

// An empty port means 0 and an empty ip means 0.0.0.0. Only the first resolved address is used,
// and any open socket is replaced. The binding is kept for Connect, which either reuses this
// descriptor or binds new ones to the same address.
bool TTCPBlockSocket::Bind(const std::string& ip, const std::string& port)
{
    if (!CheckUsable())
    {
        return false;
    }
    uint16_t portNumber = 0;
    const std::string portText = Trim(port).empty() ? "0" : port;
    if (!ParsePort(portText, true, portNumber))
    {
        SetError(kNetErrInvalidAddress);
        return false;
    }
    const std::string host = Trim(ip).empty() ? "0.0.0.0" : Trim(ip);
    std::vector<TNetAddress> addresses;
    std::string detail;
    const int resolved =
        ResolveHost(host, family_, connectTimeout_ > 0 ? connectTimeout_ : -1, abort_, addresses, &detail);
    if (resolved != kNetErrOk)
    {
        SetError(resolved, detail);
        return false;
    }
    CloseSocket();
    TNetAddress address = addresses.front();
    address.SetPort(portNumber);
    if (!CreateSocket(address.Family()))
    {
        return false;
    }
    const int one = 1;
    if (portNumber != 0)
    {
        // A restarted server must get its port back while old connections linger in TIME_WAIT.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    }
    else
    {
        // The port is chosen at connect (or listen) time instead: a bind to port 0 would search
        // the whole port table for a free port, which dominates the cost of a check when many
        // connections linger in TIME_WAIT.
        setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
    }
    if (bind(fd_, address.Data(), address.Length()) != 0)
    {
        const int error = errno;
        CloseSocket();
        SetError(error);
        return false;
    }
    bindAddress_ = address;
    bindConstrains_ = !(IsWildcard(address) && portNumber == 0);
    // Marks a bound, unconnected descriptor that the next ConnectAddress may use as its socket.
    fdFresh_ = true;
    return true;
}

bool TTCPBlockSocket::ConnectAddress(const TNetAddress& address, int timeoutMs)
{
    // The bound descriptor serves at most one attempt, and only for an address of its own family.
    const bool useBoundFd = fd_ >= 0 && fdFresh_ && bindAddress_.Family() == address.Family();
    if (!useBoundFd)
    {
        // A binding that constrains cannot be applied to a socket of the other family; a wildcard
        // binding of the other family is simply not carried over.
        if (bindConstrains_ && bindAddress_.Family() != address.Family())
        {
            SetError(EAFNOSUPPORT);
            return false;
        }
        CloseDescriptor();
        if (!CreateSocket(address.Family()))
        {
            return false;
        }
        // A socket that failed to connect cannot be reused, so a binding is applied again to
        // the fresh socket of every attempt.
        if (bindConstrains_ && bind(fd_, bindAddress_.Data(), bindAddress_.Length()) != 0)
        {
            SetError(errno);
            return false;
        }
    }
    // Cleared before connecting so a descriptor that fails to connect is never taken as fresh
    // again.
    fdFresh_ = false;
    if (connect(fd_, address.Data(), address.Length()) == 0)
    {
        return true;
    }
    // EINPROGRESS is the normal answer of a nonblocking connect, and after EINTR the connect goes
    // on in the background; both are finished by waiting for writability.
    if (errno != EINPROGRESS && errno != EINTR)
    {
        SetError(errno);
        return false;
    }
    const int waited = WaitFor(TWait::Write, timeoutMs);
    if (waited != kNetErrOk)
    {
        SetError(waited);
        return false;
    }
    // Writability only shows that the connect ended; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
    {
        error = errno;
    }
    if (error != 0)
    {
        SetError(error);
        return false;
    }
    return true;
}

// Tries each resolved address in turn, giving each what is left of one deadline for the whole
// call. The first success wins. A timeout or an abort stops the loop, while any other failure
// moves on, so on return lastError_ holds the last attempt's error.
bool TTCPBlockSocket::ConnectDirect(const std::string& host, const std::string& port, int timeoutMs)
{
    uint16_t portNumber = 0;
    if (!ParsePort(port, false, portNumber))
    {
        SetError(kNetErrInvalidAddress);
        return false;
    }
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    std::vector<TNetAddress> addresses;
    std::string detail;
    // A binding of one family skips the addresses of the other (EAFNOSUPPORT when none is left).
    const int resolved = ResolveHost(Trim(host), family_, timeoutMs, abort_, addresses, &detail);
    if (resolved != kNetErrOk)
    {
        SetError(resolved, detail);
        return false;
    }
    for (TNetAddress& address : addresses)
    {
        address.SetPort(portNumber);
        const int left = RemainingMs(deadline);
        if (left == 0)
        {
            SetError(kNetErrTimeout);
            return false;
        }
        if (ConnectAddress(address, left))
        {
            ClearError();
            return true;
        }
        if (lastError_ == kNetErrAborted || lastError_ == kNetErrTimeout)
        {
            return false;
        }
    }
    return false;
}

// Clears the read buffer and state before connecting, so nothing from an earlier connection is
// read. The connect timeout covers resolving, connecting and the tunnel request together.
bool TTCPBlockSocket::Connect(const std::string& host, const std::string& port)
{
    if (!CheckUsable())
    {
        return false;
    }
    // A bound, unconnected descriptor (fdFresh_) is kept for ConnectAddress; any other open
    // descriptor is closed.
    if (fd_ >= 0 && !fdFresh_)
    {
        CloseDescriptor();
    }
    buffer_.clear();
    bufferStart_ = 0;
    skipLF_ = false;
    const int timeoutMs = connectTimeout_ > 0 ? connectTimeout_ : -1;
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    bool connected = false;
    if (tunnelHost_.empty())
    {
        connected = ConnectDirect(host, port, timeoutMs);
    }
    else if (ConnectDirect(tunnelHost_, tunnelPort_, timeoutMs))
    {
        std::string refusal;
        // The tunnel gets what remains of the deadline, at least 1 ms so a spent deadline still
        // means the shortest wait; without a connect timeout it gets -1.
        const int tunnel = OpenHTTPTunnel(*this, host, port, tunnelUser_, tunnelPassword_,
                                          timeoutMs > 0 ? std::max(RemainingMs(deadline), 1) : -1, refusal);
        if (tunnel == kNetErrProxy)
        {
            SetError(kNetErrProxy, refusal);
        }
        else if (tunnel == kNetErrLineTooLong && lastError_ == kNetErrOk)
        {
            SetError(kNetErrLineTooLong);
        }
        connected = tunnel == kNetErrOk;
    }
    if (!connected)
    {
        // The error is carried across the close so the caller sees why the connect failed.
        const int error = lastError_;
        const std::string text = lastErrorDesc_;
        CloseDescriptor();
        lastError_ = error;
        lastErrorDesc_ = text;
        return false;
    }
    // This name is handed to tls_.Start by a later handshake.
    connectedHost_ = Trim(host);
    ClearError();
    return true;
}

// ---- TLS

bool TTCPBlockSocket::RunHandshake(bool client)
{
    if (!CheckUsable())
    {
        return false;
    }
    if (fd_ < 0)
    {
        SetError(ENOTCONN);
        return false;
    }
    if (!tls_.Start(fd_, client, tlsSettings_, connectedHost_))
    {
        SetError(tls_.ErrorCode(), tls_.ErrorDetail());
        return false;
    }
    const uint64_t deadline = DeadlineAfter(connectTimeout_ > 0 ? connectTimeout_ : -1);
    while (true)
    {
        const TTlsStatus status = tls_.Handshake();
        if (status == TTlsStatus::Done)
        {
            return true;
        }
        if (status == TTlsStatus::Failed)
        {
            SetError(tls_.ErrorCode(), tls_.ErrorDetail());
            return false;
        }
        const int waited = WaitFor(status == TTlsStatus::WantRead ? TWait::Read : TWait::Write, RemainingMs(deadline));
        if (waited != kNetErrOk)
        {
            SetError(waited);
            // When a wait fails, the half-built TLS state is released here.
            tls_.Free();
            return false;
        }
    }
}

bool TTCPBlockSocket::SSLDoConnect()
{
    return RunHandshake(true);
}

bool TTCPBlockSocket::SSLAcceptConnection()
{
    return RunHandshake(false);
}

// ---- Server side

bool TTCPBlockSocket::Listen(int backlog)
{
    if (!CheckUsable())
    {
        return false;
    }
    if (fd_ < 0 && !Bind("0.0.0.0", "0"))
    {
        return false;
    }
    if (listen(fd_, backlog) != 0)
    {
        SetError(errno);
        return false;
    }
    fdFresh_ = false;
    return true;
}

// Returns a new nonblocking descriptor, or -1 with the error set. The timeout covers all waits of
// one call.
int TTCPBlockSocket::Accept(int timeoutMs)
{
    if (!CheckUsable())
    {
        return -1;
    }
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    while (true)
    {
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
        {
            return fd;
        }
        // A connection that was reset while queued leaves nothing to accept; wait for the next.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
        {
            SetError(errno);
            return -1;
        }
        const int waited = WaitFor(TWait::Read, RemainingMs(deadline));
        if (waited != kNetErrOk)
        {
            SetError(waited);
            return -1;
        }
    }
}

// Takes ownership of fd, which CloseDescriptor later closes, and drops any binding. The descriptor
// is made nonblocking because every read, write and wait here assumes that.
void TTCPBlockSocket::Adopt(int fd)
{
    CloseSocket();
    ClearError();
    fd_ = fd;
    fdFresh_ = false;
    if (fd_ >= 0)
    {
        const int flags = fcntl(fd_, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK) == 0)
        {
            fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        }
        ApplySocketOptions();
    }
}

// Only ends both directions; the descriptor stays open until CloseDescriptor.
void TTCPBlockSocket::Shutdown()
{
    if (fd_ >= 0)
    {
        shutdown(fd_, SHUT_RDWR);
    }
}

// Unlike CloseDescriptor, this also forgets the binding, so later connects are not bound.
void TTCPBlockSocket::CloseSocket()
{
    CloseDescriptor();
    bindAddress_ = TNetAddress();
    bindConstrains_ = false;
}

// Keeps the binding, so Connect can apply it to the socket of its next attempt.
void TTCPBlockSocket::CloseDescriptor()
{
    if (fd_ >= 0)
    {
        // The TLS shutdown is attempted only while there is a descriptor to send it on.
        tls_.Shutdown();
    }
    tls_.Free();
    if (fd_ >= 0)
    {
        close(fd_);
        fd_ = -1;
    }
    fdFresh_ = false;
    buffer_.clear();
    bufferStart_ = 0;
    skipLF_ = false;
}

// An empty address when the socket is unconnected or getpeername fails.
TNetAddress TTCPBlockSocket::RemoteAddress() const
{
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    {
        return TNetAddress();
    }
    return TNetAddress(reinterpret_cast<sockaddr*>(&storage), length);
}

TNetAddress TTCPBlockSocket::LocalAddress() const
{
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    {
        return TNetAddress();
    }
    return TNetAddress(reinterpret_cast<sockaddr*>(&storage), length);
}

// ---- Sending

bool TTCPBlockSocket::SendBuffer(const void* data, std::size_t length)
{
    // Returns only when every byte is sent or on failure. With a bandwidth limit, bytes go out in
    // pieces of a quarter second's worth, for example 2500 bytes at 10000 bytes per second, and
    // never smaller than 1 byte.
    if (!CheckUsable())
    {
        return false;
    }
    if (fd_ < 0)
    {
        SetError(ENOTCONN);
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    std::size_t sent = 0;
    while (sent < length)
    {
        if (abort_->IsAborted())
        {
            SetError(kNetErrAborted);
            return false;
        }
        std::size_t chunk = length - sent;
        if (maxSendBandwidth_ > 0)
        {
            chunk = std::min(chunk, std::max<std::size_t>(static_cast<std::size_t>(maxSendBandwidth_) / 4, 1));
        }
        long written = 0;
        TWait wait = TWait::Write;
        if (tls_.Active())
        {
            std::size_t done = 0;
            const TTlsStatus status = tls_.Write(bytes + sent, chunk, done);
            if (status == TTlsStatus::Failed)
            {
                SetError(tls_.ErrorCode(), tls_.ErrorDetail());
                return false;
            }
            written = static_cast<long>(done);
            // A TLS write can need incoming data first, so the wait is then for reading.
            if (status == TTlsStatus::WantRead)
            {
                wait = TWait::Read;
            }
        }
        else
        {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
            // signal.
            const ssize_t result = send(fd_, bytes + sent, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (result >= 0)
            {
                written = static_cast<long>(result);
            }
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            {
                SetError(errno);
                return false;
            }
        }
        if (written > 0)
        {
            sent += static_cast<std::size_t>(written);
            Throttle(maxSendBandwidth_, static_cast<std::size_t>(written), nextSendMs_);
            continue;
        }
        // The send timeout bounds each stall, not the whole buffer.
        const int waited = WaitFor(wait, sendTimeout_ > 0 ? sendTimeout_ : -1);
        if (waited != kNetErrOk)
        {
            SetError(waited);
            return false;
        }
    }
    return true;
}

// ---- Receiving

long TTCPBlockSocket::ReadAvailable(char* target, std::size_t room)
{
    if (tls_.Active())
    {
        std::size_t done = 0;
        switch (tls_.Read(target, room, done))
        {
        case TTlsStatus::Done:
            return static_cast<long>(done);
        case TTlsStatus::WantRead:
            return kReadWantRead;
        case TTlsStatus::WantWrite:
            return kReadWantWrite;
        case TTlsStatus::Closed:
            return kReadEof;
        case TTlsStatus::Failed:
            break;
        }
        SetError(tls_.ErrorCode(), tls_.ErrorDetail());
        return kReadFailed;
    }
    const ssize_t result = recv(fd_, target, room, MSG_DONTWAIT);
    if (result >= 0)
    {
        return static_cast<long>(result);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
    {
        return kReadWantRead;
    }
    SetError(errno);
    return kReadFailed;
}

// Appends at least one byte to buffer_ or fails with the error set; the unread bytes are those
// from bufferStart_ on.
bool TTCPBlockSocket::FillBuffer(int timeoutMs)
{
    if (fd_ < 0)
    {
        SetError(ENOTCONN);
        return false;
    }
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    std::size_t maxRoom = kReadChunk;
    if (maxRecvBandwidth_ > 0)
    {
        maxRoom = std::min(maxRoom, std::max<std::size_t>(static_cast<std::size_t>(maxRecvBandwidth_) / 4, 1));
    }
    while (true)
    {
        if (abort_->IsAborted())
        {
            SetError(kNetErrAborted);
            return false;
        }
        // Compacts once the consumed prefix is at least half the buffer, for example when 600 of
        // 1000 bytes have been read.
        if (bufferStart_ > 0 && bufferStart_ >= buffer_.size() / 2)
        {
            buffer_.erase(0, bufferStart_);
            bufferStart_ = 0;
        }
        const std::size_t oldSize = buffer_.size();
        // Reads start at a page and grow while they come back full: a socket that waits holds
        // little (a thousand checks in flight would otherwise hold a full chunk each), and a
        // long download still reads in large chunks. The room the buffer has is used before it
        // grows: a reply that trickles in stays in its first page.
        std::size_t room = buffer_.capacity() - oldSize;
        // For example, an empty buffer with no capacity reads into 4096 bytes; if all 4096 come
        // back, capacity grows by 8192 more, so the next read gets about 8192, up to maxRoom.
        if (room < kMinReadRoom)
            room = std::max(room, kFirstReadChunk);
        room = std::min(room, maxRoom);
        buffer_.resize(oldSize + room);
        const long result = ReadAvailable(buffer_.data() + oldSize, room);
        // A sentinel result shrinks the buffer back to its old size.
        buffer_.resize(oldSize + static_cast<std::size_t>(std::max(result, 0L)));
        if (result == static_cast<long>(room) && room < maxRoom)
        {
            buffer_.reserve(buffer_.size() + std::min(2 * room, maxRoom));
        }
        if (result > 0)
        {
            // RecvString set skipLF_ after a line ended in a CR that was the last buffered byte;
            // if the next byte to arrive is an LF, it is dropped as the rest of that CR LF.
            if (skipLF_)
            {
                skipLF_ = false;
                if (buffer_[bufferStart_] == '\n')
                {
                    ++bufferStart_;
                }
            }
            Throttle(maxRecvBandwidth_, static_cast<std::size_t>(result), nextRecvMs_);
            return true;
        }
        if (result == kReadEof)
        {
            SetError(kNetErrClosed);
            return false;
        }
        if (result == kReadFailed)
        {
            return false;
        }
        const int waited = WaitFor(result == kReadWantWrite ? TWait::Write : TWait::Read, RemainingMs(deadline));
        if (waited != kNetErrOk)
        {
            SetError(waited);
            return false;
        }
    }
}

// Once everything is consumed, the buffer restarts at offset 0; clear keeps its capacity for the
// next read.
void TTCPBlockSocket::DropBuffered(std::size_t count)
{
    bufferStart_ += count;
    if (bufferStart_ >= buffer_.size())
    {
        buffer_.clear();
        bufferStart_ = 0;
    }
}

// One deadline covers all the reads needed; a count of 0 returns true without reading.
bool TTCPBlockSocket::EnsureBuffered(std::size_t count, int timeoutMs)
{
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    while (Buffered() < count)
    {
        if (!FillBuffer(RemainingMs(deadline)))
        {
            return false;
        }
    }
    return true;
}

// True when bytes are buffered, TLS holds decrypted bytes, or the socket is readable, including on
// a hang-up or error that the next read reports. A plain timeout returns false with no error set.
bool TTCPBlockSocket::CanRead(int timeoutMs)
{
    if (!CheckUsable())
    {
        return false;
    }
    if (Buffered() > 0 || tls_.Pending() > 0)
    {
        return true;
    }
    const int waited = WaitFor(TWait::Read, timeoutMs);
    if (waited == kNetErrOk)
    {
        return true;
    }
    if (waited != kNetErrTimeout)
    {
        SetError(waited);
    }
    return false;
}

// Adds the buffered bytes, TLS's pending bytes and the kernel's FIONREAD count. Under TLS the
// kernel count is of bytes not yet decrypted.
std::size_t TTCPBlockSocket::WaitingData()
{
    std::size_t waiting = Buffered();
    if (fd_ < 0)
    {
        return waiting;
    }
    waiting += static_cast<std::size_t>(std::max(tls_.Pending(), 0));
    int kernel = 0;
    if (ioctl(fd_, FIONREAD, &kernel) == 0 && kernel > 0)
    {
        waiting += static_cast<std::size_t>(kernel);
    }
    return waiting;
}

// Discards the buffer and every byte readable at once, stopping at the first read that returns no
// bytes.
void TTCPBlockSocket::Purge()
{
    ClearError();
    buffer_.clear();
    bufferStart_ = 0;
    skipLF_ = false;
    if (fd_ < 0)
    {
        return;
    }
    std::vector<char> scratch(kReadChunk);
    while (ReadAvailable(scratch.data(), scratch.size()) > 0)
    {
    }
    // A failure to read ahead is the next real read's to report.
    ClearError();
}

// Returns the text before the terminator and consumes the terminator too. A rescan starts
// terminator.size() - 1 bytes before the end of the last scan, so a terminator split across reads
// is still found; for example, with "\r\n" and 10 bytes scanned, the search starts at 9.
std::string TTCPBlockSocket::RecvTerminated(int timeoutMs, std::string_view terminator)
{
    if (!CheckUsable())
    {
        return "";
    }
    if (terminator.empty())
    {
        SetError(EINVAL);
        return "";
    }
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    std::size_t scanned = 0;
    while (true)
    {
        const std::string_view data(buffer_.data() + bufferStart_, Buffered());
        const std::size_t from = scanned >= terminator.size() ? scanned - terminator.size() + 1 : 0;
        const std::size_t found = data.find(terminator, from);
        if (found != std::string_view::npos)
        {
            // A line longer than maxLineLength_ is dropped along with its terminator.
            if (found > maxLineLength_)
            {
                DropBuffered(found + terminator.size());
                SetError(kNetErrLineTooLong);
                return "";
            }
            std::string result(data.substr(0, found));
            DropBuffered(found + terminator.size());
            return result;
        }
        // Without a terminator in maxLineLength_ plus the terminator's length of bytes, everything
        // buffered is discarded.
        if (data.size() > maxLineLength_ + terminator.size())
        {
            DropBuffered(data.size());
            SetError(kNetErrLineTooLong);
            return "";
        }
        scanned = data.size();
        if (!FillBuffer(RemainingMs(deadline)))
        {
            return "";
        }
    }
}

// A line ends at LF, CR or CR LF, and the ending is not returned. For example, "a\r\nb" gives "a"
// and leaves "b", while "a\r" with nothing after it gives "a" and sets skipLF_.
std::string TTCPBlockSocket::RecvString(int timeoutMs)
{
    if (!CheckUsable())
    {
        return "";
    }
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    std::size_t scanned = 0;
    while (true)
    {
        const char* data = buffer_.data() + bufferStart_;
        const std::size_t size = Buffered();
        std::size_t end = scanned;
        while (end < size && data[end] != '\n' && data[end] != '\r')
        {
            ++end;
        }
        if (end < size)
        {
            std::size_t consumed = end + 1;
            if (data[end] == '\r')
            {
                if (end + 1 < size)
                {
                    consumed += data[end + 1] == '\n' ? 1 : 0;
                }
                else
                {
                    // The LF of a CR LF may still be on its way.
                    skipLF_ = true;
                }
            }
            if (end > maxLineLength_)
            {
                DropBuffered(consumed);
                SetError(kNetErrLineTooLong);
                return "";
            }
            std::string line(data, end);
            DropBuffered(consumed);
            return line;
        }
        if (size > maxLineLength_)
        {
            DropBuffered(size);
            SetError(kNetErrLineTooLong);
            return "";
        }
        scanned = size;
        if (!FillBuffer(RemainingMs(deadline)))
        {
            return "";
        }
    }
}

// Copies exactly length bytes or none; on failure the bytes already buffered stay for the next
// read.
bool TTCPBlockSocket::RecvBufferEx(void* buffer, std::size_t length, int timeoutMs)
{
    if (!CheckUsable())
    {
        return false;
    }
    if (!EnsureBuffered(length, timeoutMs))
    {
        return false;
    }
    if (length > 0)
    {
        std::memcpy(buffer, buffer_.data() + bufferStart_, length);
    }
    DropBuffered(length);
    return true;
}

std::string TTCPBlockSocket::RecvBufferStr(std::size_t length, int timeoutMs)
{
    if (!CheckUsable())
    {
        return "";
    }
    if (!EnsureBuffered(length, timeoutMs))
    {
        return "";
    }
    std::string result(buffer_, bufferStart_, length);
    DropBuffered(length);
    return result;
}

// Returns whatever is buffered, or the next read's bytes, in one piece; an empty string on
// failure.
std::string TTCPBlockSocket::RecvPacket(int timeoutMs)
{
    std::string result;
    RecvSome(SIZE_MAX, timeoutMs, [&result](std::string_view bytes) { result.assign(bytes); });
    return result;
}

// take receives a view into buffer_ that is valid only during the call, because the bytes are
// dropped right after. A maxLength of 0 counts as 1.
std::size_t TTCPBlockSocket::RecvSome(std::size_t maxLength, int timeoutMs,
                                      const std::function<void(std::string_view bytes)>& take)
{
    if (!CheckUsable())
    {
        return 0;
    }
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    while (Buffered() == 0)
    {
        if (!FillBuffer(RemainingMs(deadline)))
        {
            return 0;
        }
    }
    const std::size_t count = std::min(Buffered(), std::max<std::size_t>(maxLength, 1));
    take(std::string_view(buffer_).substr(bufferStart_, count));
    DropBuffered(count);
    return count;
}

// Returns the byte as 0 to 255, or -1 with the error set.
int TTCPBlockSocket::RecvByte(int timeoutMs)
{
    unsigned char byte = 0;
    return RecvBufferEx(&byte, 1, timeoutMs) ? byte : -1;
}

} // namespace wardlark
