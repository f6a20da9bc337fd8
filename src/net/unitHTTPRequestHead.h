#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "net/unitURL.h"

namespace wardlark
{

// What the header block of one HTTP request is made of: the request as the client's settings
// describe it, with the decisions already taken (the credentials to send, whether the request
// goes to a plain proxy, whether it asks for "100-continue").
struct THTTPRequestHead
{
    std::string Method;
    TUrlParts Url;
    // "0.9" sends the request line alone, without a version.
    std::string Protocol = "1.0";
    // Plain HTTP through a proxy: the target goes in absolute form, with Basic proxy
    // authorization when ProxyUser is not empty.
    bool ThroughProxy = false;
    std::string ProxyUser, ProxyPass;
    // Basic authorization when User is not empty.
    std::string User, Password;
    bool KeepAlive = true;
    std::vector<std::pair<std::string, std::string>> Cookies;
    int64_t RangeStart = 0;
    int64_t RangeEnd = 0;
    std::string UserAgent;
    bool AcceptGzip = false;
    // Bytes of the body; 0 means no body.
    int64_t BodySize = 0;
    std::string MimeType;
    bool GzipBody = false;
    bool ExpectContinue = false;
    // The caller's own lines, sent after the client's.
    std::vector<std::string> ExtraLines;
};

// The header block of `head` in the order it is sent:
//   "METHOD target HTTP/x.y"   method upper-case; the target in absolute form through a plain
//                              proxy, "*" for the target "/*" otherwise; blanks and control
//                              bytes of the URL's parts (here and in Host) escaped as "%XX"
//   "Host: host[:port]"        the port only when it is not 80; an IPv6 host in brackets
//   "Proxy-Authorization: Basic ..."   through a proxy with a proxy user
//   "Authorization: Basic ..."         with a user
//   "Connection: Close"        without KeepAlive
//   "Cookie: a=1; b=2"         with cookies, in their order
//   "Range: bytes=s-e" | "bytes=s-" | "bytes=0-e"   from RangeStart >= 1 and RangeEnd > 0
//   "User-Agent: ..."          when not empty
//   "Accept-Encoding: gzip"
//   "Content-Type: ..."        with a body and a MIME type
//   "Content-Encoding: gzip"   with a gzip body
//   "Content-Length: n"        with a body, and for every POST (a body without its length could
//                              not be told from the next request)
//   "Expect: 100-continue"
// then ExtraLines, then the empty line that ends the block (unless ExtraLines already end with
// one). Pure: the same head gives the same lines.
std::vector<std::string> BuildRequestHead(const THTTPRequestHead& head);

// The bytes of a header block as they are sent: every line followed by CR LF, or for protocol
// "0.9" the request line (the first) alone.
std::string RequestHeadText(const std::vector<std::string>& lines, const std::string& protocol);

} // namespace wardlark
