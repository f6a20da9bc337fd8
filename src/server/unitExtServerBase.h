#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/unitTCPConnection.h"
#include "support/unitAbortToken.h"
#include "support/unitMutex.h"

namespace wardlark
{

// The embedded server in two layers. TTCPServer runs a listening thread that accepts
// connections and hands each to a pooled connection thread (a TTCPServeThread descendant);
// THTTPServer and THTTPServeThread read HTTP requests from such a connection, call one handler
// per request and write the responses, keeping the connection open between requests.
//
// Life of a server: construct, change settings, Start(); Stop() (any thread) begins the
// shutdown and WaitFor() / Shutdown() / the destructor finish it. Shutdown closes the listening
// socket, breaks every wait of every connection thread at once (no response is cut short: a
// handler that is running finishes and its response is sent, then the connection closes), and
// joins every thread, so that no thread and no descriptor is left behind.
//
// Failures are reported through OnLog with level kServerLogError; nothing is raised after
// Start.

// Called with a message and its level, on the listening thread or a connection thread, possibly on
// several at once.
using TServerLogEvent = std::function<void(const std::string& message, int level)>;

inline constexpr int kServerLogError = 2;
inline constexpr int kDefaultConnectionLimit = 100;
// Most connections at a time from one client address (see SetConnectionsPerClient).
inline constexpr int kDefaultConnectionsPerClient = 16;
// A connection thread ends by itself after this long without a connection.
inline constexpr int kServeThreadExpiryMs = 600000;
// Longest wait for room to send before a connection is dropped.
inline constexpr int kServerSendTimeoutMs = 30000;
// THTTPServer's defaults: the longest wait for the next request on an open connection, and the
// time the rest of a request may take once its first byte has arrived.
inline constexpr int kHTTPKeepAliveTimeoutMs = 30000;
// THTTPServer's default for the first request of a connection, which has a wait of its own.
inline constexpr int kHTTPFirstRequestTimeoutMs = 5000;
inline constexpr int kHTTPReceiveTimeoutMs = 10000;
// Refusals (connections dropped or answered for what their client sent or did not send) reach
// OnLog at a bounded rate: at most kRefusalLogBurst at once, and one more each
// kRefusalLogIntervalMs; each text is cut to kRefusalLogTextBytes with its control characters
// escaped, so that no client can fill the disk or forge log lines.
inline constexpr int kRefusalLogBurst = 10;
inline constexpr int kRefusalLogIntervalMs = 6000;
inline constexpr std::size_t kRefusalLogTextBytes = 200;
// An answer the server gives itself (400, 413) is followed by reading and dropping what the
// client still sends, for at most this long, before the connection closes.
inline constexpr int kServerDrainMs = 2000;

class TTCPServeThread;
class THTTPServer;
class IMainThreadDispatcher;

// The listening side and the pool of connection threads.
//
// Settings are changed before Start and not afterwards. A descendant supplies the connection
// threads (CreateServeThread) and must call Shutdown() first in its own destructor, so that no
// thread runs while its part of the object is destroyed.
//
// Thread safety: Stop, Listening, ListeningPort, ThreadCount and StatusTexts may be called from
// any thread; Start, WaitFor, Shutdown and the destructor from one controlling thread. The
// destructor waits for running handler calls: a handler that waits for the destroying thread
// (for example for a call on the main thread while the main thread destroys the server) must be
// released first, for instance by Stop() followed by WaitFor() in steps while that thread keeps
// serving its calls.
class TTCPServer
{
public:
    TTCPServer();
    virtual ~TTCPServer();
    TTCPServer(const TTCPServer&) = delete;
    TTCPServer& operator=(const TTCPServer&) = delete;

    // ---- Settings (before Start)

