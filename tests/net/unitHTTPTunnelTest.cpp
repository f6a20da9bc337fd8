/*
 * Tests the two helpers behind an HTTP CONNECT tunnel: the request text built for a host, port and
 * credentials, and the check on the proxy's status line that decides whether the tunnel opened.
 */
#include "net/unitHTTPTunnel.h"

#include <gtest/gtest.h>

#include <string>

using namespace wardlark;

namespace
{

TEST(HTTPTunnelTest, RequestForEveryKindOfTarget)
{
    struct TCase
    {
        const char* host;
        const char* port;
        const char* user;
        const char* expected;
    };
    // An IPv6 host gets brackets exactly once, whether or not it came with them, the port is
    // trimmed of spaces, and Proxy-Authorization appears only when a user name is given.
    const TCase cases[] = {
        {"server", "443", "", "CONNECT server:443 HTTP/1.0\r\nHost: server:443\r\n\r\n"},
        {"::1", " 8443 ", "", "CONNECT [::1]:8443 HTTP/1.0\r\nHost: [::1]:8443\r\n\r\n"},
        {"[::1]", "443", "", "CONNECT [::1]:443 HTTP/1.0\r\nHost: [::1]:443\r\n\r\n"},
        {"server", "443", "joe",
         "CONNECT server:443 HTTP/1.0\r\nHost: server:443\r\nProxy-Authorization: Basic am9lOnNlY3JldA==\r\n\r\n"},
    };
    for (const TCase& c : cases)
    {
        EXPECT_EQ(HTTPTunnelRequest(c.host, c.port, c.user, "secret"), c.expected) << c.host;
    }
}

TEST(HTTPTunnelTest, OnlyA2xxStatusOpensTheTunnel)
{
    EXPECT_TRUE(HTTPTunnelAccepted("HTTP/1.1 200 Connection established"));
    EXPECT_TRUE(HTTPTunnelAccepted("HTTP/1.0 204"));
    // Refused are non-2xx codes, a status line missing its code or its HTTP version, an empty line
    // and another protocol's banner.
    for (const char* refused : {"HTTP/1.1 407 Proxy Authentication Required", "HTTP/1.1 502 Bad Gateway", "HTTP/1.1",
                                "HTTP/1.1 ", "200 OK", "", "SSH-2.0-OpenSSH"})
    {
        EXPECT_FALSE(HTTPTunnelAccepted(refused)) << refused;
    }
}

} // namespace
