/*
 * Table-driven checks of the two URL helpers: SplitUrl, which breaks one address into the parts a
 * request needs, and ResolveUrl, which turns a redirect reference into an absolute address against
 * a base. Each row gives the input and every expected output, and a failure prints the input.
 */
#include "net/unitURL.h"

#include <gtest/gtest.h>

using namespace wardlark;

namespace
{

// The rows show the defaults: a missing scheme reads as http, and a missing or empty port comes
// from the scheme whatever its case ("HTTPS" gives 443). Surrounding blanks are trimmed, and an
// empty target becomes "/".
TEST(SplitUrlTest, PartsOfEveryForm)
{
    struct TCase
    {
        const char* url;
        const char* scheme;
        const char* user;
        const char* password;
        const char* host;
        // True for an IPv6 literal, whose host is given without the brackets; the "::1" row shows
        // that a bare literal with several colons is recognised as one too.
        bool bracketed;
        const char* port;
        const char* target;
    };
    const TCase cases[] = {
        {"http://host/a/b?q=1", "http", "", "", "host", false, "80", "/a/b?q=1"},
        {"host", "http", "", "", "host", false, "80", "/"},
        {"  https://host:8443  ", "https", "", "", "host", false, "8443", "/"},
        {"HTTPS://host/", "HTTPS", "", "", "host", false, "443", "/"},
        {"ftp://host/file", "ftp", "", "", "host", false, "21", "/file"},
        {"http://host:/x", "http", "", "", "host", false, "80", "/x"},
        // The fragment stays with the reader; a bare query gets its path.
        {"http://host?q#part", "http", "", "", "host", false, "80", "/?q"},
        // The user part ends at the last "@" and is percent-decoded.
        {"http://us%40er:p%3Ass@w@host/", "http", "us@er", "p:ss@w", "host", false, "80", "/"},
        {"http://user@host/", "http", "user", "", "host", false, "80", "/"},
        {"http://[::1]:8080/x", "http", "", "", "::1", true, "8080", "/x"},
        {"http://[fe80::1%eth0]/", "http", "", "", "fe80::1%eth0", true, "80", "/"},
        {"http://::1/x", "http", "", "", "::1", true, "80", "/x"},
        // Blanks and control bytes cannot travel in the request line.
        {"http://host/a b\x7f?c\td", "http", "", "", "host", false, "80", "/a%20b%7F?c%09d"},
    };
    for (const TCase& c : cases)
    {
        const TUrlParts parts = SplitUrl(c.url);
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.user, c.user) << c.url;
        EXPECT_EQ(parts.password, c.password) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.bracketed, c.bracketed) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.target, c.target) << c.url;
    }
}

// Here ".." never climbs above the root, and backslashes count as slashes. An empty reference
// gives just the scheme and host, and "//" keeps the base's scheme. A lone query replaces only the
// base's query, and a base without a scheme keeps its host as written.
TEST(ResolveUrlTest, MakesRedirectTargetsAbsolute)
{
    struct TCase
    {
        const char* base;
        const char* reference;
        const char* expected;
    };
    const TCase cases[] = {
        {"http://host/a/b/c.htm", "../d.htm", "http://host/a/d.htm"},
        {"http://host/a/b/c.htm", "../../../../x.htm", "http://host/x.htm"},
        {"http://host\\a\\b.htm", "..\\c.htm", "http://host/c.htm"},
        {"http://host/a/b.htm", "/x/y.htm", "http://host/x/y.htm"},
        {"http://host:8080/a/b.htm", "/x", "http://host:8080/x"},
        {"http://host/a/b.htm", "https://other/z", "https://other/z"},
        {"http://host/a/b.htm", "", "http://host"},
        {"https://host/a/b.htm", "//cdn.test/x", "https://cdn.test/x"},
        {"http://host/a/b.htm?x=1", "?y=2", "http://host/a/b.htm?y=2"},
        // A plain relative reference is taken from the base's folder, not glued to the host.
        {"http://host/a/b.htm", "page.htm", "http://host/a/page.htm"},
        {"http://host/a/b.htm?q=/z", "./page.htm", "http://host/a/page.htm"},
        {"http://host", "page.htm", "http://host/page.htm"},
        {"host/a/b.htm", "/c", "host/c"},
    };
    for (const TCase& c : cases)
    {
        EXPECT_EQ(ResolveUrl(c.base, c.reference), c.expected) << c.base << " + " << c.reference;
    }
}

} // namespace