    // Listening port as decimal text; "0" lets the system choose (see ListeningPort).
    void SetPort(std::string port) { port_ = std::move(port); }
    const std::string& Port() const { return port_; }
    // Interface to bind: an IPv4 or IPv6 address or a host name; default "0.0.0.0".
    void SetBindAddress(std::string address) { bindAddress_ = std::move(address); }
    const std::string& BindAddress() const { return bindAddress_; }
    // Time a request (or other input) may take once it has begun; 0 uses only data that has
    // already arrived; negative waits without limit. Default 0.
    void SetReceiveTimeout(int milliseconds) { receiveTimeout_ = milliseconds; }
    int ReceiveTimeout() const { return receiveTimeout_; }
    // Longest wait for room to send; negative waits without limit. Default kServerSendTimeoutMs.
    void SetSendTimeout(int milliseconds) { sendTimeout_ = milliseconds; }
    int SendTimeout() const { return sendTimeout_; }
    // Most connection threads at a time (at least 1). A connection that arrives while all of
    // them are busy takes the place of the longest idle connection (one that waits for its
    // client to send a request, and has nothing to read); with none, it is closed at once.
    // Default 100.
    void SetConnectionLimit(int limit) { connectionLimit_ = limit < 1 ? 1 : limit; }
    int ConnectionLimit() const { return connectionLimit_; }
    // Most connections at a time from one client address (at least 1). A client at its limit
    // gets a new connection only in place of its own longest idle one; otherwise the new one is
    // closed at once. Default kDefaultConnectionsPerClient.
    void SetConnectionsPerClient(int limit) { connectionsPerClient_ = limit < 1 ? 1 : limit; }
    int ConnectionsPerClient() const { return connectionsPerClient_; }
    // Longest wait for the next request on an open connection. Default 0.
    void SetKeepAliveTimeout(int milliseconds) { keepAliveTimeout_ = milliseconds; }
    int KeepAliveTimeout() const { return keepAliveTimeout_; }
    // Idle time after which a connection thread ends. Default kServeThreadExpiryMs.
    void SetThreadExpiry(int milliseconds) { threadExpiry_ = milliseconds < 1 ? 1 : milliseconds; }
    int ThreadExpiry() const { return threadExpiry_; }

    // Receives the failures of the listening and connection threads (level 2). None by default.
    TServerLogEvent OnLog;

    // ---- Running

    // Starts the listening thread and returns once it listens or has given up (its failure is
    // logged: "Cannot create listen socket. Reason:...", "Cannot bind interface(%s:%s). Reason:
    // %s", "Cannot listen port (%d). Reason: %s"; then Listening() is false). Raises
    // EWardlarkError "Listen port not assigned" when the port is empty. A second call, or a call
    // after Stop, does nothing.
    void Start();
    // True while the listening socket is open.
    bool Listening() const { return listening_.load(std::memory_order_acquire); }
    // The port actually listened on; 0 when not listening.
    int ListeningPort() const { return listeningPort_.load(std::memory_order_acquire); }

    // Begins the shutdown and returns at once: no connection is accepted any more, every wait of
    // every connection thread ends, and each thread ends after the request it is handling.
    void Stop();
    // Waits up to `timeoutMs` (negative: no limit) for every thread to end, then joins them.
    // True when all have ended. REQUIRES: Stop() was called (otherwise idle connection threads
    // would be waited for until they expire).
    bool WaitFor(int timeoutMs);
    // Stop() and WaitFor() without limit.
    void Shutdown();

    // Connection threads alive (busy or idle).
    int ThreadCount() const;
    // Connections that wait for the first bytes of a request (the ones a full pool may close).
    int AwaitingCount() const;
    // The StatusText of every connection thread, in creation order.
    std::vector<std::string> StatusTexts() const;

