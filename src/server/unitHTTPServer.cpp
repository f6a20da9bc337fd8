/*
 * Serves HTTP on the connections a TTCPServer accepts. Each connection thread copies the server's
 * settings at hand-over, then reads requests one after another through a THTTPRequestReader fed by
 * TConnectionSource. Each request passes the optional authentication gate, reaches the handler
 * (directly or through the dispatcher) and is answered with head and body in one gathered send.
 * Per-thread diagnostics in status_ are written around each request under statusLock_ and read by
 * StatusText from other threads. A scope guard releases all request buffers however the connection
 * ends.
 */
#include "server/unitHTTPServer.h"

#include <chrono>

#include "net/unitTlsSession.h"
#include "support/unitExceptions.h"
#include "support/unitKeypoint.h"
#include "support/unitMainThread.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"

namespace wardlark
{

namespace
{

// Marks keypoints recorded when the handler throws, whether it runs on this thread or on the main
// thread.
constexpr uint32_t kKeypointHandler = 0x5E4B7003;

// The connection as the request reader sees it.
static_assert(TTCPConnection::kReceiveClosed == THTTPByteSource::kClosed &&
              TTCPConnection::kReceiveTimeout == THTTPByteSource::kTimeout &&
              TTCPConnection::kReceiveFailed == THTTPByteSource::kFailed);

// Adapts a connection to the reader's byte source; the static_assert above makes its result codes
// the reader's, so Receive passes them through unchanged.
class TConnectionSource : public THTTPByteSource
{
public:
    explicit TConnectionSource(TTCPConnection& connection) : connection_(connection) {}

