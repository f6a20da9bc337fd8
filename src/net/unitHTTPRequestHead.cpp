/*
 * Builds the header block of an HTTP request from a THTTPRequestHead and turns it into the bytes
 * that go on the wire. BuildRequestHead composes the request line and the headers in a fixed
 * order, escaping the URL's parts, and finishes with an empty line unless the caller's lines
 * already end with one. RequestHeadText then appends CR LF to each line, or for protocol "0.9"
 * returns only the first line.
 */
#include "net/unitHTTPRequestHead.h"

#include "support/unitTextRoutines.h"

namespace wardlark
{

std::vector<std::string> BuildRequestHead(const THTTPRequestHead& head)
{
    const TUrlParts& url = head.Url;
    // A URL's parts come from a redirect's Location as well: a blank or a control byte in them
    // would end the request line or the header line early, so they go escaped.
    const std::string host = EscapeUrlText(url.bracketed ? "[" + url.host + "]" : url.host);
    // Only the text "80" is left out; port "8080" gives "host:8080".
    const std::string hostPort = host + (url.port != "80" ? ":" + EscapeUrlText(url.port) : "");
    std::string target = EscapeUrlText(url.target);
    if (head.ThroughProxy)
    {
        target = EscapeUrlText(url.scheme) + "://" + hostPort + target;
    }
    else if (target == "/*")
    {
        // The asterisk form is used only without a proxy, because the proxy branch has already
        // made the target absolute.
        target = "*";
    }
    const bool hasBody = head.BodySize > 0;
    std::vector<std::string> lines;
    // Protocol "0.9" leaves the version off, giving "GET /"; otherwise it reads, for example, "GET
    // / HTTP/1.1".
    lines.push_back(UpperCase(head.Method) + " " + target + (head.Protocol == "0.9" ? "" : " HTTP/" + head.Protocol));
    lines.push_back("Host: " + hostPort);
    if (head.ThroughProxy && !head.ProxyUser.empty())
    {
        lines.push_back("Proxy-Authorization: Basic " + Base64Encode(head.ProxyUser + ":" + head.ProxyPass));
    }
    if (!head.User.empty())
    {
        lines.push_back("Authorization: Basic " + Base64Encode(head.User + ":" + head.Password));
    }
    if (!head.KeepAlive)
    {
        lines.push_back("Connection: Close");
    }
    if (!head.Cookies.empty())
    {
        std::string cookie = "Cookie: ";
        for (std::size_t i = 0; i < head.Cookies.size(); ++i)
        {
            cookie += (i > 0 ? "; " : "") + head.Cookies[i].first + "=" + head.Cookies[i].second;
        }
        lines.push_back(std::move(cookie));
    }
    // Start 100 with end 199 gives "bytes=100-199". Start 100 with end 50 falls through to
    // "bytes=100-". Start 0 with end 499 gives "bytes=0-499", and both 0 give no Range line.
    if (head.RangeStart >= 1 && head.RangeEnd >= head.RangeStart)
    {
        lines.push_back("Range: bytes=" + std::to_string(head.RangeStart) + "-" + std::to_string(head.RangeEnd));
    }
    else if (head.RangeStart >= 1)
    {
        lines.push_back("Range: bytes=" + std::to_string(head.RangeStart) + "-");
    }
    else if (head.RangeEnd > 0)
    {
        lines.push_back("Range: bytes=0-" + std::to_string(head.RangeEnd));
    }
    if (!head.UserAgent.empty())
    {
        lines.push_back("User-Agent: " + head.UserAgent);
    }
    if (head.AcceptGzip)
    {
        lines.push_back("Accept-Encoding: gzip");
    }
    if (hasBody && !head.MimeType.empty())
    {
        lines.push_back("Content-Type: " + head.MimeType);
    }
    if (hasBody && head.GzipBody)
    {
        lines.push_back("Content-Encoding: gzip");
    }
    // A POST without a body still sends "Content-Length: 0".
    if (hasBody || SameText(head.Method, "POST"))
    {
        lines.push_back("Content-Length: " + std::to_string(head.BodySize));
    }
    if (head.ExpectContinue)
    {
        lines.push_back("Expect: 100-continue");
    }
    lines.insert(lines.end(), head.ExtraLines.begin(), head.ExtraLines.end());
    // When the caller's lines already end with an empty line, that line ends the block; otherwise
    // one is added.
    if (!lines.back().empty())
    {
        lines.emplace_back();
    }
    return lines;
}

std::string RequestHeadText(const std::vector<std::string>& lines, const std::string& protocol)
{
    // For 0.9 only the request line goes out, and every header built for it is dropped.
    if (protocol == "0.9")
    {
        return lines.front() + "\r\n";
    }
    std::string text;
    for (const std::string& line : lines)
    {
        text += line;
        text += "\r\n";
    }
    return text;
}

} // namespace wardlark