    // Passes a failure to OnLog (exceptions it raises are swallowed). Must not be called with the
    // list lock held.
    void Log(const std::string& message, int level = kServerLogError) const;
    // Passes a refusal to OnLog within the rate of kRefusalLogBurst and kRefusalLogIntervalMs,
    // its text escaped and cut (EscapeForLog, kRefusalLogTextBytes). Refusals held back are
    // counted and reported as one line "N more refused" before the next one that passes, when
    // the listening thread next finds the rate has room, or when the server stops. Must not be
    // called with the list lock held.
    void LogRefusal(std::string_view message);

protected:
    // A new connection thread, not started. Called on the listening thread under the list lock.
    virtual std::unique_ptr<TTCPServeThread> CreateServeThread(uint32_t connectionNumber) = 0;

private:
    friend class TTCPServeThread;

    void ListenLoop();
    bool OpenListener();
    void AcceptLoop();
    void HandOff(int fd, const std::string& clientIP);
    // Joins and removes threads that have ended.
    void ReapEnded() REQUIRES(lock_);
    // True when the listener and every connection thread have ended.
    bool AllEnded() const REQUIRES(lock_);
    // Closes the longest idle connection (of `ofClient` only, when it is not null) and hands
    // `fd` of `clientIP` to its thread in its place. False when no connection is idle.
    bool ReplaceIdle(const std::string* ofClient, int fd, const std::string& clientIP) REQUIRES(lock_);
    // Connections of `clientIP`, served or about to be.
    int ClientConnections(const std::string& clientIP) const REQUIRES(lock_);
    // Reports the refusals held back when the rate has room again, or at once with `force`.
    void FlushRefusals(bool force);
    // Adds the tokens earned since refillMs_.
    void RefillRefusals() REQUIRES(refusalLock_);

    std::string port_;
    std::string bindAddress_ = "0.0.0.0";
    int receiveTimeout_ = 0;
    int sendTimeout_ = kServerSendTimeoutMs;
    int connectionLimit_ = kDefaultConnectionLimit;
    int connectionsPerClient_ = kDefaultConnectionsPerClient;
    int keepAliveTimeout_ = 0;
    int threadExpiry_ = kServeThreadExpiryMs;

    // The list lock: guards the pool and the hand-over state of every connection thread.
    mutable TMutex lock_;
    std::condition_variable changed_; // the listener got ready or a thread ended
    std::vector<std::unique_ptr<TTCPServeThread>> threads_ GUARDED_BY(lock_);
    uint32_t counter_ GUARDED_BY(lock_) = 0;
    bool started_ = false; // controlling thread only
    bool listenerReady_ GUARDED_BY(lock_) = false;
    bool listenerEnded_ GUARDED_BY(lock_) = false;
    std::thread listener_;
    int listenFd_ = -1; // listening thread only
    std::atomic<bool> listening_{false};
    std::atomic<int> listeningPort_{0};
    std::atomic<bool> stopping_{false};
    TAbortToken stop_; // raised by Stop(); every wait of the server polls it

    // The rate of LogRefusal: a bucket of kRefusalLogBurst tokens, one more each
    // kRefusalLogIntervalMs since refillMs_.
    TMutex refusalLock_;
    int refusalTokens_ GUARDED_BY(refusalLock_) = kRefusalLogBurst;
    uint64_t refillMs_ GUARDED_BY(refusalLock_) = 0;
    uint64_t heldBack_ GUARDED_BY(refusalLock_) = 0;
};

// A pooled connection thread: created by the server when no idle one is left, handed one
// connection at a time, and ended by itself after ThreadExpiry() milliseconds without one (or
// by the server's shutdown).
//
// A connection that waits for its client to send a request is idle (from its hand-over until
// LeaveIdle, and again from EnterIdle): when the pool is full, or its client has reached its
// limit, the server may close the longest idle one to make room for a new connection, which
// this thread then serves next. A connection whose answer is held back (YieldFor) is closed
// for room before any idle one.
//
// Thread safety: the server calls everything but ServeConnection, EnterIdle and LeaveIdle,
// which run on the thread; StatusText may be called from any thread.
class TTCPServeThread
{
public:
    virtual ~TTCPServeThread();
    TTCPServeThread(const TTCPServeThread&) = delete;
    TTCPServeThread& operator=(const TTCPServeThread&) = delete;

