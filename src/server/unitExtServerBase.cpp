#include "server/unitExtServerBase.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>

#include "net/unitResolver.h"
#include "support/unitErrors.h"
#include "support/unitExceptions.h"
#include "support/unitKeypoint.h"
#include "support/unitMainThread.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"

namespace wardlark
{

namespace
{

constexpr uint32_t kKeypointListenerEscaped = 0x5E4B7001;
constexpr uint32_t kKeypointServeEscaped = 0x5E4B7002;
constexpr uint32_t kKeypointHandler = 0x5E4B7003;
constexpr uint32_t kKeypointHandOff = 0x5E4B7004;
constexpr uint32_t kKeypointThreadEscaped = 0x5E4B7005;

// Without an eventfd for the stop flag, waits are cut into slices of this length.
constexpr int kStopPollSliceMs = 200;
// Pause after a failed accept, so that a lasting failure (no descriptors left) does not spin.
constexpr int kAcceptErrorPauseMs = 50;
// Connections accepted in one go when several are pending.
constexpr int kAcceptBurst = 16;

using Clock = std::chrono::steady_clock;

std::string SystemErrorText(int error)
{
    char buffer[256];
    // The GNU variant returns the text, which may or may not live in `buffer`.
    return strerror_r(error, buffer, sizeof(buffer));
}

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, std::numeric_limits<int>::max()));
}

// Waits for `events` on `fd` or for the stop flag; 1 ready, 0 time-out, -1 stopped or failed
// (`error` then holds errno, or 0 for a stop).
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
        if (fds[0].revents != 0)
        {
            return 1;
        }
        if (result > 0 || stop.IsAborted())
        {
            error = 0;
            return -1;
        }
        if (timeoutMs >= 0 && RemainingMs(deadline) == 0)
        {
            return 0;
        }
    }
}

