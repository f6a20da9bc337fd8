/*
 * Runs a TCP listener on its own thread and a pool of connection threads that each serve one
 * accepted connection at a time. The listening thread opens the socket, polls it in short slices
 * and accepts connections in bursts. HandOff then gives each connection, under the list lock, to
 * an idle pooled thread, to a new thread, or to a thread whose idle connection it closes to make
 * room. Failing all three, the connection is refused and the refusal is logged within a
 * token-bucket rate. Each connection thread holds the list lock except while serving or waiting,
 * and signals changed_ when it ends. Stop raises stop_ and every thread's connectionStop_; WaitFor
 * waits on changed_ until the listener and every thread have ended, then joins them.
 */
#include "server/unitExtServerBase.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "net/unitResolver.h"
#include "support/unitErrors.h"
#include "support/unitExceptions.h"
#include "support/unitKeypoint.h"
#include "support/unitLog.h"
#include "support/unitMainThread.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"

namespace wardlark
{

namespace
{

// Identifiers recorded by AddKeypoint where an exception is caught at the boundary of a thread, a
// handler call or a hand-over.
constexpr uint32_t kKeypointListenerEscaped = 0x5E4B7001;
constexpr uint32_t kKeypointServeEscaped = 0x5E4B7002;
constexpr uint32_t kKeypointHandler = 0x5E4B7003;
constexpr uint32_t kKeypointHandOff = 0x5E4B7004;
constexpr uint32_t kKeypointThreadEscaped = 0x5E4B7005;

// The longest single wait of the listening thread for a connection.
constexpr int kStopPollSliceMs = 200;
// Pause after a failed accept, so that a lasting failure (no descriptors left) does not spin.
constexpr int kAcceptErrorPauseMs = 50;
// Connections accepted in one go when several are pending.
constexpr int kAcceptBurst = 16;

using Clock = std::chrono::steady_clock;

// Milliseconds on the steady clock, so that the refusal rate is not disturbed when the wall clock
// is changed.
uint64_t SteadyMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// Accepts only 1 to 5 decimal digits after trimming, so the int cannot overflow. For example "
// 8080 " gives 8080, while "+80" and "70000" are rejected. "0" is accepted and lets the system
// choose the port.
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
    // Hours are not wrapped. For example 3725000 ms is 3725 s, which gives "1:02:05".
    return std::to_string(seconds / 3600) + ":" + ZeroPad((seconds / 60) % 60, 2) + ":" + ZeroPad(seconds % 60, 2);
}

} // namespace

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
    // A descriptor still pending was handed over but never taken up by Run, so it is closed here
    // to avoid leaking it.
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
    // Run works on `this`, so the object must outlive the thread; ReapEnded, WaitFor and the
    // destructor join the thread before the object is freed.
    thread_ = std::thread(&TTCPServeThread::Run, this);
}

