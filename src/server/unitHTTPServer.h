#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/unitBasicAuth.h"
#include "server/unitExtServerBase.h"
#include "server/unitHTTPRequest.h"
#include "support/unitMutex.h"

namespace wardlark
{

class IMainThreadDispatcher;
class TTlsServerContext;

// The request handler: reads the request fields of `info` and fills status code, content type,
// response headers and response body. Runs on a connection thread (or on the main thread with
// the synchronize switch) and must do its own locking; exceptions it raises are swallowed and
// the response keeps the status it had (500 unless the handler set another).
using THTTPHandler = std::function<void(THTTPBackendInfo& info)>;

// The body of an answer the server gives itself (400, 413, 501) to a request for the target
// `url` (empty when the request line was not read): a JSON text, sent as "application/json",
// or "" for the usual empty answer. Runs on a connection thread.
using THTTPRefusalBody = std::function<std::string(int statusCode, const std::string& url)>;

// A connection thread that serves HTTP/1.1 (and 1.0) requests: for each request it reads the
// request, calls the handler, adds "Backend-Time: " (the handler's time in milliseconds) and
// sends the response. Requests with another method than GET and POST end the connection without
// an answer; requests over the caps of server/unitHTTPRequest.h are answered with 400 or 413,
// and requests with a Transfer-Encoding with 501, and end it. A connection ends when the client
// asks for it, after KeepAliveTimeout() without a request (FirstRequestTimeout() before the
// first one), on any failure, when the server closes it while it waits for a request to make
// room for another, or when the server stops; its buffers are released then, so that an idle connection thread holds no
// request memory.
//
// With an authentication gate every request passes it before the handler sees it: the
// handler is called only for the right credentials (see TBasicAuthGate for the answers to the
// others; a wrong password is logged as a refusal, with the user name but never the password,
// and its delayed answer leaves the thread free to be taken for another connection). With a
// TLS context every connection begins with a TLS handshake, which must end within the receive
// time-out once the client's first bytes have arrived (the first-request wait before them).
class THTTPServeThread : public TTCPServeThread
{
public:
    THTTPServeThread(THTTPServer& server, uint32_t connectionNumber);

    // The base items and "Commands Processed: ", "Commands Time: " (ms), "Idle Time: " (ms, only
    // while idle), "Last Command Status: Complete" or "... In Progress", "Last Command Time: "
    // (ms), "RemoteIP: ", "UserName: ", "RelativeURL: ", "Receive Headers Time: ", "Receive
    // PostData Time: ", "Unzip Time: ", "Process Time: ", "Zip Time: ", "Send Response Time: ".
    std::string StatusText() const override;

protected:
    void ServeConnection(TTCPConnection& connection) override;
    void HandOver() override;

private:
    // The request loop of ServeConnection.
    void ServeRequests(TTCPConnection& connection);
    void CallHandler();
    // Passes the request through the authentication gate; false when the connection must end
    // without an answer (the server closed it for another or stops). Otherwise `answered` says
    // whether the gate has filled in the answer itself.
    bool Authenticate(const std::string& remoteIP, bool& answered);
    // Sends the answer in info_ (adding "Backend-Time" from `start`); false on a send error.
    bool SendResponse(TTCPConnection& connection, uint32_t start);
    void Refuse(TTCPConnection& connection, int statusCode);

    THTTPServer& http_;
    THTTPBackendInfo info_;
    THTTPRequestReader reader_;
    std::string head_;

    // The server's settings, copied at hand-over.
    THTTPHandler handler_;
    IMainThreadDispatcher* dispatcher_ = nullptr;
    std::shared_ptr<TBasicAuthGate> auth_;
    std::shared_ptr<const TTlsServerContext> tls_;
    int keepAliveTimeout_ = 0;
    int receiveTimeout_ = 0;
    int sendTimeout_ = 0;
    int64_t maxRequestBody_ = kHTTPMaxRequestBody;
    int firstRequestTimeout_ = 0;
    bool writeMethods_ = false;
    THTTPRefusalBody refusalBody_;