bool ParsePortText(const std::string& text, uint16_t& port)
{
    const std::string trimmed = Trim(text);
    if (trimmed.empty() || trimmed.size() > 5)
    {
        return false;
    }
    int value = 0;
    for (const char c : trimmed)
    {
        if (c < '0' || c > '9')
        {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value > 65535)
    {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

// "h:mm:ss" of a span of milliseconds.
std::string UptimeText(uint32_t ms)
{
    const uint32_t seconds = ms / 1000;
    return std::to_string(seconds / 3600) + ":" + ZeroPad((seconds / 60) % 60, 2) + ":" + ZeroPad(seconds % 60, 2);
}

} // namespace

// ---- TTCPConnection

TTCPConnection::TTCPConnection(int fd, const TAbortToken& stop) : fd_(fd), stop_(stop)
{
    if (fd_ < 0)
    {
        return;
    }
    const int flags = fcntl(fd_, F_GETFL);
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
    if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        return {};
    }
    return TNetAddress(reinterpret_cast<const sockaddr*>(&address), length).IP();
}

void TTCPConnection::SetError(int error)
{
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

long TTCPConnection::Receive(char* buffer, std::size_t room, int timeoutMs)
{
    if (fd_ < 0)
    {
        SetError(EBADF);
        return THTTPByteSource::kFailed;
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
            return THTTPByteSource::kClosed;
        }
        if (errno == EINTR)
        {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            SetError(errno);
            return THTTPByteSource::kFailed;
        }
        const int wait = timeoutMs < 0 ? -1 : RemainingMs(deadline);
        if (wait == 0)
        {
            errorText_ = "Operation timed out";
            return THTTPByteSource::kTimeout;
        }
        const int ready = Wait(POLLIN, wait);
        if (ready < 0)
        {
            return THTTPByteSource::kFailed;
        }
        if (ready == 0)
        {
            errorText_ = "Operation timed out";
            return THTTPByteSource::kTimeout;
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
    iovec part{const_cast<char*>(data.data()), data.size()};
    return Send(&part, 1, timeoutMs);
}

void TTCPConnection::Shutdown()
{
    if (fd_ >= 0)
    {
        shutdown(fd_, SHUT_RDWR);
    }
}

void TTCPConnection::CloseGracefully(int drainMs)
{
    if (fd_ < 0)
    {
        return;
    }
    shutdown(fd_, SHUT_WR);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(drainMs);
    char sink[4096];
    while (true)
    {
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
    if (fd_ >= 0)
    {
        close(fd_);
        fd_ = -1;
    }
}

// ---- TTCPServeThread

TTCPServeThread::TTCPServeThread(TTCPServer& server, uint32_t connectionNumber)
    : server_(server), number_(connectionNumber), createdTick_(TickCount()), idleTick_(createdTick_)
{
}

TTCPServeThread::~TTCPServeThread()
{
    // The server joins every thread before it frees it; this only guards against a thread
    // that never got that far.
    if (thread_.joinable())
    {
        thread_.join();
    }
    if (pendingFd_ >= 0)
    {
        close(pendingFd_);
    }
}

std::string TTCPServeThread::StatusText() const
{
    std::string text = "[" + std::to_string(number_) + "]\r\n";
    text += "Thread ID: " + std::to_string(ThreadId()) + "\r\n";
    text += "Thread Uptime: " + UptimeText(TickCount() - createdTick_);
    return text;
}

void TTCPServeThread::StartThread()
{
    thread_ = std::thread(&TTCPServeThread::Run, this);
}

void TTCPServeThread::Run()
{
    InstallThreadAltStack();
    threadId_.store(CurrentThreadId(), std::memory_order_relaxed);
    try
    {
        std::unique_lock guard(server_.lock_);
        Clock::time_point idleSince = Clock::now();
        while (true)
        {
            if (busy_.load(std::memory_order_relaxed))
            {
                const int fd = pendingFd_;
                pendingFd_ = -1;
                guard.unlock();
                Serve(fd);
                guard.lock();
                busy_.store(false, std::memory_order_relaxed);
                idleTick_.store(TickCount(), std::memory_order_relaxed);
                idleSince = Clock::now();
                continue;
            }
            if (Terminated())
            {
                break;
            }
            // Woken at once by a new connection or the shutdown; otherwise sleeps to the expiry.
            const Clock::time_point expiry = idleSince + std::chrono::milliseconds(server_.threadExpiry_);
            if (!wake_.wait_until(guard, expiry,
                                  [this] { return busy_.load(std::memory_order_relaxed) || Terminated(); }))
            {
                break;
            }
        }
        ended_ = true;
    }
    catch (...)
    {
        AddKeypoint(kKeypointThreadEscaped, kKeypointException);
        std::lock_guard guard(server_.lock_);
        ended_ = true;
    }
    server_.changed_.notify_all();
}

void TTCPServeThread::Serve(int fd)
{
    TTCPConnection connection(fd, server_.stop_);
    if (Terminated())
    {
        return;
    }
    try
    {
        ServeConnection(connection);
    }
    catch (...)
    {
        AddKeypoint(kKeypointServeEscaped, kKeypointException);
    }
}

// ---- TTCPServer

TTCPServer::TTCPServer() = default;

TTCPServer::~TTCPServer()
{
    Shutdown();
}

void TTCPServer::Log(const std::string& message, int level) const
{
    if (!OnLog)
    {
        return;
    }
    try
    {
        OnLog(message, level);
    }
    catch (...)
    {
        AddKeypoint(kKeypointHandler, kKeypointException);
    }
}

void TTCPServer::Start()
{
    if (Trim(port_).empty())
    {
        throw EWardlarkError("Listen port not assigned");
    }
    if (started_ || stopping_.load())
    {
        return;
    }
    started_ = true;
    listener_ = std::thread(&TTCPServer::ListenLoop, this);
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return listenerReady_; });
}

void TTCPServer::Stop()
{
    stopping_.store(true, std::memory_order_release);
    stop_.Abort();
    std::lock_guard guard(lock_);
    for (const auto& thread : threads_)
    {
        thread->terminated_.store(true, std::memory_order_release);
        thread->wake_.notify_one();
    }
}

bool TTCPServer::WaitFor(int timeoutMs)
{
    std::vector<std::unique_ptr<TTCPServeThread>> finished;
    {
        std::unique_lock guard(lock_);
        const auto allEnded = [this]
        {
            if (listener_.joinable() && !listenerEnded_)
            {
                return false;
            }
            return std::all_of(threads_.begin(), threads_.end(), [](const auto& thread) { return thread->ended_; });
        };
        if (timeoutMs < 0)
        {
            changed_.wait(guard, allEnded);
        }
        else if (!changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), allEnded))
        {
            return false;
        }
        finished.swap(threads_);
    }
    if (listener_.joinable())
    {
        listener_.join();
    }
    for (const auto& thread : finished)
    {
        thread->thread_.join();
    }
    return true;
}

