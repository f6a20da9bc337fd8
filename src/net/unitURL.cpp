/*
 * Parses URLs for the HTTP client and makes redirect targets absolute, working on string_views
 * over the input and copying out only the parts kept. SplitUrl trims the text and then cuts
 * scheme, user info, host, port and target in that order, percent-decoding only the user and
 * password and escaping the target with EscapeUrlText. ResolveUrl picks one rule by the shape of
 * the reference; its "../" case splits both strings with SplitSegments.
 */
#include "net/unitURL.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "support/unitTextRoutines.h"

namespace wardlark
{

namespace
{

// Each "%" followed by two digits that HexValue accepts becomes that byte; any other "%" stays as
// it is. Example: "a%20b" gives "a b", while "50%" and "%zz" stay unchanged.
std::string PercentDecode(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0)
        {
            result += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        }
        else
        {
            result += text[i];
        }
    }
    return result;
}

// Cuts at every "/" and keeps empty segments: "h/a/" gives "h", "a" and "", and an empty text
// gives one empty segment, so the result is never empty.
std::vector<std::string_view> SplitSegments(std::string_view text)
{
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t slash = text.find('/', start);
        segments.push_back(text.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos)
        {
            return segments;
        }
        start = slash + 1;
    }
}

} // namespace

// Blanks and control bytes cannot travel in a request line; they are sent escaped.
std::string EscapeUrlText(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (const char c : text)
    {
        // Bytes 0x80 and above and "%" itself pass unchanged, so text already escaped is not
        // escaped again. Example: a space becomes "%20", DEL becomes "%7F".
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f)
        {
            result += '%';
            result += kHex[byte >> 4];
            result += kHex[byte & 15];
        }
        else
        {
            result += c;
        }
    }
    return result;
}

TUrlParts SplitUrl(const std::string& url)
{
    TUrlParts parts;
    std::string_view rest = url;
    while (!rest.empty() && static_cast<unsigned char>(rest.front()) <= ' ')
    {
        rest.remove_prefix(1);
    }
    while (!rest.empty() && static_cast<unsigned char>(rest.back()) <= ' ')
    {
        rest.remove_suffix(1);
    }
    // The fragment belongs to the reader, never to the server.
    rest = rest.substr(0, rest.find('#'));
    const std::size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string_view::npos)
    {
        parts.scheme = std::string(rest.substr(0, schemeEnd));
        rest.remove_prefix(schemeEnd + 3);
    }
    const std::size_t authorityEnd = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view target = authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
    {
        const std::string_view userInfo = authority.substr(0, at);
        const std::size_t colon = userInfo.find(':');
        parts.user = PercentDecode(userInfo.substr(0, colon));
        if (colon != std::string_view::npos)
        {
            parts.password = PercentDecode(userInfo.substr(colon + 1));
        }
        authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    bool portGiven = false;
    if (!authority.empty() && authority.front() == '[')
    {
        const std::size_t close = authority.find(']');
        // Without a closing "]" the host is everything after "[" and no port is read.
        parts.host = std::string(authority.substr(1, close == std::string_view::npos ? close : close - 1));
        parts.bracketed = true;
        if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':')
        {
            portText = authority.substr(close + 2);
            portGiven = true;
        }
    }
    else if (std::count(authority.begin(), authority.end(), ':') == 1)
    {
        // With exactly one ":", "host:" gives an empty port text and therefore the scheme's port
        // below.
        const std::size_t colon = authority.find(':');
        parts.host = std::string(authority.substr(0, colon));
        portText = authority.substr(colon + 1);
        portGiven = true;
    }
    else
    {
        // No port, or a bare IPv6 address.
        parts.host = std::string(authority);
        parts.bracketed = authority.find(':') != std::string_view::npos;
    }
    if (portGiven && !portText.empty())
    {
        parts.port = std::string(portText);
    }
    else if (SameText(parts.scheme, "https"))
    {
        parts.port = "443";
    }
    else if (SameText(parts.scheme, "ftp"))
    {
        parts.port = "21";
    }
    else
    {
        parts.port = "80";
    }
    if (!target.empty())
    {
        parts.target = EscapeUrlText(target.front() == '?' ? "/" + std::string(target) : std::string(target));
    }
    return parts;
}

std::string ResolveUrl(const std::string& base, const std::string& reference)
{
    const std::string from = ReplaceAll(base, "\\", "/");
    std::string ref = ReplaceAll(reference, "\\", "/");
    if (ref.find("://") != std::string::npos)
    {
        return ref;
    }
    const std::size_t schemeEnd = from.find("://");
    const std::string prefix = schemeEnd == std::string::npos ? "" : from.substr(0, schemeEnd + 3);
    const std::string rest = schemeEnd == std::string::npos ? from : from.substr(schemeEnd + 3);
    const std::size_t slash = rest.find('/');
    const std::string host = rest.substr(0, slash);

    if (ref.rfind("//", 0) == 0)
    {
        return schemeEnd == std::string::npos ? ref.substr(2) : from.substr(0, schemeEnd + 1) + ref;
    }
    if (ref.find("../") != std::string::npos)
    {
        const std::vector<std::string_view> segments = SplitSegments(rest);
        const std::vector<std::string_view> steps = SplitSegments(ref);
        std::size_t ups = 0;
        while (ups < steps.size() && steps[ups] == "..")
        {
            ++ups;
        }
        // The base's last segment goes, then one more per leading "..", but never the host.
        const std::size_t folders = segments.size() - 1;
        const std::size_t keep = folders > ups ? folders - ups : 1;
        std::string result = prefix;
        for (std::size_t i = 0; i < std::max<std::size_t>(keep, 1); ++i)
        {
            result += std::string(segments[i]) + "/";
        }
        for (std::size_t i = ups; i < steps.size(); ++i)
        {
            result += std::string(steps[i]) + (i + 1 < steps.size() ? "/" : "");
        }
        return result;
    }
    if (ref.empty())
    {
        return prefix + host;
    }
    if (ref.front() == '/')
    {
        return prefix + host + ref;
    }
    if (ref.front() == '?' || ref.front() == '#')
    {
        return from.substr(0, from.find_first_of(ref.front() == '?' ? "?#" : "#")) + ref;
    }
    while (ref.rfind("./", 0) == 0)
    {
        ref.erase(0, 2);
    }
    // Relative to the base's folder.
    std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    path = path.substr(0, path.find_first_of("?#"));
    return prefix + host + path.substr(0, path.rfind('/') + 1) + ref;
}

} // namespace wardlark