    // Diagnostics.
    struct TStatus
    {
        uint64_t processed = 0;
        uint64_t commandsTimeMs = 0;
        bool inProgress = false;
        uint32_t commandStartTick = 0;
        uint32_t lastCommandMs = 0;
        std::string remoteIP;
        std::string userName;
        std::string url;
        THTTPTimings timings;
    };
    mutable TMutex statusLock_;
    TStatus status_ GUARDED_BY(statusLock_);
};

// The HTTP server: a TTCPServer whose connection threads are THTTPServeThreads.
//
// Thread safety: as TTCPServer; the handler and the synchronize switch are set before Start.
class THTTPServer : public TTCPServer
{
public:
    // A server for `port` (kept as decimal text; 0 lets the system choose) with keep-alive
    // time-out kHTTPKeepAliveTimeoutMs, receive time-out kHTTPReceiveTimeoutMs and the
    // synchronize switch off. Nothing runs until Start.
    explicit THTTPServer(int port);
    ~THTTPServer() override;

    // Without a handler every connection is closed at once.
    void SetHandler(THTTPHandler handler) { handler_ = std::move(handler); }
    // The synchronize switch: with a dispatcher the handler runs on the main thread while the
    // connection thread waits (status 503 when the dispatcher refuses the call); nullptr (the
    // default) runs it on the connection thread. The dispatcher must outlive the server.
    void SetSynchronize(IMainThreadDispatcher* dispatcher) { dispatcher_ = dispatcher; }
    // The longest wait for the first request of a new connection (negative: no limit); later
    // requests wait up to the keep-alive time-out, and neither wait is longer than that.
    // Default kHTTPFirstRequestTimeoutMs.
    void SetFirstRequestTimeout(int milliseconds) { firstRequestTimeout_ = milliseconds; }
    int FirstRequestTimeout() const { return firstRequestTimeout_; }
    // The largest request body accepted; a larger Content-Length is answered with 413.
    // Default kHTTPMaxRequestBody.
    void SetMaxRequestBody(int64_t bytes) { maxRequestBody_ = bytes < 0 ? 0 : bytes; }
    int64_t MaxRequestBody() const { return maxRequestBody_; }
    // Every request must pass `gate` (null, the default: none); see THTTPServeThread.
    void SetAuthentication(std::shared_ptr<TBasicAuthGate> gate) { auth_ = std::move(gate); }
    const std::shared_ptr<TBasicAuthGate>& Authentication() const { return auth_; }
    // Every connection speaks TLS with the loaded `context` (null, the default: plain HTTP).
    void SetTls(std::shared_ptr<const TTlsServerContext> context) { tls_ = std::move(context); }
    bool UsesTls() const { return tls_ != nullptr; }
    // PUT, PATCH and DELETE reach the handler too (THTTPRequestReader::SetWriteMethods); off by
    // default, when such requests end the connection without an answer.
    void SetWriteMethods(bool accept) { writeMethods_ = accept; }
    // The body of the answers the server gives itself (400, 413, 501); see THTTPRefusalBody.
    void SetRefusalBody(THTTPRefusalBody body) { refusalBody_ = std::move(body); }

protected:
    std::unique_ptr<TTCPServeThread> CreateServeThread(uint32_t connectionNumber) override;

private:
    friend class THTTPServeThread;

    THTTPHandler handler_;
    IMainThreadDispatcher* dispatcher_ = nullptr;
    std::shared_ptr<TBasicAuthGate> auth_;
    std::shared_ptr<const TTlsServerContext> tls_;
    int64_t maxRequestBody_ = kHTTPMaxRequestBody;
    int firstRequestTimeout_ = kHTTPFirstRequestTimeoutMs;
    bool writeMethods_ = false;
    THTTPRefusalBody refusalBody_;
};

} // namespace wardlark
