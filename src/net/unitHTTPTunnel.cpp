/*
 * Opens a tunnel through an HTTP proxy with CONNECT. HTTPTunnelRequest builds the request text.
 * OpenHTTPTunnel sends it, reads the status line and the following header lines under one
 * deadline, and caps the block's size. HTTPTunnelAccepted then judges from the status line alone
 * whether the tunnel is open.
 */
#include "net/unitHTTPTunnel.h"

#include "net/unitBlockSocket.h"
#include "net/unitDeadline.h"
#include "net/unitResolver.h"
#include "support/unitTextRoutines.h"

namespace wardlark
{

std::string HTTPTunnelRequest(const std::string& host, const std::string& port, const std::string& user,
                              const std::string& password)
{
    // A colon in an unbracketed host marks it as IPv6; host "::1" with port " 443 " gives
    // "[::1]:443".
    const std::string target =
        (host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host) + ":" + Trim(port);
    std::string request = "CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n";
    if (!user.empty())
    {
        request += "Proxy-Authorization: Basic " + Base64Encode(user + ":" + password) + "\r\n";
    }
    request += "\r\n";
    return request;
}

bool HTTPTunnelAccepted(const std::string& statusLine)
{
    // "HTTP/1.x 200 Connection established": any 2xx opens the tunnel.
    const std::string::size_type space = statusLine.find(' ');
    // Only the byte after the first blank is tested, so "HTTP/1.1 204 x" opens the tunnel and
    // "HTTP/1.1 407 x" does not; a line shorter than "HTTP/" fails the compare.
    return statusLine.compare(0, 5, "HTTP/") == 0 && space != std::string::npos && statusLine.size() > space + 1 &&
           statusLine[space + 1] == '2';
}

int OpenHTTPTunnel(TTCPBlockSocket& socket, const std::string& host, const std::string& port, const std::string& user,
                   const std::string& password, int timeoutMs, std::string& refusal)
{
    if (!socket.SendString(HTTPTunnelRequest(host, port, user, password)))
    {
        return socket.LastError();
    }
    // One deadline covers the status line and every header line, so a proxy that sends slowly
    // cannot stretch the wait line by line.
    const uint64_t deadline = DeadlineAfter(timeoutMs > 0 ? timeoutMs : kHTTPTunnelReplyMs);
    const std::string status = socket.RecvString(RemainingMs(deadline));
    if (socket.LastError() != kNetErrOk)
    {
        return socket.LastError();
    }
    // The header block is read whole also after a refusal, which is reported only then.
    std::size_t blockSize = status.size() + 2;
    while (true)
    {
        const std::string line = socket.RecvString(RemainingMs(deadline));
        if (socket.LastError() != kNetErrOk)
        {
            return socket.LastError();
        }
        if (line.empty())
        {
            break;
        }
        blockSize += line.size() + 2;
        // The check runs after each line, so reading stops as soon as the total passes the cap;
        // the rest of the proxy's answer stays unread.
        if (blockSize > kHTTPTunnelMaxHeaderBlock)
        {
            return kNetErrLineTooLong;
        }
    }
    // The status is judged only after the empty line, so on success the socket's next bytes come
    // from the target.
    if (!HTTPTunnelAccepted(status))
    {
        refusal = status;
        return kNetErrProxy;
    }
    return kNetErrOk;
}

} // namespace wardlark
