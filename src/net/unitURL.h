#pragma once

#include <string>
#include <string_view>

namespace wardlark
{

// A URL cut into the parts the HTTP client needs.
struct TUrlParts
{
    std::string scheme = "http";
    // From "user:password@" before the host, percent-decoded; empty when absent.
    std::string user;
    std::string password;
    // Without brackets; an IPv6 address keeps its zone.
    std::string host;
    bool bracketed = false; // an IPv6 address, written in brackets
    // The port given, else the scheme's: "443" for https, "21" for ftp, "80" for any other.
    std::string port;
    // Path and query as they go into the request line (blanks and control bytes escaped as
    // "%XX"); "/" when the URL has none, "/?q" for a bare query "?q".
    std::string target = "/";
};

// `text` with blanks, control bytes and DEL written as "%XX" and every other byte as it is:
// the form in which a URL's parts may go into a request line or a header line.
std::string EscapeUrlText(std::string_view text);

// Splits `url`. Blanks and control bytes around it and the fragment ("#...") are dropped; a URL
// without "://" counts as http. The authority ends at the first "/" or "?"; its user part ends
// at the last "@". A host in brackets may be followed by ":port"; a host with exactly one ":"
// is "host:port"; any other host with ":" is a bare IPv6 address (no port). An empty port text
// gives the scheme's port. Never fails: whatever the text is, the parts are filled.
TUrlParts SplitUrl(const std::string& url);

// Makes a redirect target absolute against the URL it came from. Backslashes count as "/".
// A reference with "://" is returned as it is; "//host/x" takes the base's scheme; "/x" is
// taken from the base's host; a reference with "../" climbs from the base's folder by its
// leading ".." segments (never above the host); "?q" replaces the base's query; any other
// reference ("page.htm") is taken from the base's folder; an empty one gives the base's
// scheme and host (the root of the site). A base without "://" gives a result without a
// scheme.
std::string ResolveUrl(const std::string& base, const std::string& reference);

} // namespace wardlark