void TTCPServeThread::Run()
{
    InstallThreadAltStack();
    threadId_.store(CurrentThreadId(), std::memory_order_relaxed);
    try
    {
        // The lock stays held for the whole loop and is released only during Serve and inside
        // WaitUntil. As a result, every hand-over field is read and changed under it.
        TMutexLock guard(server_.lock_);
        Clock::time_point idleSince = Clock::now();
        while (true)
        {
            // HandOff sets pendingFd_ before busy_, both under this lock, so a busy thread always
            // has a pending descriptor here.
            if (busy_.load(std::memory_order_relaxed))
            {
                const int fd = pendingFd_;
                pendingFd_ = -1;
                clientIP_.swap(pendingIP_);
                pendingIP_.clear();
                connectionFd_ = fd;
                // A new connection is idle until its client sends, from its hand-over on.
                evicted_ = false;
                awaiting_ = true;
                // The idle age counts from the hand-over, so ReplaceIdle can compare a served
                // connection with one still pending on the same clock.
                awaitingSince_ = pendingSince_;
                // The flag may still be raised from an earlier eviction. If Stop ran before this
                // point, it is raised again so that the stop is not lost; a later Stop raises it
                // after the unlock.
                connectionStop_.Reset();
                if (Terminated())
                {
                    connectionStop_.Abort();
                }
                // The lock is released while serving so that the listener can hand off connections
                // and ReplaceIdle can evict this connection meanwhile.
                guard.Unlock();
                Serve(fd);
                guard.Lock();
                awaiting_ = false;
                connectionFd_ = -1;
                clientIP_.clear();
                // ReplaceIdle may have evicted the connection just served and put a new descriptor
                // here. In that case busy_ stays true and the loop takes the new one next.
                if (pendingFd_ >= 0)
                {
                    // Handed a connection in place of the one just closed.
                    continue;
                }
                // Clearing busy_ makes the thread a candidate for reuse in HandOff.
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
            bool woken = true;
            while (woken && !busy_.load(std::memory_order_relaxed) && !Terminated())
            {
                // A false result is taken as the deadline having passed; a spurious wake-up only
                // repeats the wait.
                woken = guard.WaitUntil(wake_, expiry);
            }
            // Nothing was handed over before the expiry, so the thread ends.
            if (!busy_.load(std::memory_order_relaxed) && !Terminated())
            {
                break; // expired
            }
        }
        // This is set while the lock is still held, so HandOff never chooses a thread that has
        // left its loop, since it skips ended threads.
        ended_ = true;
    }
    catch (...)
    {
        AddKeypoint(kKeypointThreadEscaped, kKeypointException);
        // The guard from the try block was released during unwinding, so the lock is taken again
        // to set ended_.
        TMutexLock guard(server_.lock_);
        ended_ = true;
    }
    // Wakes WaitFor, which checks AllEnded again.
    server_.changed_.notify_all();
}

bool TTCPServeThread::EnterIdle()
{
    TMutexLock guard(server_.lock_);
    // ReplaceIdle already chose to close this connection, so it must not count as idle again.
    if (evicted_)
    {
        return false;
    }
    awaiting_ = true;
    // The idle age restarts, so ReplaceIdle measures only the current wait.
    awaitingSince_ = TickCount();
    return true;
}

bool TTCPServeThread::LeaveIdle()
{
    TMutexLock guard(server_.lock_);
    awaiting_ = false;
    return !evicted_;
}

bool TTCPServeThread::YieldFor(int milliseconds)
{
    {
        TMutexLock guard(server_.lock_);
        if (evicted_)
        {
            return false;
        }
        // While this flag is set, ReplaceIdle picks this connection ahead of any idle one.
        yielding_ = true;
    }
    // Only the connection's stop flag ends the wait early: it is raised when the server closes
    // the connection for room or stops.
    int ignored = 0;
    // A negative time is clamped to 0. The result is ignored, because the outcome is read from
    // evicted_ and terminated_ under the lock.
    WaitForEvents(connectionStop_.Fd(), POLLIN, connectionStop_, std::max(milliseconds, 0), ignored);
    TMutexLock guard(server_.lock_);
    yielding_ = false;
    return !evicted_ && !Terminated();
}

void TTCPServeThread::Serve(int fd)
{
    // The connection is built first, so that the early return for a stopping server leaves by the
    // same path as a served connection.
    TTCPConnection connection(fd, connectionStop_);
    if (Terminated())
    {
        return;
    }
    try
    {
        // Exceptions are caught here, so Run goes on to its next connection instead of ending the
        // thread.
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
        // OnLog may be called from several threads at once. An exception it raises is swallowed,
        // so logging can never end a thread.
        OnLog(message, level);
    }
    catch (...)
    {
        AddKeypoint(kKeypointHandler, kKeypointException);
    }
}

void TTCPServer::RefillRefusals()
{
    const uint64_t now = SteadyMs();
    // A refillMs_ of zero marks the first call; the bucket starts full and begins earning from
    // now.
    if (refillMs_ == 0)
    {
        refillMs_ = now;
    }
    // Only whole intervals count, and the remainder is carried forward. For example, with
    // refillMs_ 1000 and now 14500, 13500 ms earns 2 tokens, the count is capped at
    // kRefusalLogBurst, and refillMs_ becomes 13000.
    const uint64_t earned = (now - refillMs_) / kRefusalLogIntervalMs;
    if (earned > 0)
    {
        refusalTokens_ =
            static_cast<int>(std::min<uint64_t>(kRefusalLogBurst, static_cast<uint64_t>(refusalTokens_) + earned));
        refillMs_ += earned * kRefusalLogIntervalMs;
    }
}

void TTCPServer::LogRefusal(std::string_view message)
{
    uint64_t heldBack = 0;
    {
        TMutexLock guard(refusalLock_);
        RefillRefusals();
        if (refusalTokens_ == 0)
        {
            ++heldBack_;
            return;
        }
        --refusalTokens_;
        // The held-back count is taken and zeroed under the lock, but OnLog runs after the lock is
        // released.
        heldBack = heldBack_;
        heldBack_ = 0;
    }
    if (heldBack > 0)
    {
        Log(std::to_string(heldBack) + " more refused");
    }
    Log(EscapeForLog(message, kRefusalLogTextBytes));
}

void TTCPServer::FlushRefusals(bool force)
{
    uint64_t heldBack = 0;
    {
        TMutexLock guard(refusalLock_);
        if (heldBack_ == 0)
        {
            return;
        }
        RefillRefusals();
        // Without force, the held-back count waits for a token. A forced report is logged even
        // when no token is left.
        if (refusalTokens_ == 0 && !force)
        {
            return;
        }
        if (refusalTokens_ > 0)
        {
            --refusalTokens_;
        }
        heldBack = heldBack_;
        heldBack_ = 0;
    }
    Log(std::to_string(heldBack) + " more refused");
}

void TTCPServer::Start()
{
    if (Trim(port_).empty())
    {
        throw EWardlarkError("Listen port not assigned");
    }
    // A second call, or a call after Stop, returns without starting another listener.
    if (started_ || stopping_.load())
    {
        return;
    }
    started_ = true;
    listener_ = std::thread(&TTCPServer::ListenLoop, this);
    TMutexLock guard(lock_);
    // ListenLoop sets listenerReady_ whether or not the socket opened, so Listening() is settled
    // when Start returns.
    while (!listenerReady_)
    {
        guard.Wait(changed_);
    }
}

void TTCPServer::Stop()
{
    // HandOff tests stopping_ under the list lock, so every thread it adds is either in the list
    // walked below or is never created. The abort also ends the listener's poll and a pending
    // ResolveHost.
    stopping_.store(true, std::memory_order_release);
    stop_.Abort();
    TMutexLock guard(lock_);
    for (const auto& thread : threads_)
    {
        thread->terminated_.store(true, std::memory_order_release);
        thread->connectionStop_.Abort();
        thread->wake_.notify_one();
    }
}

bool TTCPServer::AllEnded() const
{
    // The listener counts only if Start created it.
    if (listener_.joinable() && !listenerEnded_)
    {
        return false;
    }
    for (const auto& thread : threads_)
    {
        thread->AssertListLockHeld();
        if (!thread->ended_)
        {
            return false;
        }
    }
    return true;
}

bool TTCPServer::WaitFor(int timeoutMs)
{
    std::vector<std::unique_ptr<TTCPServeThread>> finished;
    {
        TMutexLock guard(lock_);
        // The deadline is computed once, so wake-ups for other threads do not extend it.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        while (!AllEnded())
        {
            if (timeoutMs < 0)
            {
                guard.Wait(changed_);
            }
            else if (!guard.WaitUntil(changed_, deadline) && !AllEnded())
            {
                // A timeout leaves the threads in the pool, so a later WaitFor or Shutdown can
                // finish the job.
                return false;
            }
        }
        // The pool is emptied under the lock, but the joins below run without it.
        finished.swap(threads_);
    }
    if (listener_.joinable())
    {
        listener_.join();
    }
    for (const auto& thread : finished)
    {
        // ended_ is set just before Run returns, so each join waits only for that return. The
        // thread objects are freed when `finished` goes out of scope.
        thread->thread_.join();
    }
    // Nothing refuses any more; what was held back is told now.
    FlushRefusals(true);
    return true;
}

void TTCPServer::Shutdown()
{
    Stop();
    WaitFor(-1);
}

int TTCPServer::AwaitingCount() const
{
    TMutexLock guard(lock_);
    int count = 0;
    for (const auto& thread : threads_)
    {
        thread->AssertListLockHeld();
        count += !thread->ended_ && thread->awaiting_ ? 1 : 0;
    }
    return count;
}

int TTCPServer::ThreadCount() const
{
    TMutexLock guard(lock_);
    int count = 0;
    for (const auto& thread : threads_)
    {
        thread->AssertListLockHeld();
        count += thread->ended_ ? 0 : 1;
    }
    return count;
}

std::vector<std::string> TTCPServer::StatusTexts() const
{
    std::vector<std::string> texts;
    TMutexLock guard(lock_);
    for (const auto& thread : threads_)
    {
        // StatusText reads only constant and atomic fields, so calling it under the list lock is
        // enough.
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
        TMutexLock guard(lock_);
        // This is set even when opening failed, so Start never waits forever.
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
    // listenFd_ may be open after a failed bind or listen; it is closed only here, on the
    // listening thread.
    if (listenFd_ >= 0)
    {
        close(listenFd_);
        listenFd_ = -1;
    }
    listening_.store(false, std::memory_order_release);
    listeningPort_.store(0, std::memory_order_release);
    {
        TMutexLock guard(lock_);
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
    // An empty bind address binds every IPv4 interface. The resolve can be interrupted by stop_
    // and gives up after 10000 ms.
    const std::string host = Trim(bindAddress_).empty() ? std::string("0.0.0.0") : Trim(bindAddress_);
    const int resolved = ResolveHost(host, TAddressFamily::Any, 10000, &stop_, addresses, &detail);
    if (resolved != kNetErrOk)
    {
        Log("Cannot bind interface(" + bindAddress_ + ":" + port_ +
            "). Reason: " + (detail.empty() ? std::string("Host not found") : detail));
        return false;
    }
    // The first resolved address is used. Its port may be 0, and getsockname below then reports
    // the port the system chose.
    TNetAddress address = addresses.front();
    address.SetPort(port);
    // The socket is non-blocking, so the accept burst meets EAGAIN when the queue is empty instead
    // of blocking.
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
            // A negative result with no error code ends the loop; any other failure is logged and
            // paced.
            if (error == 0)
            {
                break;
            }
            Log("Cannot accept socket. Reason: " + SystemErrorText(error));
            SleepMs(kAcceptErrorPauseMs);
            continue;
        }
        // An empty slice of at most 200 ms is used to join expired threads and to report held-back
        // refusals.
        if (ready == 0)
        {
            {
                TMutexLock guard(lock_);
                ReapEnded();
            }
            FlushRefusals(false);
            continue;
        }
        // Up to kAcceptBurst connections are accepted per wake, and the loop stops early once the
        // server stops.
        for (int i = 0; i < kAcceptBurst && !stopping_.load(std::memory_order_acquire); ++i)
        {
            sockaddr_storage peer{};
            socklen_t peerLength = sizeof(peer);
            const int fd =
                accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0)
            {
                HandOff(fd, TNetAddress(reinterpret_cast<const sockaddr*>(&peer), peerLength).IP());
                continue;
            }
            // A connection reset while queued leaves nothing to accept; that is no failure.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
            {
                Log("Cannot accept socket. Reason: " + SystemErrorText(errno));
                int ignored = 0;
                WaitForEvents(stop_.Fd(), POLLIN, stop_, kAcceptErrorPauseMs, ignored);
            }
            // After the queue runs empty or an error occurs, control returns to the poll.
            break;
        }
    }
}