    // Number given at creation, counting from 1 since the server started.
    uint32_t ConnectionNumber() const { return number_; }
    // The kernel's identifier of the thread; 0 until it runs.
    uint32_t ThreadId() const { return threadId_.load(std::memory_order_relaxed); }
    // True while the thread serves a connection.
    bool Busy() const { return busy_.load(std::memory_order_relaxed); }

    // Diagnostic text, one item per line (CR LF): "[" number "]", "Thread ID: ", "Thread Uptime: "
    // (h:mm:ss); descendants add their own items.
    virtual std::string StatusText() const;

protected:
    TTCPServeThread(TTCPServer& server, uint32_t connectionNumber);

    // Serves `connection` on this thread; it is closed when the call returns. An exception that
    // leaves the call is caught and recorded as a keypoint.
    virtual void ServeConnection(TTCPConnection& connection) = 0;
    // Called on the listening thread under the server's list lock right before the thread is
    // woken with a new connection: the place to copy the server's settings.
    virtual void HandOver() {}

    // The connection waits for its client again: the server may close it to make room. False
    // when the server already chose to close it; the caller then ends the connection.
    bool EnterIdle();
    // The client began a request: the connection is no longer idle. False when the server
    // chose to close the connection meanwhile; the caller then ends it.
    bool LeaveIdle();
    // Waits `milliseconds` before the connection goes on (a delayed answer), during which the
    // server may close the connection to make room for another, ahead of every idle one, so
    // that delayed connections never lock anyone out. False when the server closed it or
    // stops; the caller then ends the connection.
    bool YieldFor(int milliseconds);

    TTCPServer& Server() const { return server_; }
    // True once the server stops: a serve loop ends after its current request.
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
    uint32_t CreatedTick() const { return createdTick_; }
    // TickCount() when the thread last became idle (its creation before its first connection).
    uint32_t IdleTick() const { return idleTick_.load(std::memory_order_relaxed); }

private:
    friend class TTCPServer;

    // Starts the thread; raises std::system_error when the system refuses.
    void StartThread();
    // For the analysis of the server's code: the list lock the server holds as its own is the
    // one that guards this thread's hand-over state.
    void AssertListLockHeld() const ASSERT_CAPABILITY(server_.lock_) {}
    void Run();
    void Serve(int fd);

    TTCPServer& server_;
    const uint32_t number_;
    const uint32_t createdTick_;
    std::thread thread_;
    std::condition_variable wake_; // waits on the server's list lock
    // Changed under the server's list lock; also read without it for diagnostics.
    std::atomic<bool> busy_{false};
    bool ended_ GUARDED_BY(server_.lock_) = false;
    int pendingFd_ GUARDED_BY(server_.lock_) = -1;
    std::atomic<bool> terminated_{false};
    std::atomic<uint32_t> threadId_{0};
    std::atomic<uint32_t> idleTick_;

    // The connection's own stop flag: raised by the server's shutdown, or to close an idle
    // connection for a new one. Lowered by the thread under the list lock between connections.
    TAbortToken connectionStop_;
    std::string clientIP_ GUARDED_BY(server_.lock_);       // the peer of the connection being served
    std::string pendingIP_ GUARDED_BY(server_.lock_);      // the peer of pendingFd_
    uint32_t pendingSince_ GUARDED_BY(server_.lock_) = 0;  // TickCount() when pendingFd_ was handed over
    int connectionFd_ GUARDED_BY(server_.lock_) = -1;      // the connection being served
    bool awaiting_ GUARDED_BY(server_.lock_) = false;      // the connection waits for a request
    uint32_t awaitingSince_ GUARDED_BY(server_.lock_) = 0; // TickCount() when it began to wait
    bool evicted_ GUARDED_BY(server_.lock_) = false;       // the server closes the connection for pendingFd_
    bool yielding_ GUARDED_BY(server_.lock_) = false;      // the connection waits in YieldFor
};

} // namespace wardlark
