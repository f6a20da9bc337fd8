/*
 * Opens a password-authenticated SSH channel, either a subsystem or a shell on a terminal, over a
 * TCP connection this class makes and lends to libssh as a duplicated descriptor. libssh runs
 * nonblocking, so every step that answers "again" goes through WaitForConnection, which polls the
 * socket and the abort token in slices until the limit from LimitOf. Reads go through a heap
 * buffer that Fill refills once pendingStart_ has caught up with pendingEnd_; ReadExact and
 * ReadSome copy out of it. Failures throw ESSHError with a socket code or libssh's text, and Open
 * closes everything on any failure.
 */
#include "net/unitSSHSession.h"

#include "net/unitDeadline.h"
#include "net/unitResolver.h"

#include <libssh/libssh.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace wardlark
{
namespace
{

// A wait on the connection never sleeps longer than this without asking libssh again, in case
// it holds bytes it has read but not yet handed to the channel.
constexpr int kPollSliceMs = 200;
// A wait with a token that has no descriptor looks at its flag this often.
constexpr int kAbortSliceMs = 50;
// Size of one read into the buffer and the largest piece handed to ssh_channel_write.
constexpr size_t kReadChunk = 65536;
// Size requested for the shell's pseudo-terminal.
constexpr int kTerminalColumns = 80;
constexpr int kTerminalRows = 24;

// ssh_init runs once per process, even when sessions open on several threads at once.
void InitialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

} // namespace

struct TSSHSession::TState
{
    // Both handles belong to this state and are freed in Close, channel before session.
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    // The duplicate of the connection's descriptor handed to libssh, which closes it in some
    // states and not in others.
    int fd = -1;
};

TSSHSession::TSSHSession() : deadline_(kNoDeadline)
{
}

TSSHSession::~TSSHSession()
{
    Close();
}

void TSSHSession::SetAbortToken(const TAbortToken* abort)
{
    // nullptr is replaced by a token that is never raised, so abort_ is dereferenced without
    // checks; the socket gets the token as given.
    abort_ = abort != nullptr ? abort : &NeverRaisedToken();
    socket_.SetAbortToken(abort);
}

bool TSSHSession::IsOpen() const
{
    // Open sets channel as its very last step, so a session still connecting or one that failed
    // counts as closed.
    return state_ != nullptr && state_->channel != nullptr;
}

// A timeoutMs of 0 or more wins; a negative one falls back to timeout_ when positive; the result
// never passes deadline_. With NowMs() at 1000, timeoutMs 500 and deadline_ 1200, the limit is
// 1200.
uint64_t TSSHSession::LimitOf(int timeoutMs) const
{
    uint64_t own = kNoDeadline;
    if (timeoutMs >= 0)
        own = NowMs() + static_cast<uint64_t>(timeoutMs);
    else if (timeout_ > 0)
        own = NowMs() + static_cast<uint64_t>(timeout_);
    return std::min(own, deadline_);
}

void TSSHSession::ThrowSocket(int code)
{
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "Socket error %d: ", code);
    throw ESSHError(code, prefix + NetErrorText(code));
}

void TSSHSession::ThrowSSH(const std::string& what)
{
    // An abort takes precedence over libssh's error text, so a step ended by the token reports
    // kNetErrAborted.
    if (abort_->IsAborted())
        ThrowSocket(kNetErrAborted);
    std::string reason = what;
    if (state_ != nullptr && state_->session != nullptr)
    {
        // libssh's own message, when it has one, replaces `what`.
        const char* text = ssh_get_error(state_->session);
        if (text != nullptr && *text != '\0')
            reason = text;
    }
    throw ESSHError(0, "SSH error: " + reason);
}

bool TSSHSession::WaitForConnection(uint64_t limit)
{
    for (;;)
    {
        if (abort_->IsAborted())
            ThrowSocket(kNetErrAborted);
        // 0 means the limit has passed; a negative value is handled as no limit, polled in
        // kPollSliceMs slices.
        const int left = RemainingMs(limit);
        if (left == 0)
            return false;
        int slice = left < 0 ? kPollSliceMs : std::min(left, kPollSliceMs);
        pollfd fds[2] = {};
        fds[0].fd = ssh_get_fd(state_->session);
        fds[0].events = POLLIN;
        // libssh holds output it could not send yet, so waiting for writability lets the next call
        // flush it.
        if ((ssh_get_poll_flags(state_->session) & SSH_WRITE_PENDING) != 0)
            fds[0].events |= POLLOUT;
        nfds_t count = 1;
        // A token with a descriptor wakes poll directly; without one the slice shrinks to
        // kAbortSliceMs so the flag is looked at often.
        if (abort_->Fd() >= 0)
        {
            fds[1].fd = abort_->Fd();
            fds[1].events = POLLIN;
            count = 2;
        }
        else
            slice = std::min(slice, kAbortSliceMs);
        const int ready = poll(fds, count, slice);
        // EINTR is handled like an ended slice.
        if (ready < 0 && errno != EINTR)
            ThrowSocket(errno);
        if (abort_->IsAborted())
            ThrowSocket(kNetErrAborted);
        // Readable, writable, hung up or the slice ended: libssh is asked again either way.
        return true;
    }
}