    // The connection's results are the byte source's (checked below).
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

// Copies every setting the request loop uses into the thread, so that serving a connection reads
// only these copies rather than the server's own fields.
void THTTPServeThread::HandOver()
{
    handler_ = http_.handler_;
    dispatcher_ = http_.dispatcher_;
    auth_ = http_.auth_;
    tls_ = http_.tls_;
    keepAliveTimeout_ = http_.KeepAliveTimeout();
    receiveTimeout_ = http_.ReceiveTimeout();
    sendTimeout_ = http_.SendTimeout();
    maxRequestBody_ = http_.MaxRequestBody();
    firstRequestTimeout_ = http_.FirstRequestTimeout();
    writeMethods_ = http_.writeMethods_;
    refusalBody_ = http_.refusalBody_;
}

void THTTPServeThread::ServeConnection(TTCPConnection& connection)
{
    // Without a handler nothing is read from the connection at all.
    if (!handler_)
    {
        return;
    }
    // Drops bytes buffered from the previous connection, so a leftover pipelined request of
    // another client is never read as this one's.
    reader_.Clear();
    reader_.SetMaxBody(maxRequestBody_);
    reader_.SetWriteMethods(writeMethods_);
    // An idle thread keeps no request memory: the buffers grow again with the next connection.
    struct TRelease
    {
        THTTPServeThread& thread;
        ~TRelease()
        {
            try
            {
                thread.reader_.Release();
                thread.info_.ReleaseBuffers();
                // Swapping with an empty string gives the capacity back, which clear() would keep.
                std::string().swap(thread.head_);
            }
            catch (...)
            {
                // Out of memory while giving memory back: the buffers stay as they are.
            }
        }
    } release{*this};
    ServeRequests(connection);
}

void THTTPServeThread::ServeRequests(TTCPConnection& connection)
{
    TConnectionSource source(connection);
    const std::string remoteIP = connection.RemoteIP();
    // The first request has a short wait of its own: a connection that never sends one must
    // not hold a thread for the whole keep-alive time.
    int idleTimeout = keepAliveTimeout_ < 0 ? firstRequestTimeout_ : std::min(keepAliveTimeout_, firstRequestTimeout_);
    if (tls_ != nullptr)
    {
        // The handshake begins when the client's first bytes arrive (until then the connection
        // is idle) and must end within the receive time-out, which never waits for ever here:
        // a client that stalls in the handshake must not hold the thread.
        if (!EnterIdle())
        {
            return;
        }
        const int ready = connection.WaitReadable(idleTimeout);
        // LeaveIdle false means the server took the connection for another or is stopping; ready 0
        // or below is a time-out or failure.
        if (!LeaveIdle() || ready <= 0)
        {
            return;
        }
        // A receive time-out of 0 or below would not bound the handshake, so the default
        // kHTTPReceiveTimeoutMs replaces it.
        const int handshakeTimeout = receiveTimeout_ > 0 ? receiveTimeout_ : kHTTPReceiveTimeoutMs;
        if (!connection.AcceptTls(*tls_, handshakeTimeout))
        {
            Server().LogRefusal("TLS handshake with " + remoteIP + ": " + connection.ErrorText());
            return;
        }
    }
    while (!Terminated())
    {
        // While it waits for a request, the connection may be closed to make room for another.
        // It is idle only while nothing of a request has arrived: it waits for readable bytes
        // without taking them, so that the server, which looks for unread bytes before it
        // closes an idle connection, never takes a request that has begun for idleness.
        if (!reader_.HasBufferedRequest())
        {
            if (!EnterIdle())
            {
                return;
            }
            const int ready = connection.WaitReadable(idleTimeout);
            if (!LeaveIdle() || ready <= 0)
            {
                return;
            }
        }
        // AwaitRequest skips blank line ends and confirms that a byte of the request is buffered;
        // from here on later requests wait up to the keep-alive time-out.
        if (!reader_.AwaitRequest(source, idleTimeout))
        {
            return;
        }
        idleTimeout = keepAliveTimeout_;
        // The idle wait is 0 because the request has already begun; the receive time-out and body
        // allowance govern the rest.
        const THTTPReadStatus read = reader_.ReadRequest(source, info_, 0, receiveTimeout_);
        // Statuses the header marks as answered (400, 413, 501) get a refusal before closing; the
        // others close without an answer.
        switch (read)
        {
        case THTTPReadStatus::Request:
            break;
        case THTTPReadStatus::NoRequest:
            return;
        case THTTPReadStatus::InvalidMethod:
            Server().LogRefusal("Invalid method " + reader_.ErrorText());
            return;
        case THTTPReadStatus::HeadFailed:
            Server().LogRefusal("Receive Headers: " + reader_.ErrorText());
            return;
        case THTTPReadStatus::BadRequest:
            Server().LogRefusal("Receive Headers: " + reader_.ErrorText());
            Refuse(connection, 400);
            return;
        case THTTPReadStatus::BodyTooLarge:
            Server().LogRefusal("Receive Post Data: " + reader_.ErrorText());
            Refuse(connection, 413);
            return;
        case THTTPReadStatus::NotImplemented:
            Server().LogRefusal("Receive Headers: " + reader_.ErrorText());
            Refuse(connection, 501);
            return;
        case THTTPReadStatus::BodyFailed:
            Server().LogRefusal("Receive Post Data: " + reader_.ErrorText());
            return;
        }
        // The reader leaves the peer's address to the caller.
        info_.RemoteAddress = remoteIP;
        // Unsigned 32-bit tick differences stay correct across a wrap of the counter.
        const uint32_t start = TickCount();
        {
            TMutexLock guard(statusLock_);
            status_.inProgress = true;
            status_.commandStartTick = start;
            status_.remoteIP = remoteIP;
            status_.userName = info_.UserName;
            status_.url = info_.URL;
        }
        bool answered = false;
        // The connection ends without an answer here, so the status must stop reporting a command
        // in progress.
        if (!Authenticate(remoteIP, answered))
        {
            TMutexLock guard(statusLock_);
            status_.inProgress = false;
            return;
        }
        if (!answered)
        {
            // When the gate has answered, the handler is skipped and the response is the gate's
            // refusal.
            CallHandler();
        }
        const bool sent = SendResponse(connection, start);
        const uint32_t done = TickCount();
        {
            TMutexLock guard(statusLock_);
            status_.inProgress = false;
            status_.lastCommandMs = done - start;
            status_.commandsTimeMs += done - start;
            status_.timings = info_.Timings;
            if (sent)
            {
                ++status_.processed;
            }
        }
        // The loop continues only after a successful send and while KeepAlive, set from the
        // request and possibly cleared by the handler, stays true.
        if (!sent || !info_.KeepAlive)
        {
            return;
        }
    }
}

bool THTTPServeThread::Authenticate(const std::string& remoteIP, bool& answered)
{
    answered = false;
    if (auth_ == nullptr)
    {
        return true;
    }
    // Milliseconds of the steady clock, which never goes back, so the gate can time failures and
    // lock-outs.
    const uint64_t nowMs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    const TAuthVerdict verdict = auth_->Judge(info_, remoteIP, nowMs);
    if (verdict.Outcome == TAuthOutcome::Allowed)
    {
        return true;
    }
    answered = true;
    if (verdict.Outcome == TAuthOutcome::Wrong)
    {
        Server().LogRefusal("Wrong user name or password from " + remoteIP + " (user \"" + info_.UserName + "\")");
        // The answer waits; meanwhile the connection gives way to any other that needs a thread.
        if (!YieldFor(verdict.DelayMs))
        {
            return false;
        }
    }
    else if (verdict.Outcome == TAuthOutcome::Locked)
    {
        Server().LogRefusal("Too many wrong passwords from " + remoteIP);
    }
    // Reached for every outcome except Allowed: after the delay for Wrong, at once for Locked and
    // any other.
    TBasicAuthGate::FillRefusal(verdict, info_);
    return true;
}

bool THTTPServeThread::SendResponse(TTCPConnection& connection, uint32_t start)
{
    const uint32_t handled = TickCount();
    // Process counts from the tick taken before authentication, so a delayed wrong-password answer
    // is included.
    info_.Timings.Process = static_cast<int>(handled - start);
    // Added before the head is built so it goes out among the handler's header lines.
    info_.ResponseHeaders.push_back("Backend-Time: " + std::to_string(info_.Timings.Process));
    BuildResponseHead(info_, CurrentHTTPDate(), head_);
    TMemoryStream& body = info_.ResponseBody();
    // A single gathered send of head and body; iovec takes a non-const pointer, hence the
    // const_cast.
    const iovec parts[2] = {{head_.data(), head_.size()},
                            {const_cast<uint8_t*>(body.Memory()), static_cast<std::size_t>(body.Size())}};
    const bool sent = connection.Send(parts, 2, sendTimeout_);
    info_.Timings.SendResponse = static_cast<int>(TickCount() - handled);
    return sent;
}

void THTTPServeThread::CallHandler()
{
    // Preset so that a handler that throws before setting a status yields 500.
    info_.StatusCode = 500;
    try
    {
        if (dispatcher_ == nullptr)
        {
            handler_(info_);
            return;
        }
        // The inner catch keeps a handler exception from leaving the dispatched call; ran false
        // means the dispatcher refused the call, answered with 503.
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
    std::string body;
    if (refusalBody_)
    {
        try
        {
            // A throwing callback gives the usual empty answer instead.
            body = refusalBody_(statusCode, info_.URL);
        }
        catch (...)
        {
            body.clear();
        }
    }
    // The graceful close, which waits up to kServerDrainMs, follows only a successful send; after
    // a failed send the connection simply ends.
    if (connection.SendString(BuildErrorResponse(statusCode, CurrentHTTPDate(), body), sendTimeout_))
    {
        connection.CloseGracefully(kServerDrainMs);
    }
}

std::string THTTPServeThread::StatusText() const
{
    std::string text = TTCPServeThread::StatusText();
    // The base text is built before the lock is taken; the status fields are read only under it.
    TMutexLock guard(statusLock_);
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
    // The port is stored as decimal text; 0 lets the system choose.
    SetPort(std::to_string(port));
    SetKeepAliveTimeout(kHTTPKeepAliveTimeoutMs);
    SetFirstRequestTimeout(kHTTPFirstRequestTimeoutMs);
    SetReceiveTimeout(kHTTPReceiveTimeoutMs);
}

THTTPServer::~THTTPServer()
{
    // Shuts the server down before its members are destroyed; each serve thread holds a reference
    // to it.
    Shutdown();
}

std::unique_ptr<TTCPServeThread> THTTPServer::CreateServeThread(uint32_t connectionNumber)
{
    return std::make_unique<THTTPServeThread>(*this, connectionNumber);
}

} // namespace wardlark
