#pragma once

#include <cstddef>
#include <string>

namespace wardlark
{

class TTCPBlockSocket;

// How long the proxy's answer may take when the caller sets no time-out.
inline constexpr int kHTTPTunnelReplyMs = 60000;
// The largest header block the proxy's answer may have (its lines, two bytes counted for every
// line end), as for an HTTP answer: a proxy that never stops sending lines is cut here instead
// of holding the connect for its whole time-out.
inline constexpr std::size_t kHTTPTunnelMaxHeaderBlock = 1048576;

// The request that asks an HTTP proxy for a tunnel to `host`:`port`:
// "CONNECT host:port HTTP/1.0", a Host line with the same target, a Basic proxy authorization
// line when `user` is not empty, and the empty line, each ended by CR LF. An IPv6 host goes in
// brackets (unless it already is); blanks around the port are dropped.
std::string HTTPTunnelRequest(const std::string& host, const std::string& port, const std::string& user,
                              const std::string& password);

// True when the proxy's status line opens the tunnel: "HTTP/" with any 2xx status.
bool HTTPTunnelAccepted(const std::string& statusLine);

// Asks the HTTP proxy that `socket` is connected to for a tunnel to `host`:`port` and reads its
// answer (status line and header block), all within `timeoutMs` (0 or less: kHTTPTunnelReplyMs).
// Returns kNetErrOk when the proxy opened the tunnel: the socket then carries the connection to
// the target. Otherwise the socket's error when sending or reading failed (LastError() holds
// it), kNetErrLineTooLong when the header block passed kHTTPTunnelMaxHeaderBlock, or
// kNetErrProxy when the proxy refused, with `refusal` set to its status line; for these two the
// caller sets the socket's error. The socket is left open either way.
int OpenHTTPTunnel(TTCPBlockSocket& socket, const std::string& host, const std::string& port, const std::string& user,
                   const std::string& password, int timeoutMs, std::string& refusal);

} // namespace wardlark