void TSSHSession::Open(const std::string& host, const std::string& port, const std::string& user,
                       const std::string& password, TChannel channel, const std::string& argument)
{
    Close();
    // One limit covers connect, handshake, authentication and channel setup together.
    const uint64_t limit = LimitOf(-1);
    try
    {
        const int left = RemainingMs(limit);
        if (left == 0)
            ThrowSocket(kNetErrTimeout);
        // Each socket step gets only what is left of that common limit.
        socket_.SetConnectTimeout(left);
        socket_.SetSendTimeout(left);
        if (!socket_.Connect(host, port))
            ThrowSocket(socket_.LastError());
        const int one = 1;
        // Disables the Nagle delay so small packets go out at once; its result is not checked.
        setsockopt(socket_.Handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        InitialiseLibrary();
        state_ = new TState;
        state_->session = ssh_new();
        if (state_->session == nullptr)
            throw ESSHError(0, "SSH error: Session not created");
        // libssh gets its own descriptor, so closing it with the session cannot close socket_'s;
        // close-on-exec keeps it out of child processes.
        const int fd = fcntl(socket_.Handle(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            ThrowSocket(errno);
        // libssh owns the duplicate from here on and closes it with the session.
        socket_t sshFd = fd;
        int noConfig = 0;
        // Recorded before libssh takes it, so Close can close it when libssh has not.
        state_->fd = fd;
        if (ssh_options_set(state_->session, SSH_OPTIONS_FD, &sshFd) != SSH_OK)
            ThrowSSH("Invalid connection");
        // Stops libssh from processing SSH configuration files, so only the options set here
        // apply.
        ssh_options_set(state_->session, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
        ssh_options_set(state_->session, SSH_OPTIONS_HOST, host.c_str());
        if (!user.empty() && ssh_options_set(state_->session, SSH_OPTIONS_USER, user.c_str()) != SSH_OK)
            ThrowSSH("Invalid user name");
        // Nonblocking, each libssh call returns SSH_AGAIN instead of blocking, letting the limit
        // and the abort token be checked between calls.
        ssh_set_blocking(state_->session, 0);

        for (;;)
        {
            const int rc = ssh_connect(state_->session);
            if (rc == SSH_OK)
                break;
            if (rc != SSH_AGAIN)
                ThrowSSH("Handshake failed");
            if (!WaitForConnection(limit))
                ThrowSocket(kNetErrTimeout);
        }
        for (;;)
        {
            // nullptr takes the user set with SSH_OPTIONS_USER.
            const int rc = ssh_userauth_password(state_->session, nullptr, password.c_str());
            if (rc == SSH_AUTH_SUCCESS)
                break;
            // Partial success, where the server wants further methods, fails too, as only a
            // password is offered.
            if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL)
                throw ESSHError(0, "SSH error: Authentication failed");
            if (rc != SSH_AUTH_AGAIN)
                ThrowSSH("Authentication failed");
            if (!WaitForConnection(limit))
                ThrowSocket(kNetErrTimeout);
        }
        ssh_channel opened = ssh_channel_new(state_->session);
        if (opened == nullptr)
            ThrowSSH("Channel not created");
        // The channel is not yet in state_, so Close would not free it; each failure path frees it
        // before throwing.
        const auto repeat = [&](auto&& call, const char* what)
        {
            for (;;)
            {
                const int rc = call();
                if (rc == SSH_OK)
                    return;
                if (rc != SSH_AGAIN)
                {
                    ssh_channel_free(opened);
                    ThrowSSH(what);
                }
                if (!WaitForConnection(limit))
                {
                    ssh_channel_free(opened);
                    ThrowSocket(kNetErrTimeout);
                }
            }
        };
        repeat([&] { return ssh_channel_open_session(opened); }, "Channel refused");
        if (channel == TChannel::Subsystem)
            repeat([&] { return ssh_channel_request_subsystem(opened, argument.c_str()); }, "Subsystem refused");
        else
        {
            // Here argument names the terminal type.
            repeat([&]
                   { return ssh_channel_request_pty_size(opened, argument.c_str(), kTerminalColumns, kTerminalRows); },
                   "Terminal refused");
            repeat([&] { return ssh_channel_request_shell(opened); }, "Shell refused");
        }
        // Stored only when every request succeeded; this is what makes IsOpen true.
        state_->channel = opened;
    }
    catch (...)
    {
        // Close frees whatever was created, so a failed Open leaves the object closed.
        Close();
        throw;
    }
}

void TSSHSession::Close()
{
    if (state_ != nullptr)
    {
        // The connection's own descriptor stays open until the end, so its socket cannot be
        // replaced by another: the duplicate still refers to it exactly when libssh left it open.
        struct stat own = {};
        // Identity of the original socket, taken while it is still open.
        const bool known = socket_.Handle() >= 0 && fstat(socket_.Handle(), &own) == 0;
        // Nonblocking: the close and disconnect messages go out when the connection takes
        // them at once, and nothing here waits for the server.
        if (state_->channel != nullptr)
            ssh_channel_free(state_->channel);
        if (state_->session != nullptr)
        {
            ssh_disconnect(state_->session);
            ssh_free(state_->session);
        }
        struct stat left = {};
        // Closed only when the duplicate's number still names the same socket; if libssh closed it
        // and the number was reused, device or inode differ and that other descriptor is left
        // alone.
        if (state_->fd >= 0 && known && fstat(state_->fd, &left) == 0 && left.st_dev == own.st_dev &&
            left.st_ino == own.st_ino)
            close(state_->fd);
        delete state_;
        state_ = nullptr;
    }
    // Closed last, once the comparison above no longer needs it.
    socket_.CloseSocket();
    // Discards any unread buffered data.
    pendingStart_ = pendingEnd_ = 0;
}

void TSSHSession::Write(std::string_view data)
{
    if (!IsOpen())
        ThrowSocket(kNetErrClosed);
    const uint64_t limit = LimitOf(-1);
    while (!data.empty())
    {
        if (abort_->IsAborted())
            ThrowSocket(kNetErrAborted);
        // At most kReadChunk bytes per call, which also makes the cast to uint32_t fit.
        const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(data.size(), kReadChunk));
        const int written = ssh_channel_write(state_->channel, data.data(), piece);
        if (written == SSH_ERROR)
            ThrowSSH("Write failed");
        if (written > 0)
        {
            data.remove_prefix(static_cast<size_t>(written));
            continue;
        }
        // Nothing written means the window is full; a channel closed or at EOF will never reopen
        // it.
        if (ssh_channel_is_closed(state_->channel) != 0 || ssh_channel_is_eof(state_->channel) != 0)
            ThrowSocket(kNetErrClosed);
        if (!WaitForConnection(limit))
            ThrowSocket(kNetErrTimeout);
        // Takes in the server's window adjustments.
        ssh_channel_poll(state_->channel, 0);
    }
}

// Returns false only when the limit passes; EOF, close, abort and errors throw.
bool TSSHSession::Fill(uint64_t limit)
{
    if (!IsOpen())
        ThrowSocket(kNetErrClosed);
    // Filled only once empty, so the buffer is read into from its start; it lives on the heap
    // because worker threads have small stacks.
    if (buffer_.empty())
        buffer_.resize(kReadChunk);
    // ReadExact and ReadSome call it only when nothing is pending, so resetting the indices drops
    // no data.
    pendingStart_ = pendingEnd_ = 0;
    for (;;)
    {
        if (abort_->IsAborted())
            ThrowSocket(kNetErrAborted);
        const int got = ssh_channel_read_nonblocking(state_->channel, buffer_.data(), kReadChunk, 0);
        if (got > 0)
        {
            pendingEnd_ = static_cast<size_t>(got);
            return true;
        }
        // EOF is looked at only after a read got nothing, so data the server sent before closing
        // is still returned first.
        if (got == SSH_EOF || ssh_channel_is_eof(state_->channel) != 0 || ssh_channel_is_closed(state_->channel) != 0)
            ThrowSocket(kNetErrClosed);
        if (got == SSH_ERROR)
            ThrowSSH("Read failed");
        if (!WaitForConnection(limit))
            return false;
    }
}

void TSSHSession::ReadExact(void* buffer, std::size_t count, int timeoutMs)
{
    // One limit spans the whole count; on timeout the bytes already copied stay consumed.
    const uint64_t limit = LimitOf(timeoutMs);
    char* target = static_cast<char*>(buffer);
    while (count > 0)
    {
        if (Pending() == 0 && !Fill(limit))
            ThrowSocket(kNetErrTimeout);
        const size_t take = std::min(count, Pending());
        std::memcpy(target, buffer_.data() + pendingStart_, take);
        Consume(take);
        target += take;
        count -= take;
    }
}

std::size_t TSSHSession::ReadSome(char* buffer, std::size_t room, int timeoutMs)
{
    // A negative timeoutMs becomes 0: one read attempt and no wait. 0 is returned when nothing
    // arrived in time.
    if (Pending() == 0 && !Fill(LimitOf(std::max(timeoutMs, 0))))
        return 0;
    // A null buffer only fills and reports the pending count without consuming, so a caller can
    // test for data.
    if (buffer == nullptr)
        return Pending();
    const size_t take = std::min(room, Pending());
    std::memcpy(buffer, buffer_.data() + pendingStart_, take);
    Consume(take);
    return take;
}

void TSSHSession::Consume(std::size_t count)
{
    // Callers pass at most the pending count, so pendingStart_ never passes pendingEnd_.
    pendingStart_ += count;
}

} // namespace wardlark