void TTCPServer::Shutdown()
{
    Stop();
    WaitFor(-1);
}

int TTCPServer::ThreadCount() const
{
    std::lock_guard guard(lock_);
    return static_cast<int>(std::count_if(threads_.begin(), threads_.end(), [](const auto& t) { return !t->ended_; }));
}

std::vector<std::string> TTCPServer::StatusTexts() const
{
    std::vector<std::string> texts;
    std::lock_guard guard(lock_);
    for (const auto& thread : threads_)
    {
        texts.push_back(thread->StatusText());
    }
    return texts;
}

void TTCPServer::ListenLoop()
{
    InstallThreadAltStack();
    bool opened = false;
    try
    {
        opened = OpenListener();
    }
    catch (...)
    {
        AddKeypoint(kKeypointListenerEscaped, kKeypointException);
    }
    {
        std::lock_guard guard(lock_);
        listenerReady_ = true;
    }
    changed_.notify_all();
    if (opened)
    {
        try
        {
            AcceptLoop();
        }
        catch (...)
        {
            AddKeypoint(kKeypointListenerEscaped, kKeypointException);
        }
    }
    if (listenFd_ >= 0)
    {
        close(listenFd_);
        listenFd_ = -1;
    }
    listening_.store(false, std::memory_order_release);
    listeningPort_.store(0, std::memory_order_release);
    {
        std::lock_guard guard(lock_);
        listenerEnded_ = true;
    }
    changed_.notify_all();
}

bool TTCPServer::OpenListener()
{
    uint16_t port = 0;
    std::vector<TNetAddress> addresses;
    std::string detail;
    if (!ParsePortText(port_, port))
    {
        Log("Cannot bind interface(" + bindAddress_ + ":" + port_ + "). Reason: Invalid port");
        return false;
    }
    const std::string host = Trim(bindAddress_).empty() ? std::string("0.0.0.0") : Trim(bindAddress_);
    const int resolved = ResolveHost(host, TAddressFamily::Any, 10000, &stop_, addresses, &detail);
    if (resolved != kNetErrOk)
    {
        Log("Cannot bind interface(" + bindAddress_ + ":" + port_ +
            "). Reason: " + (detail.empty() ? std::string("Host not found") : detail));
        return false;
    }
    TNetAddress address = addresses.front();
    address.SetPort(port);
    listenFd_ = socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (listenFd_ < 0)
    {
        Log("Cannot create listen socket. Reason:" + SystemErrorText(errno));
        return false;
    }
    // A restarted server must get its port back while old connections linger in TIME_WAIT.
    const int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(listenFd_, address.Data(), address.Length()) != 0)
    {
        Log("Cannot bind interface(" + bindAddress_ + ":" + port_ + "). Reason: " + SystemErrorText(errno));
        return false;
    }
    if (listen(listenFd_, SOMAXCONN) != 0)
    {
        Log("Cannot listen port (" + std::to_string(port) + "). Reason: " + SystemErrorText(errno));
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof(bound);
    if (getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
    {
        listeningPort_.store(TNetAddress(reinterpret_cast<const sockaddr*>(&bound), length).Port(),
                             std::memory_order_release);
    }
    listening_.store(true, std::memory_order_release);
    return true;
}

void TTCPServer::AcceptLoop()
{
    while (!stopping_.load(std::memory_order_acquire))
    {
        int error = 0;
        const int ready = WaitForEvents(listenFd_, POLLIN, stop_, kStopPollSliceMs, error);
        if (ready < 0)
        {
            if (error == 0)
            {
                break;
            }
            Log("Cannot accept socket. Reason: " + SystemErrorText(error));
            SleepMs(kAcceptErrorPauseMs);
            continue;
        }
        if (ready == 0)
        {
            std::lock_guard guard(lock_);
            ReapEnded();
            continue;
        }
        for (int i = 0; i < kAcceptBurst && !stopping_.load(std::memory_order_acquire); ++i)
        {
            const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0)
            {
                HandOff(fd);
                continue;
            }
            // A connection reset while queued leaves nothing to accept; that is no failure.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
            {
                Log("Cannot accept socket. Reason: " + SystemErrorText(errno));
                int ignored = 0;
                WaitForEvents(stop_.Fd(), POLLIN, stop_, kAcceptErrorPauseMs, ignored);
            }
            break;
        }
    }
}