void TTCPServer::HandOff(int fd, const std::string& clientIP)
{
    std::string refusal;
    bool failed = false;
    try
    {
        TMutexLock guard(lock_);
        // Ended threads are removed first, so they neither count against connectionLimit_ nor get
        // chosen.
        ReapEnded();
        if (stopping_.load(std::memory_order_acquire))
        {
            close(fd);
            return;
        }
        TTCPServeThread* chosen = nullptr;
        const int fromClient = ClientConnections(clientIP);
        // For example, with the default limit of 16, a client that already holds 16 connections
        // can only replace one of its own idle ones.
        if (fromClient >= connectionsPerClient_)
        {
            // A client at its limit gets a new connection only in place of an idle one of its own.
            if (ReplaceIdle(&clientIP, fd, clientIP))
            {
                return;
            }
            refusal = "Connections per client limit exceeded (Client: " + clientIP +
                      "; Connections: " + std::to_string(fromClient) + "; Port: " + port_ + ")";
        }
        else
        {
            for (const auto& thread : threads_)
            {
                thread->AssertListLockHeld();
                if (!thread->busy_.load(std::memory_order_relaxed) && !thread->ended_)
                {
                    chosen = thread.get();
                    break;
                }
            }
            if (chosen == nullptr && static_cast<int>(threads_.size()) < connectionLimit_)
            {
                // counter_ advances only after StartThread succeeds. If creation or start throws,
                // the unstarted thread is freed and no number is used up.
                std::unique_ptr<TTCPServeThread> thread = CreateServeThread(counter_ + 1);
                thread->StartThread();
                ++counter_;
                threads_.push_back(std::move(thread));
                chosen = threads_.back().get();
            }
            if (chosen != nullptr)
            {
                chosen->AssertListLockHeld();
                // The pending fields are set before busy_ and the wake, all under the lock, so Run
                // reads them complete.
                chosen->pendingFd_ = fd;
                chosen->pendingIP_ = clientIP;
                chosen->pendingSince_ = TickCount();
                chosen->HandOver();
                chosen->busy_.store(true, std::memory_order_relaxed);
                chosen->wake_.notify_one();
                return;
            }
            // A full pool makes room by closing the connection that has waited longest for
            // its client, so that idle connections cannot lock everyone out.
            if (ReplaceIdle(nullptr, fd, clientIP))
            {
                return;
            }
            refusal = "Connections limit exceeded (Connections: " + std::to_string(threads_.size()) +
                      "; Port: " + port_ + ")";
        }
    }
    catch (const std::exception& error)
    {
        // No thread could be made (the system refused one, or memory ran out).
        AddKeypoint(kKeypointHandOff, kKeypointException);
        // A thread that could not be created is a server failure rather than a client refusal, so
        // it is logged outside the refusal rate.
        refusal = std::string("Cannot create connection thread. Reason: ") + error.what();
        failed = true;
    }
    if (failed)
    {
        Log(refusal);
    }
    else
    {
        LogRefusal(refusal);
    }
    // A refused connection is shut down before it is closed.
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

bool TTCPServer::ReplaceIdle(const std::string* ofClient, int fd, const std::string& clientIP)
{
    // Bytes waiting to be read are a request on its way: such a connection is not idle.
    const auto idle = [](int connectionFd)
    {
        pollfd entry{connectionFd, POLLIN, 0};
        // poll also reports a hang-up or an error at once, so a dropped connection is not chosen
        // as idle either.
        return poll(&entry, 1, 0) == 0;
    };
    const uint32_t now = TickCount();
    TTCPServeThread* longest = nullptr;
    bool longestPending = false;
    uint32_t longestMs = 0;
    for (const auto& thread : threads_)
    {
        thread->AssertListLockHeld();
        if (!thread->busy_.load(std::memory_order_relaxed) || thread->ended_)
        {
            continue;
        }
        // A connection handed over but not taken up yet is the thread's next one; otherwise
        // the one it serves, while that waits for a request or for its delayed answer.
        const bool pending = thread->pendingFd_ >= 0;
        // The first yielding connection in pool order is chosen at once, and the search stops.
        if (!pending && thread->yielding_ && !thread->evicted_ && thread->connectionFd_ >= 0 &&
            (ofClient == nullptr || thread->clientIP_ == *ofClient))
        {
            // A delayed answer is worth less than any idle connection.
            longest = thread.get();
            longestPending = false;
            break;
        }
        // A pending connection qualifies if it belongs to the client, when a client is given, and
        // has nothing to read. A served connection also has to be awaiting and not already
        // evicted.
        if (pending ? (ofClient != nullptr && thread->pendingIP_ != *ofClient) || !idle(thread->pendingFd_)
                    : !thread->awaiting_ || thread->evicted_ || thread->connectionFd_ < 0 ||
                          (ofClient != nullptr && thread->clientIP_ != *ofClient) || !idle(thread->connectionFd_))
        {
            continue;
        }
        // Unsigned subtraction stays correct across a TickCount wrap. For example, from 0xFFFFFF00
        // to 0x100 gives 512 ms.
        const uint32_t idleMs = now - (pending ? thread->pendingSince_ : thread->awaitingSince_);
        // Strictly greater keeps the first of equal ages, in pool order.
        if (longest == nullptr || idleMs > longestMs)
        {
            longest = thread.get();
            longestPending = pending;
            longestMs = idleMs;
        }
    }
    if (longest == nullptr)
    {
        return false;
    }
    longest->AssertListLockHeld();
    // A pending connection never reached its thread, so it is closed here, and the thread takes up
    // the new descriptor instead.
    if (longestPending)
    {
        shutdown(longest->pendingFd_, SHUT_RDWR);
        close(longest->pendingFd_);
    }
    else
    {
        // The thread serves the new connection once the idle one is closed; it keeps the
        // settings it was handed, which do not change while the server runs.
        longest->evicted_ = true;
        // Serve's waits end, the thread returns to Run, and Run finds the new descriptor in
        // pendingFd_.
        longest->connectionStop_.Abort();
    }
    // busy_ stays true, so HandOff never treats this thread as free while the swap is under way.
    longest->pendingFd_ = fd;
    longest->pendingIP_ = clientIP;
    longest->pendingSince_ = now;
    return true;
}

int TTCPServer::ClientConnections(const std::string& clientIP) const
{
    int count = 0;
    for (const auto& thread : threads_)
    {
        thread->AssertListLockHeld();
        // An evicted connection is left out because its slot already belongs to the pending one. A
        // thread can count twice, once for its served connection and once for its pending one.
        if (thread->connectionFd_ >= 0 && !thread->evicted_ && thread->clientIP_ == clientIP)
        {
            ++count;
        }
        if (thread->pendingFd_ >= 0 && thread->pendingIP_ == clientIP)
        {
            ++count;
        }
    }
    return count;
}

void TTCPServer::ReapEnded()
{
    for (auto it = threads_.begin(); it != threads_.end();)
    {
        (*it)->AssertListLockHeld();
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

} // namespace wardlark
