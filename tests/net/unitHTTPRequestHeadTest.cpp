#include "net/unitHTTPRequestHead.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace wardlark;

namespace
{

THTTPRequestHead Get(const std::string& url)
{
    THTTPRequestHead head;
    head.Method = "get";
    head.Url = SplitUrl(url);
    return head;
}

TEST(HTTPRequestHeadTest, LinesInTheirFixedOrder)
{
    struct TCase
    {
        const char* name;
        std::function<void(THTTPRequestHead&)> setup;
        std::vector<std::string> lines;
    };
    const TCase cases[] = {
        {"Plain", [](THTTPRequestHead&) {}, {"GET /x HTTP/1.0", "Host: host", ""}},
        {"OwnPortAndIPv6",
         [](THTTPRequestHead& h) { h.Url = SplitUrl("http://[::1]:8080/"); },
         {"GET / HTTP/1.0", "Host: [::1]:8080", ""}},
        {"AsteriskTarget",
         [](THTTPRequestHead& h) { h.Url = SplitUrl("http://host/*"); },
         {"GET * HTTP/1.0", "Host: host", ""}},
        {"Version09", [](THTTPRequestHead& h) { h.Protocol = "0.9"; }, {"GET /x", "Host: host", ""}},
        // Every line the client can write, in the order it writes them, above the caller's.
        {"Everything",
         [](THTTPRequestHead& h)
         {
             h.Method = "post";
             h.Protocol = "1.1";
             h.ThroughProxy = true;
             h.ProxyUser = "joe";
             h.ProxyPass = "secret";
             h.User = "ann";
             h.Password = "pw";
             h.KeepAlive = false;
             h.Cookies = {{"a", "1"}, {"b", "2"}};
             h.RangeStart = 10;
             h.RangeEnd = 20;
             h.UserAgent = "Agent/1";
             h.AcceptGzip = true;
             h.BodySize = 5;
             h.MimeType = "text/plain";
             h.GzipBody = true;
             h.ExpectContinue = true;
             h.ExtraLines = {"X-One: 1", "X-Two: 2"};
         },
         {"POST http://host/x HTTP/1.1", "Host: host", "Proxy-Authorization: Basic am9lOnNlY3JldA==",
          "Authorization: Basic YW5uOnB3", "Connection: Close", "Cookie: a=1; b=2", "Range: bytes=10-20",
          "User-Agent: Agent/1", "Accept-Encoding: gzip", "Content-Type: text/plain", "Content-Encoding: gzip",
          "Content-Length: 5", "Expect: 100-continue", "X-One: 1", "X-Two: 2", ""}},
        // Without a body the body's lines stay out, but a POST still says its length is 0.
        {"PostWithoutBody",
         [](THTTPRequestHead& h)
         {
             h.Method = "Post";
             h.MimeType = "text/plain";
             h.GzipBody = true;
         },
         {"POST /x HTTP/1.0", "Host: host", "Content-Length: 0", ""}},
        // Proxy authorization goes only to a plain proxy.
        {"ProxyUserWithoutProxy",
         [](THTTPRequestHead& h) { h.ProxyUser = "joe"; },
         {"GET /x HTTP/1.0", "Host: host", ""}},
        {"RangeFromStart",
         [](THTTPRequestHead& h) { h.RangeStart = 7; },
         {"GET /x HTTP/1.0", "Host: host", "Range: bytes=7-", ""}},
        {"RangeEndBeforeStart",
         [](THTTPRequestHead& h)
         {
             h.RangeStart = 7;
             h.RangeEnd = 3;
         },
         {"GET /x HTTP/1.0", "Host: host", "Range: bytes=7-", ""}},
        {"RangeToEnd",
         [](THTTPRequestHead& h) { h.RangeEnd = 99; },
         {"GET /x HTTP/1.0", "Host: host", "Range: bytes=0-99", ""}},
        // A redirect's Location with blanks and control bytes in its host, port or path must not
        // split the request line or the Host line (the target was escaped, the host was not).
        {"LocationWithBlanksAndControlsDirect",
         [](THTTPRequestHead& h)
         {
             h.Url = SplitUrl("http://evil host\x01\x7f:8\t0/a b\x02"
                              "c");
         },
         {"GET /a%20b%02c HTTP/1.0", "Host: evil%20host%01%7F:8%090", ""}},
        {"LocationWithBlanksAndControlsThroughProxy",
         [](THTTPRequestHead& h)
         {
             h.Url = SplitUrl("ht tp://evil host\x01:8\t0/a b");
             h.ThroughProxy = true;
         },
         {"GET ht%20tp://evil%20host%01:8%090/a%20b HTTP/1.0", "Host: evil%20host%01:8%090", ""}},
        // The caller's block that already ends with its empty line gets no second one.
        {"ExtraLinesWithTheirEnd",
         [](THTTPRequestHead& h) {
             h.ExtraLines = {"X-A: 1", ""};
         },
         {"GET /x HTTP/1.0", "Host: host", "X-A: 1", ""}},
    };
    for (const TCase& c : cases)
    {
        THTTPRequestHead head = Get("http://host/x");
        c.setup(head);
        EXPECT_EQ(BuildRequestHead(head), c.lines) << c.name;
    }
}

TEST(HTTPRequestHeadTest, TextOfTheBlock)
{
    const std::vector<std::string> lines = {"GET / HTTP/1.0", "Host: h", ""};
    EXPECT_EQ(RequestHeadText(lines, "1.0"), "GET / HTTP/1.0\r\nHost: h\r\n\r\n");
    EXPECT_EQ(RequestHeadText({"GET /", "Host: h", ""}, "0.9"), "GET /\r\n");
}

} // namespace
