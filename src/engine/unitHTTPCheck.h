#pragma once

#include <cstdint>
#include <string>

namespace wardlark
{

class TMonitorThread;
class THTTPClient;

// Most body bytes an HTTP or agent check keeps in memory. A longer body is cut there (the
// connection is closed), a warning says so in the check log, and the check judges what it got.
inline constexpr int32_t kCheckBodyLimit = 64 * 1024 * 1024;

// The HTTP proxy a check uses: the monitor's own, or the worker's default one.
struct THTTPProxy
{
    std::string Host, Port, User, Password;
};

// The HTTP check (type 1): requests the monitor's URL with GET, POST or HEAD, optionally through
// a proxy and over TLS, follows 301/302 redirects within the monitor's budget, optionally insists
// on the final URL, and passes a 200 response's body to content validation. Loads the type's
// options into the worker's current options and reports through SetOutcome; never raises.
// Worker thread.
void RunHTTPCheck(TMonitorThread& worker);

// Shared by the HTTP and agent checks.

// The worker's default proxy (all empty when the program uses none).
THTTPProxy DefaultProxy(const TMonitorThread& worker);
// Logs "Using HTTP proxy:" (0/2) and its host, port, user and masked password (0/4) when a proxy
// host is set.
void LogProxy(TMonitorThread& worker, const THTTPProxy& proxy);
// Prepares `client` for one request round: Reset (cookies kept), time-out, user agent, proxy.
void SetUpClient(THTTPClient& client, int timeoutMs, const std::string& userAgent, const THTTPProxy& proxy);
// The outcome of a request that got no response: "Aborted by the user.", "Socket error %d: %s"
// or "Unknown download error." (a gzip failure's reason follows as a debug line). The client's
// socket must still be the worker's active socket.
void ReportNoResponse(TMonitorThread& worker, THTTPClient& client);

} // namespace wardlark