void TTCPServer::HandOff(int fd)
{
    std::string refusal;
    try
    {
        std::lock_guard guard(lock_);
        ReapEnded();
        if (stopping_.load(std::memory_order_acquire))
        {
            close(fd);
            return;
        }
        TTCPServeThread* chosen = nullptr;
        for (const auto& thread : threads_)
        {
            if (!thread->busy_.load(std::memory_order_relaxed) && !thread->ended_)
            {
                chosen = thread.get();
                break;
            }
        }
        if (chosen == nullptr)
        {
            if (static_cast<int>(threads_.size()) >= connectionLimit_)
            {
                refusal = "Connections limit exceeded (Connections: " + std::to_string(threads_.size()) +
                          "; Port: " + port_ + ")";
            }
            else
            {
                std::unique_ptr<TTCPServeThread> thread = CreateServeThread(counter_ + 1);
                thread->StartThread();
                ++counter_;
                threads_.push_back(std::move(thread));
                chosen = threads_.back().get();
            }
        }
        if (chosen != nullptr)
        {
            chosen->pendingFd_ = fd;
            chosen->HandOver();
            chosen->busy_.store(true, std::memory_order_relaxed);
            chosen->wake_.notify_one();
            return;
        }
    }
    catch (const std::exception& error)
    {
        // No thread could be made (the system refused one, or memory ran out).
        AddKeypoint(kKeypointHandOff, kKeypointException);
        refusal = std::string("Cannot create connection thread. Reason: ") + error.what();
    }
    Log(refusal);
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

void TTCPServer::ReapEnded()
{
    for (auto it = threads_.begin(); it != threads_.end();)
    {
        if ((*it)->ended_)
        {
            // An ended thread no longer needs the lock held here; it is returning.
            (*it)->thread_.join();
            it = threads_.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

// ---- THTTPServeThread

namespace
{

// The connection as the request reader sees it.
class TConnectionSource : public THTTPByteSource
{
public:
    explicit TConnectionSource(TTCPConnection& connection) : connection_(connection) {}

    long Receive(char* buffer, std::size_t room, int timeoutMs) override
    {
        return connection_.Receive(buffer, room, timeoutMs);
    }
    std::string ErrorText() const override { return connection_.ErrorText(); }

private:
    TTCPConnection& connection_;
};

} // namespace

THTTPServeThread::THTTPServeThread(THTTPServer& server, uint32_t connectionNumber)
    : TTCPServeThread(server, connectionNumber), http_(server)
{
}

void THTTPServeThread::HandOver()
{
    handler_ = http_.handler_;
    dispatcher_ = http_.dispatcher_;
    keepAliveTimeout_ = http_.KeepAliveTimeout();
    receiveTimeout_ = http_.ReceiveTimeout();
    sendTimeout_ = http_.SendTimeout();
}

void THTTPServeThread::ServeConnection(TTCPConnection& connection)
{
    if (!handler_)
    {
        return;
    }
    reader_.Clear();
    TConnectionSource source(connection);
    const std::string remoteIP = connection.RemoteIP();
    while (!Terminated())
    {
        const THTTPReadStatus read = reader_.ReadRequest(source, info_, keepAliveTimeout_, receiveTimeout_);
        switch (read)
        {
        case THTTPReadStatus::Request:
            break;
        case THTTPReadStatus::NoRequest:
            return;
        case THTTPReadStatus::InvalidMethod:
            Server().Log("Invalid method " + reader_.ErrorText());
            return;
        case THTTPReadStatus::HeadFailed:
            Server().Log("Receive Headers: " + reader_.ErrorText());
            return;
        case THTTPReadStatus::BadRequest:
            Server().Log("Receive Headers: " + reader_.ErrorText());
            Refuse(connection, 400);
            return;
        case THTTPReadStatus::BodyTooLarge:
            Server().Log("Receive Post Data: " + reader_.ErrorText());
            Refuse(connection, 413);
            return;
        case THTTPReadStatus::BodyFailed:
            Server().Log("Receive Post Data: " + reader_.ErrorText());
            return;
        }
        info_.RemoteAddress = remoteIP;
        const uint32_t start = TickCount();
        {
            std::lock_guard guard(statusLock_);
            status_.inProgress = true;
            status_.commandStartTick = start;
            status_.remoteIP = remoteIP;
            status_.userName = info_.UserName;
            status_.url = info_.URL;
        }
        CallHandler();
        const uint32_t handled = TickCount();
        info_.Timings.Process = static_cast<int>(handled - start);
        info_.ResponseHeaders.push_back("Backend-Time: " + std::to_string(info_.Timings.Process));
        BuildResponseHead(info_, CurrentHTTPDate(), head_);
        TMemoryStream& body = info_.ResponseBody();
        const iovec parts[2] = {{head_.data(), head_.size()},
                                {const_cast<uint8_t*>(body.Memory()), static_cast<std::size_t>(body.Size())}};
        const bool sent = connection.Send(parts, 2, sendTimeout_);
        const uint32_t done = TickCount();
        info_.Timings.SendResponse = static_cast<int>(done - handled);
        {
            std::lock_guard guard(statusLock_);
            status_.inProgress = false;
            status_.lastCommandMs = done - start;
            status_.commandsTimeMs += done - start;
            status_.timings = info_.Timings;
            if (sent)
            {
                ++status_.processed;
            }
        }
        if (!sent || !info_.KeepAlive)
        {
            return;
        }
    }
}

void THTTPServeThread::CallHandler()
{
    info_.StatusCode = 500;
    try
    {
        if (dispatcher_ == nullptr)
        {
            handler_(info_);
            return;
        }
        const bool ran = dispatcher_->Synchronize(
            [this]
            {
                try
                {
                    handler_(info_);
                }
                catch (...)
                {
                    AddKeypoint(kKeypointHandler, kKeypointException);
                }
            });
        if (!ran)
        {
            info_.StatusCode = 503;
        }
    }
    catch (...)
    {
        AddKeypoint(kKeypointHandler, kKeypointException);
    }
}

void THTTPServeThread::Refuse(TTCPConnection& connection, int statusCode)
{
    if (connection.SendString(BuildErrorResponse(statusCode, CurrentHTTPDate()), sendTimeout_))
    {
        connection.CloseGracefully(kServerDrainMs);
    }
}

std::string THTTPServeThread::StatusText() const
{
    std::string text = TTCPServeThread::StatusText();
    std::lock_guard guard(statusLock_);
    const uint32_t now = TickCount();
    text += "\r\nCommands Processed: " + std::to_string(status_.processed);
    text += "\r\nCommands Time: " + std::to_string(status_.commandsTimeMs);
    if (!Busy())
    {
        text += "\r\nIdle Time: " + std::to_string(now - IdleTick());
    }
    text += status_.inProgress ? "\r\nLast Command Status: In Progress" : "\r\nLast Command Status: Complete";
    text += "\r\nLast Command Time: " +
            std::to_string(status_.inProgress ? now - status_.commandStartTick : status_.lastCommandMs);
    text += "\r\nRemoteIP: " + status_.remoteIP;
    text += "\r\nUserName: " + status_.userName;
    text += "\r\nRelativeURL: " + status_.url;
    text += "\r\nReceive Headers Time: " + std::to_string(status_.timings.ReceiveHeaders);
    text += "\r\nReceive PostData Time: " + std::to_string(status_.timings.ReceiveBody);
    text += "\r\nUnzip Time: " + std::to_string(status_.timings.Unzip);
    text += "\r\nProcess Time: " + std::to_string(status_.timings.Process);
    text += "\r\nZip Time: " + std::to_string(status_.timings.Zip);
    text += "\r\nSend Response Time: " + std::to_string(status_.timings.SendResponse);
    return text;
}

// ---- THTTPServer

THTTPServer::THTTPServer(int port)
{
    SetPort(std::to_string(port));
    SetKeepAliveTimeout(kHTTPKeepAliveTimeoutMs);
    SetReceiveTimeout(kHTTPReceiveTimeoutMs);
}

THTTPServer::~THTTPServer()
{
    Shutdown();
}

std::unique_ptr<TTCPServeThread> THTTPServer::CreateServeThread(uint32_t connectionNumber)
{
    return std::make_unique<THTTPServeThread>(*this, connectionNumber);
}

} // namespace wardlark
