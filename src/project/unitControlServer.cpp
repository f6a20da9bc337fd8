/*
 * Serves the control socket. One background thread accepts connections one at a time, checks the
 * peer's user, reads one length-prefixed JSON request, runs it on the main thread through the
 * caller and sends one answer. Every wait polls the connection together with the read end of the
 * wake pipe. Stop cancels the caller and writes one byte to the pipe, so every wait gives up and
 * the thread can be joined. The same framing routines, with no wake descriptor, serve the
 * command-line side.
 */
#include "project/unitControlServer.h"

#include "project/unitManagement.h"
#include "project/unitManagementJson.h"
#include "project/unitProject.h"
#include "support/unitLog.h"
#include "support/unitSystem.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace wardlark
{

namespace
{

using TClock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` before `deadline` (no limit when `limited` is false),
// or `wakeFd` (when not -1) becomes readable. True when `fd` is ready.
bool WaitReady(int fd, short events, TClock::time_point deadline, bool limited, int wakeFd)
{
    while (true)
    {
        int timeout = -1;
        if (limited)
        {
            // The time left is recomputed on every pass, so an EINTR or a poll that times out
            // never stretches the deadline; the cap keeps the value within an int.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
            if (left <= 0)
                return false;
            timeout = static_cast<int>(std::min<long long>(left, 1000000));
        }
        // With wakeFd at -1, only the first entry is handed to poll.
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(fds, wakeFd >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        // A readable wake pipe wins over a ready fd. POLLHUP and POLLERR count as ready, so the
        // following send or recv reports the failure.
        if (ready < 0 || (wakeFd >= 0 && fds[1].revents != 0))
            return false;
        if (ready > 0)
            return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

bool SendAll(int fd, const char* data, size_t size, TClock::time_point deadline, bool limited, int wakeFd)
{
    while (size > 0)
    {
        if (!WaitReady(fd, POLLOUT, deadline, limited, wakeFd))
            return false;
        // MSG_NOSIGNAL keeps a peer that has gone from raising SIGPIPE. MSG_DONTWAIT keeps a
        // readiness that does not hold from blocking past the deadline.
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool ReceiveAll(int fd, char* data, size_t size, TClock::time_point deadline, bool limited, int wakeFd)
{
    while (size > 0)
    {
        if (!WaitReady(fd, POLLIN, deadline, limited, wakeFd))
            return false;
        const ssize_t received = recv(fd, data, size, MSG_DONTWAIT);
        if (received < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero bytes means the peer closed before the whole frame arrived.
        if (received <= 0)
            return false;
        data += received;
        size -= static_cast<size_t>(received);
    }
    return true;
}

bool SendFrame(int fd, std::string_view payload, int timeoutMs, int wakeFd)
{
    if (payload.size() > kControlMaxFrame)
        return false;
    // One deadline covers both the header and the payload. A negative timeoutMs leaves the
    // deadline at now, where it is not used.
    const auto deadline = TClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const auto size = static_cast<uint32_t>(payload.size());
    // Example: a payload of 300 bytes (0x12C) gives the header bytes 00 00 01 2C.
    const char head[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                          static_cast<char>(size)};
    return SendAll(fd, head, 4, deadline, timeoutMs >= 0, wakeFd) &&
           SendAll(fd, payload.data(), payload.size(), deadline, timeoutMs >= 0, wakeFd);
}

bool ReceiveFrame(int fd, std::string& payload, uint32_t maxBytes, int timeoutMs, int wakeFd)
{
    const auto deadline = TClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    unsigned char head[4];
    if (!ReceiveAll(fd, reinterpret_cast<char*>(head), 4, deadline, timeoutMs >= 0, wakeFd))
        return false;
    const uint32_t size = static_cast<uint32_t>(head[0]) << 24 | static_cast<uint32_t>(head[1]) << 16 |
                          static_cast<uint32_t>(head[2]) << 8 | head[3];
    // The length is checked before anything is allocated, so no header can make the receiver
    // reserve more than maxBytes.
    if (size > maxBytes)
        return false;
    payload.assign(size, '\0');
    return ReceiveAll(fd, payload.data(), size, deadline, timeoutMs >= 0, wakeFd);
}

} // namespace

std::string ControlSocketPath(const std::string& dataFolder)
{
    return dataFolder + "wardlark.sock";
}

bool SendControlFrame(int fd, std::string_view payload, int timeoutMs)
{
    return SendFrame(fd, payload, timeoutMs, -1);
}

bool ReceiveControlFrame(int fd, std::string& payload, uint32_t maxBytes, int timeoutMs)
{
    return ReceiveFrame(fd, payload, maxBytes, timeoutMs, -1);
}

TControlServer::TControlServer(IMainThreadDispatcher& dispatcher, TProject& project)
    : caller_(dispatcher), project_(project)
{
}

TControlServer::~TControlServer()
{
    Stop();
}

bool TControlServer::Start(const std::string& path, std::string& error)
{
    // The socket is bound under a passing name and renamed into place once it listens: whoever
    // sees the name (a command run while the program starts) can connect at once.
    const std::string passing = path + ".new";
    sockaddr_un address{};
    // The name and its terminating zero must both fit in sun_path, hence ">=".
    if (passing.size() >= sizeof(address.sun_path))
    {
        error = "the path " + path + " is too long for a Unix socket";
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, passing.c_str(), passing.size() + 1);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || pipe2(wake_, O_CLOEXEC) != 0)
    {
        error = std::string("cannot create the socket: ") + std::strerror(errno);
        Stop();
        return false;
    }
    // Removing a leftover ".new" name lets bind succeed. The later rename then replaces any socket
    // left at `path` in one step.
    unlink(passing.c_str());
    // The folder is the user's alone (0700), so no one else can reach the socket in the moment
    // before its own mode is set.
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(passing.c_str(), kPrivateFileMode) != 0 || listen(listener_, 16) != 0 ||
        rename(passing.c_str(), path.c_str()) != 0)
    {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        unlink(passing.c_str());
        // path_ is still empty here, so Stop closes the descriptors without unlinking `path`.
        Stop();
        return false;
    }
    path_ = path;
    // The thread starts only after every descriptor it polls is open.
    thread_ = std::thread([this] { Run(); });
    return true;
}

void TControlServer::Stop()
{
    // Cancel comes first, so a request waiting for the main thread is let go before the join. The
    // wake byte then makes Run's poll, or a wait inside Serve, return.
    caller_.Cancel();
    if (wake_[1] >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(wake_[1], &byte, 1);
    }
    if (thread_.joinable())
        thread_.join();
    // The name goes first, so that no one finds it while the socket no longer accepts.
    if (!path_.empty())
    {
        unlink(path_.c_str());
        path_.clear();
    }
    // The descriptors close only after the join, so the thread never polls a closed one. Each is
    // set to -1, so a second Stop, such as the destructor's, finds nothing left to close.
    for (int* fd : {&listener_, &wake_[0], &wake_[1]})
        if (*fd >= 0)
        {
            close(*fd);
            *fd = -1;
        }
}

void TControlServer::Run()
{
    while (true)
    {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // A byte in the wake pipe ends the loop even while a connection is waiting.
        if (ready < 0 || fds[1].revents != 0)
            return;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        try
        {
            // Connections are served one after another on this thread; a slow client delays the
            // next ones up to its receive and send deadlines.
            Serve(connection);
        }
        catch (...)
        {
            // Out of memory for one request: the connection ends without an answer.
        }
        close(connection);
    }
}

void TControlServer::Serve(int connection)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    // A failed getsockopt is refused the same way as another user.
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid())
    {
        ++refused_;
        LogMessage("Control socket: refused a connection of user " + std::to_string(peer.uid));
        // The request is read (a small one, briefly) and dropped, so that the client finds the
        // refusal where it looks for an answer instead of a broken pipe.
        std::string dropped;
        ReceiveFrame(connection, dropped, 65536, 1000, wake_[0]);
        SendFrame(connection, R"({"status":"refused","message":"The control socket serves its own user only."})", 1000,
                  wake_[0]);
        return;
    }
    std::string text;
    if (!ReceiveFrame(connection, text, kControlMaxFrame, kControlReceiveTimeoutMs, wake_[0]))
        return;
    TJson request;
    std::string error;
    TJson answer;
    // A false from Call gets the shutting-down answer. Otherwise the request runs on the main
    // thread with a TManagement made for it alone.
    if (!ParseJsonRequest(text, request, error))
        answer = {{"status", "usage"}, {"message", error}};
    else if (!caller_.Call(
                 [&]
                 {
                     TManagement management(project_);
                     answer = ExecuteControlRequest(management, request, project_.DataFolder(), false);
                 }))
        answer = {{"status", "failed"}, {"message", "The program is shutting down."}};
    // The request text, up to kControlMaxFrame bytes, is freed before the answer goes out.
    text.clear();
    text.shrink_to_fit();
    // A failed send is not reported; Run closes the connection either way.
    SendFrame(connection, DumpJson(answer), kControlReceiveTimeoutMs, wake_[0]);
}

} // namespace wardlark
