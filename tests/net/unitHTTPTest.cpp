#include "net/unitHTTP.h"

#include <gtest/gtest.h>

#include "net/unitGzip.h"
#include "net/unitHTTPInput.h"
#include "net/unitResolver.h"
#include "net/unitURL.h"
#include "support/unitAbortToken.h"
#include "support/unitTextRoutines.h"
#include "testBlocking.h"
#include "testFixtures.h"
#include "testServers.h"
#include "testWait.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace wardlark;
using test::TNginxServer;
using test::TScriptedConnection;
using test::TScriptedServer;
using test::TTinyproxyServer;

namespace
{

using TClock = std::chrono::steady_clock;

const std::string kOk10 = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
const std::string kOk11 = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

std::string Gzip(const std::string& plain)
{
    TMemoryStream stream;
    stream.LoadFromString(plain);
    std::string error;
    EXPECT_TRUE(GzipEncodeInPlace(stream, error)) << error;
    return stream.AsString();
}

std::string Gunzip(const std::string& compressed)
{
    TMemoryStream stream;
    stream.LoadFromString(compressed);
    std::string error;
    EXPECT_TRUE(GzipDecodeInPlace(stream, kHTTPMaxDecodedSize, error)) << error;
    return stream.AsString();
}

std::string ReadAll(TStream& stream)
{
    std::string result;
    char buffer[4096];
    for (int32_t got = 0; (got = stream.Read(buffer, sizeof(buffer))) > 0;)
    {
        result.append(buffer, static_cast<std::size_t>(got));
    }
    return result;
}

// The value of the first response header named `name`, or "(absent)".
std::string HeaderValue(const THTTPClient& client, const std::string& name)
{
    for (const std::string& line : client.Headers)
    {
        if (line.size() > name.size() && SameText(line.substr(0, name.size() + 1), name + ":"))
        {
            return Trim(line.substr(name.size() + 1));
        }
    }
    return "(absent)";
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    return ReplaceAll(text, from, to);
}

int64_t MillisecondsSince(TClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
}

// ---- Status texts

TEST(HTTPStatusTextTest, KnownCodesUseTheTableOthersTheFallback)
{
    EXPECT_EQ(HTTPStatusText(200), "Request complete");
    EXPECT_EQ(HTTPStatusText(302), "Object temporarily moved");
    EXPECT_EQ(HTTPStatusText(404), "Object not found");
    EXPECT_EQ(HTTPStatusText(449), "Retry after doing the appropriate action");
    EXPECT_EQ(HTTPStatusText(505), "HTTP version not supported");
    EXPECT_EQ(HTTPStatusText(418), "Undefined HTTP error (418)");
    EXPECT_EQ(HTTPStatusText(306), "Undefined HTTP error (306)");
    EXPECT_EQ(HTTPStatusText(-1), "Undefined HTTP error (-1)");
}

// ---- Requests, byte for byte

struct TRequestCase
{
    const char* name;
    void (*setup)(THTTPClient& client, const std::string& port);
    const char* method;
    // "{host}" stands for 127.0.0.1 and the scripted server's port.
    const char* url;
    const char* expected;
};

void NoSetup(THTTPClient& /*client*/, const std::string& /*port*/)
{
}

void ThroughProxy(THTTPClient& client, const std::string& port)
{
    client.ProxyHost = "127.0.0.1";
    client.ProxyPort = port;
}

class HTTPRequestTest : public ::testing::TestWithParam<TRequestCase>
{
};

TEST_P(HTTPRequestTest, SendsExactlyTheseBytes)
{
    const TRequestCase& testCase = GetParam();
    const std::string pattern = testCase.expected;
    TScriptedServer server(
        [&pattern](TScriptedConnection& connection)
        {
            // A request without an empty line (version 0.9) is read by its known length.
            if (pattern.find("\r\n\r\n") != std::string::npos)
            {
                connection.ReadRequest();
            }
            else
            {
                connection.ReadBytes(pattern.size());
            }
            connection.Send(kOk10);
        });
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    THTTPClient client;
    client.Timeout = 10000;
    testCase.setup(client, std::to_string(server.Port()));
    ASSERT_TRUE(client.SendRequest(testCase.method, Replace(testCase.url, "{host}", host))) << client.LastErrorDesc();
    EXPECT_EQ(client.ResultCode(), 200);
    EXPECT_EQ(server.Received(), Replace(pattern, "{host}", host));
    if (client.Protocol != "1.1")
    {
        EXPECT_EQ(client.Sock().Handle(), -1) << "closed after an HTTP/1.0 response";
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, HTTPRequestTest, ::testing::Values(
    TRequestCase{"DefaultGet", NoSetup, "GET", "http://{host}/",
        "GET / HTTP/1.0\r\nHost: {host}\r\nUser-Agent: Mozilla/4.0 (compatible)\r\n\r\n"},
    // Through a proxy the URL's host and port can be anything, which shows the Host line.
    TRequestCase{"DefaultPortThroughProxy", ThroughProxy, "GET", "http://server/",
        "GET http://server/ HTTP/1.0\r\nHost: server\r\nUser-Agent: Mozilla/4.0 (compatible)\r\n\r\n"},
    TRequestCase{"OwnPortAndQuery", ThroughProxy, "GET", "http://server:8080/a/b?c=1#part",
        "GET http://server:8080/a/b?c=1 HTTP/1.0\r\nHost: server:8080\r\nUser-Agent: Mozilla/4.0 (compatible)\r\n\r\n"},
    TRequestCase{"IPv6Host", ThroughProxy, "GET", "http://[::1]:8080/x",
        "GET http://[::1]:8080/x HTTP/1.0\r\nHost: [::1]:8080\r\nUser-Agent: Mozilla/4.0 (compatible)\r\n\r\n"},
    TRequestCase{"HttpsDefaultPort",
        [](THTTPClient& client, const std::string& port)
        {
            ThroughProxy(client, port);
            client.AutoSSL = false;
        },
        "GET", "https://server/",
        "GET https://server:443/ HTTP/1.0\r\nHost: server:443\r\nUser-Agent: Mozilla/4.0 (compatible)\r\n\r\n"},
    TRequestCase{"ProxyAuthorization",
        [](THTTPClient& client, const std::string& port)
        {
            ThroughProxy(client, port);
            client.ProxyUser = "joe";
            client.ProxyPass = "secret";
        },
        "GET", "http://server/x",
        "GET http://server/x HTTP/1.0\r\nHost: server\r\nProxy-Authorization: Basic am9lOnNlY3JldA==\r\n"
        "User-Agent: Mozilla/4.0 (compatible)\r\n\r\n"},
    TRequestCase{"UserFromUrlBeatsSettings",
        [](THTTPClient& client, const std::string&) { client.UserName = "other"; },
        "GET", "http://joe:p%40ss@{host}/",
        "GET / HTTP/1.0\r\nHost: {host}\r\nAuthorization: Basic am9lOnBAc3M=\r\n"
        "User-Agent: Mozilla/4.0 (compatible)\r\n\r\n"},
    TRequestCase{"HashedPasswordFromSettings",
        [](THTTPClient& client, const std::string&)
        {
            client.UserName = "joe";
            client.Password = "secret";
            client.HashPassword = true;
        },
        "GET", "http://{host}/",
        "GET / HTTP/1.0\r\nHost: {host}\r\nAuthorization: Basic am9lOjVFQkUyMjk0RUNEMEUwRjA4RUFCNzY5MEQyQTZFRTY5\r\n"
        "User-Agent: Mozilla/4.0 (compatible)\r\n\r\n"},
    TRequestCase{"PostWithoutBodyHasLengthNoType", NoSetup, "POST", "http://{host}/form",
        "POST /form HTTP/1.0\r\nHost: {host}\r\nUser-Agent: Mozilla/4.0 (compatible)\r\nContent-Length: 0\r\n\r\n"},
    TRequestCase{"EveryLineInOrder",
        [](THTTPClient& client, const std::string&)
        {
            client.Protocol = "1.1";
            client.KeepAlive = false;
            client.Cookies = {{"a", "1"}, {"b", "2"}};
            client.RangeStart = 5;
            client.RangeEnd = 9;
            client.AcceptCompression = httpcGzip;
            client.MimeType = "text/plain";
            client.Headers = {"X-Extra: 1"};
            client.Document().LoadFromString("body");
        },
        "post", "http://joe:pw@{host}/form",
        "POST /form HTTP/1.1\r\nHost: {host}\r\nAuthorization: Basic am9lOnB3\r\nConnection: Close\r\n"
        "Cookie: a=1; b=2\r\nRange: bytes=5-9\r\nUser-Agent: Mozilla/4.0 (compatible)\r\nAccept-Encoding: gzip\r\n"
        "Content-Type: text/plain\r\nContent-Length: 4\r\nX-Extra: 1\r\n\r\nbody"},
    TRequestCase{"RangeFromStart",
        [](THTTPClient& client, const std::string&) { client.RangeStart = 5; },
        "GET", "http://{host}/",
        "GET / HTTP/1.0\r\nHost: {host}\r\nRange: bytes=5-\r\nUser-Agent: Mozilla/4.0 (compatible)\r\n\r\n"},
    TRequestCase{"RangeToEnd",
        [](THTTPClient& client, const std::string&)
        {
            client.RangeEnd = 9;
            client.UserAgent.clear();
        },
        "GET", "http://{host}/",
        "GET / HTTP/1.0\r\nHost: {host}\r\nRange: bytes=0-9\r\n\r\n"},
    TRequestCase{"AsteriskTarget", NoSetup, "OPTIONS", "http://{host}/*",
        "OPTIONS * HTTP/1.0\r\nHost: {host}\r\nUser-Agent: Mozilla/4.0 (compatible)\r\n\r\n"},
    TRequestCase{"BlanksInTheTargetAreEscaped", NoSetup, "GET", "http://{host}/a b\r\nX: y",
        "GET /a%20b%0D%0AX:%20y HTTP/1.0\r\nHost: {host}\r\nUser-Agent: Mozilla/4.0 (compatible)\r\n\r\n"},
    TRequestCase{"Version09SendsTheRequestLineAlone",
        [](THTTPClient& client, const std::string&) { client.Protocol = "0.9"; },
        "GET", "http://{host}/x", "GET /x\r\n"}),
    [](const ::testing::TestParamInfo<TRequestCase>& param) { return std::string(param.param.name); });
// clang-format on

TEST(HTTPRequestBodyTest, GzipBodiesAreCompressedBeforeOrWhileWriting)
{
    TScriptedServer server(
        [](TScriptedConnection& connection)
        {
            connection.ReadRequest();
            connection.Send(kOk10);
        });
    const std::string plain = "a body that is sent gzip-compressed, a body that is sent gzip-compressed";
    for (const bool direct : {false, true})
    {
        SCOPED_TRACE(direct ? "written through PostData" : "compressed by SendRequest");
        THTTPClient client;
        client.Compression = httpcGzip;
        client.DirectCompression = direct;
        client.PostData().WriteBuffer(plain.data(), static_cast<int32_t>(plain.size()));
        ASSERT_TRUE(client.SendRequest("POST", server.Url("/upload"))) << client.LastErrorDesc();
        const std::string request = server.Received(direct ? 1 : 0);
        const std::size_t bodyStart = request.find("\r\n\r\n") + 4;
        EXPECT_NE(request.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos) << request;
        EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(request.size() - bodyStart) + "\r\n"),
                  std::string::npos);
        EXPECT_EQ(Gunzip(request.substr(bodyStart)), plain);
        EXPECT_EQ(client.UploadSize(), static_cast<int64_t>(request.size() - bodyStart));
    }
}

// ---- Expect: 100-continue

struct TContinueCase
{
    const char* name;
    const char* interim; // what the server answers to the header block; "" = nothing at all
    bool bodySent;
    int resultCode;
};

class HTTPContinueTest : public ::testing::TestWithParam<TContinueCase>
{
};

TEST_P(HTTPContinueTest, BodyWaitsForTheInterimAnswer)
{
    const TContinueCase& testCase = GetParam();
    const std::string body = "name=value";
    TScriptedServer server(
        [&](TScriptedConnection& connection)
        {
            connection.ReadHeaders();
            const std::string interim = testCase.interim;
            if (!interim.empty())
            {
                connection.Send(interim);
            }
            if (testCase.bodySent)
            {
                connection.ReadBytes(body.size());
            }
            if (interim.rfind("HTTP/1.1 1", 0) == 0 || interim.empty())
            {
                connection.Send(kOk11);
            }
        });
    THTTPClient client;
    client.Protocol = "1.1";
    client.Status100 = true;
    client.Timeout = 10000;
    client.Document().LoadFromString(body);
    ASSERT_TRUE(client.SendRequest("POST", server.Url("/"))) << client.LastErrorDesc();
    EXPECT_EQ(client.ResultCode(), testCase.resultCode);
    const std::string received = server.Received();
    EXPECT_NE(received.find("\r\nExpect: 100-continue\r\n\r\n"), std::string::npos) << received;
    EXPECT_EQ(received.size() > body.size() && received.substr(received.size() - body.size()) == body,
              testCase.bodySent)
        << received;
    EXPECT_EQ(client.UploadSize(), testCase.bodySent ? static_cast<int64_t>(body.size()) : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HTTPContinueTest,
                         ::testing::Values(TContinueCase{"Continue", "HTTP/1.1 100 Continue\r\n\r\n", true, 200},
                                           TContinueCase{"FinalAnswerKeepsTheBody",
                                                         "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n",
                                                         false, 417},
                                           // A server that ignores the expectation gets the body after a short wait.
                                           TContinueCase{"SilentServer", "", true, 200}),
                         [](const ::testing::TestParamInfo<TContinueCase>& param)
                         { return std::string(param.param.name); });

// ---- Responses read from memory

struct TParseCase
{
    const char* name;
    const char* method;
    std::string response;
    bool ok;
    int resultCode;
    std::string body;
    int64_t realSize;
};

class HTTPParseTest : public ::testing::TestWithParam<TParseCase>
{
};

TEST_P(HTTPParseTest, ReadsStatusHeadersAndBody)
{
    const TParseCase& testCase = GetParam();
    THTTPClient client;
    THTTPMemoryInput input(testCase.response);
    EXPECT_EQ(client.ReadResponse(input, testCase.method), testCase.ok) << client.LastErrorDesc();
    EXPECT_EQ(client.ResultCode(), testCase.resultCode);
    EXPECT_EQ(client.Document().AsString(), testCase.body);
    EXPECT_EQ(client.RealSize(), testCase.realSize);
    EXPECT_EQ(client.Document().Position(), 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, HTTPParseTest, ::testing::Values(
    TParseCase{"NoStatusLineIsBody", "GET", "hello", true, 0, "hello\r\n", -1},
    TParseCase{"NoStatusLineKeepsTheRest", "GET", "hello\r\nworld", true, 0, "hello\r\nworld", -1},
    TParseCase{"ByLength", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", true, 200, "hello", 5},
    TParseCase{"UntilClose", "GET", "HTTP/1.0 200 OK\r\n\r\nall of it\r\n", true, 200, "all of it\r\n", -1},
    TParseCase{"NegativeLengthReadsUntilClose", "GET", "HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nabc", true, 200,
        "abc", -1},
    TParseCase{"Chunked", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", true,
        200, "hello", -1},
    TParseCase{"ChunkExtensionsBareLineEndsAndLength", "GET",
        "HTTP/1.1 200 OK\nContent-Length: 100\nTransfer-Encoding: Chunked\n\n6;name=v\nhello \n3 junk\nabc\n0\n\n",
        true, 200, "hello abc", 100},
    TParseCase{"ChunkSizeNotHexEndsTheBody", "GET",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\nhello\r\n", true, 200, "ab", -1},
    TParseCase{"ChunkSizeOver63BitsEndsTheBody", "GET",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8000000000000000\r\nhello\r\n", true, 200, "", -1},
    TParseCase{"HeadReadsNoBody", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, 200, "", 5},
    TParseCase{"NotModifiedReadsNoBody", "GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\nhello", true,
        304, "", 5},
    TParseCase{"NoContentReadsNoBody", "GET", "HTTP/1.1 204 No Content\r\n\r\nhello", true, 204, "", -1},
    TParseCase{"InterimAnswersArePassedOver", "GET",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + kOk11, true, 200, "ok", 2},
    TParseCase{"BlankLinesBeforeTheStatus", "GET", "\r\n\r\n" + kOk10, true, 200, "ok", 2},
    TParseCase{"RangeGivesTheWholeSize", "GET",
        "HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\nContent-Range: bytes 100-104/1000\r\n\r\nhello", true,
        206, "hello", 1000},
    TParseCase{"NegativeStatusIsNoStatus", "GET", "HTTP/1.1 -3 Cancelled\r\nContent-Length: 0\r\n\r\n", true, 0, "",
        0},
    TParseCase{"BodyCutShortKeepsTheStatus", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", false, 200,
        "", 10},
    TParseCase{"ChunkCutShortKeepsTheStatus", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nab",
        false, 200, "", -1},
    TParseCase{"HeadersCutShortGiveNoStatus", "GET", "HTTP/1.1 200 OK\r\nContent-Le", false, -1, "", -1},
    TParseCase{"NothingGivesNoStatus", "GET", "", false, -1, "", -1}),
    [](const ::testing::TestParamInfo<TParseCase>& param) { return std::string(param.param.name); });
// clang-format on

TEST(HTTPResponseTest, StatusTextTypeRealmAndHeaderLines)
{
    const std::string response = "HTTP/1.1 401 Unauthorized Here \r\n"
                                 "Content-Type: text/plain; charset=utf-8\r\n"
                                 "WWW-Authenticate: Basic realm=\"Secret Area\", charset=\"UTF-8\"\r\n"
                                 "Content-Length: 0\r\n\r\n";
    THTTPClient client;
    THTTPMemoryInput input(response);
    ASSERT_TRUE(client.ReadResponse(input, "GET"));
    EXPECT_EQ(client.ResultString(), "Unauthorized Here");
    EXPECT_EQ(client.MimeType, "text/plain; charset=utf-8");
    EXPECT_EQ(client.Realm(), "Secret Area");
    ASSERT_EQ(client.Headers.size(), 5u);
    EXPECT_EQ(client.Headers.front(), "HTTP/1.1 401 Unauthorized Here ");
    EXPECT_EQ(client.Headers.back(), "");

    const std::string proxy = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "proxy-authenticate: BASIC REALM=\"tinyproxy\"\r\n\r\n";
    THTTPMemoryInput proxyInput(proxy);
    ASSERT_TRUE(client.ReadResponse(proxyInput, "HEAD"));
    EXPECT_EQ(client.Realm(), "tinyproxy");
    EXPECT_EQ(client.MimeType, "text/html") << "no Content-Type: the default again";

    THTTPMemoryInput plainInput(kOk10);
    ASSERT_TRUE(client.ReadResponse(plainInput, "GET"));
    EXPECT_EQ(client.Realm(), "");
}

TEST(HTTPResponseTest, CookiesFromEverySetCookieLine)
{
    THTTPClient client;
    client.Cookies = {{"b", "old"}, {"keep", "1"}};
    const std::string response = "HTTP/1.1 200 OK\r\n"
                                 "Set-Cookie: a=1; path=/\r\n"
                                 "SET-COOKIE:  b = 2 ; expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n"
                                 "Set-Cookie: flag\r\n"
                                 "Set-Cookie: =nameless\r\n"
                                 "Content-Length: 0\r\n\r\n";
    THTTPMemoryInput input(response);
    ASSERT_TRUE(client.ReadResponse(input, "GET"));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"b", "2"}, {"keep", "1"}, {"a", "1"}, {"flag", ""}};
    EXPECT_EQ(client.Cookies, expected);
    client.Reset(true);
    EXPECT_TRUE(client.Cookies.empty());
}

TEST(HTTPResponseTest, TwoSetCookieLinesGoBackInTheNextRequest)
{
    TScriptedServer server(
        [](TScriptedConnection& connection)
        {
            connection.ReadRequest();
            connection.Send(
                "HTTP/1.0 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\nContent-Length: 0\r\n\r\n");
        });
    THTTPClient client;
    ASSERT_TRUE(client.SendRequest("GET", server.Url("/first")));
    client.Reset(false);
    ASSERT_TRUE(client.SendRequest("GET", server.Url("/second")));
    EXPECT_EQ(server.Received(0).find("Cookie:"), std::string::npos);
    EXPECT_NE(server.Received(1).find("\r\nCookie: a=1; b=2\r\n"), std::string::npos) << server.Received(1);
}

// ---- gzip

TEST(HTTPGzipTest, BodiesAreDecodedInPlaceOrThroughTheResponseStream)
{
    const std::string plain(20000, 'z');
    const std::string compressed = Gzip(plain.substr(0, 12000)) + Gzip(plain.substr(12000));
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Encoding: GZIP\r\nContent-Length: " + std::to_string(compressed.size()) +
        "\r\n\r\n" + compressed;
    THTTPClient client;
    THTTPMemoryInput input(response);
    ASSERT_TRUE(client.ReadResponse(input, "GET")) << client.ResultString();
    EXPECT_EQ(client.Document().AsString(), plain) << "two gzip members follow each other";
    EXPECT_EQ(&client.Response(), &client.Document());

    client.DirectDecompression = true;
    THTTPMemoryInput again(response);
    ASSERT_TRUE(client.ReadResponse(again, "GET"));
    EXPECT_EQ(client.Document().AsString(), compressed);
    EXPECT_EQ(ReadAll(client.Response()), plain);
    client.Response().Seek(0, soBeginning);
    EXPECT_EQ(ReadAll(client.Response()).size(), plain.size()) << "rewinds";

    // A HEAD answer announces the coding but has no body to decode.
    THTTPMemoryInput head("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 40\r\n\r\n");
    client.DirectDecompression = false;
    ASSERT_TRUE(client.ReadResponse(head, "HEAD"));
    EXPECT_EQ(client.Document().Size(), 0);
}

struct TBadGzipCase
{
    const char* name;
    std::string body;
    int32_t sizeLimit;
    const char* reasonStart;
};

class HTTPBadGzipTest : public ::testing::TestWithParam<TBadGzipCase>
{
};

TEST_P(HTTPBadGzipTest, FailsWithResultCode100AndTheReason)
{
    const TBadGzipCase& testCase = GetParam();
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(testCase.body.size()) +
        "\r\n\r\n" + testCase.body;
    THTTPClient client(0, testCase.sizeLimit);
    THTTPMemoryInput input(response);
    EXPECT_FALSE(client.ReadResponse(input, "GET"));
    EXPECT_EQ(client.ResultCode(), 100);
    EXPECT_EQ(client.ResultString().rfind(testCase.reasonStart, 0), 0u) << client.ResultString();
    EXPECT_EQ(client.LastError(), 0);
    EXPECT_LE(client.Document().Size(), testCase.sizeLimit > 0 ? testCase.sizeLimit : kHTTPMaxDecodedSize);
}

INSTANTIATE_TEST_SUITE_P(Cases, HTTPBadGzipTest,
                         ::testing::Values(TBadGzipCase{"NotGzip", "plain text, not gzip", 0, "Invalid gzip data: "},
                                           TBadGzipCase{"Truncated", Gzip(std::string(5000, 'x')).substr(0, 20), 0,
                                                        "Incomplete gzip data"},
                                           // 4 MB of zeros in a few kilobytes against a limit of 1 MB.
                                           TBadGzipCase{"BombOverTheLimit", Gzip(std::string(4 << 20, '\0')), 1 << 20,
                                                        "Decoded content is larger than 1048576 bytes"}),
                         [](const ::testing::TestParamInfo<TBadGzipCase>& param)
                         { return std::string(param.param.name); });

// ---- Size limit and streaming

TEST(HTTPSizeLimitTest, BodiesAreCutAtTheDocumentLimit)
{
    struct TCase
    {
        const char* name;
        std::string response;
    };
    const TCase cases[] = {
        {"ByLength", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x')},
        {"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\nxxxxxxxx\r\n8\r\nxxxxxxxx\r\n0\r\n\r\n"},
        {"UntilClose", "HTTP/1.0 200 OK\r\n\r\n" + std::string(100, 'x')},
        {"NoStatusLine", std::string(100, 'x')},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        THTTPClient client(0, 10);
        THTTPMemoryInput input(c.response);
        ASSERT_TRUE(client.ReadResponse(input, "GET"));
        EXPECT_EQ(client.Document().AsString(), std::string(10, 'x'));
        EXPECT_TRUE(client.MaxSizeExceeded());
    }
}

TEST(HTTPSizeLimitTest, CutClosesTheConnection)
{
    TScriptedServer server(
        [](TScriptedConnection& connection)
        {
            connection.ReadRequest();
            connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x'));
            connection.WaitForClose();
        });
    THTTPClient client(0, 10, 4096);
    client.Protocol = "1.1";
    ASSERT_TRUE(client.SendRequest("GET", server.Url("/")));
    EXPECT_EQ(client.Document().Size(), 10);
    EXPECT_TRUE(client.MaxSizeExceeded());
    EXPECT_EQ(client.DownloadSize(), 100);
    EXPECT_EQ(client.Sock().Handle(), -1);
}

TEST(HTTPSaveDataTest, BlocksOf32KiBWithTheirRangeOffsets)
{
    const std::string body = TNginxServer::LargeFileContent().substr(0, 70000);
    const std::string response = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-70999/90000\r\n"
                                 "Content-Length: 70000\r\n\r\n" +
                                 body;
    THTTPClient client;
    std::vector<int64_t> offsets;
    std::string collected;
    client.OnSaveData = [&](THTTPClient& sender, int code, int64_t rangeStart, const char* data, int32_t size)
    {
        EXPECT_EQ(&sender, &client);
        EXPECT_EQ(code, 206);
        offsets.push_back(rangeStart);
        collected.append(data, static_cast<std::size_t>(size));
        throw std::runtime_error("the event's own failure is ignored");
    };
    THTTPMemoryInput input(response);
    ASSERT_TRUE(client.ReadResponse(input, "GET"));
    EXPECT_EQ(offsets, (std::vector<int64_t>{1000, 33768, 66536}));
    EXPECT_EQ(collected, body);
    EXPECT_EQ(client.Document().Size(), 0);
    EXPECT_EQ(client.RealSize(), 90000);

    // A range start at the top of the number range does not overflow the offsets.
    offsets.clear();
    const std::string top = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 9223372036854775807-1/2\r\n"
                            "Content-Length: 40000\r\n\r\n" +
                            body.substr(0, 40000);
    THTTPMemoryInput topInput(top);
    ASSERT_TRUE(client.ReadResponse(topInput, "GET"));
    EXPECT_EQ(offsets, (std::vector<int64_t>{INT64_MAX, INT64_MAX}));
}

// ---- Connections kept between requests

TEST(HTTPKeepAliveTest, OneConnectionServesSeveralRequests)
{
    TScriptedServer server(
        [](TScriptedConnection& connection)
        {
            while (!connection.ReadRequest().empty())
            {
                // A chunked answer whose trailer stays unread, and some stale bytes after it.
                connection.Send(
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Trailer: 1\r\n\r\n");
            }
        });
    THTTPClient client;
    client.Protocol = "1.1";
    for (int i = 0; i < 3; ++i)
    {
        client.Reset(false);
        ASSERT_TRUE(client.SendRequest("GET", server.Url("/" + std::to_string(i)))) << client.LastErrorDesc();
        EXPECT_EQ(client.Document().AsString(), "ok");
    }
    EXPECT_EQ(server.Connections(), 1);
}

TEST(HTTPKeepAliveTest, PeerClosedBetweenRequestsMeansAFreshConnection)
{
    std::atomic<int> closed{0};
    TScriptedServer server(
        [&closed](TScriptedConnection& connection)
        {
            connection.ReadRequest();
            connection.Send(kOk11);
            connection.Close();
            closed.fetch_add(1);
        });
    THTTPClient client;
    client.Protocol = "1.1";
    ASSERT_TRUE(client.SendRequest("GET", server.Url("/one")));
    ASSERT_TRUE(test::WaitUntil([&closed] { return closed.load() != 0; })) << "the server never closed";
    client.Reset(false);
    ASSERT_TRUE(client.SendRequest("GET", server.Url("/two"))) << client.LastErrorDesc();
    EXPECT_EQ(client.Document().AsString(), "ok");
    EXPECT_EQ(server.Connections(), 2);
}

// ---- Hostile servers

struct THostileCase
{
    const char* name;
    std::function<void(TScriptedConnection&)> script;
    int32_t sizeLimit;
    int timeoutMs;
    bool ok;
    int resultCode;
    int error;            // the client's LastError()
    int64_t documentSize; // -1: whatever arrived in time
};

// Sends `piece` until the client goes away or the server stops.
void Flood(TScriptedConnection& connection, const std::string& start, const std::string& piece)
{
    connection.ReadHeaders();
    if (connection.Send(start))
    {
        while (connection.Send(piece))
        {
        }
    }
}

class HTTPHostileTest : public ::testing::TestWithParam<THostileCase>
{
};

TEST_P(HTTPHostileTest, EndsInTimeAndLeavesNothingBehind)
{
    const THostileCase& testCase = GetParam();
    const std::size_t descriptors = test::DescriptorCount();
    {
        TScriptedServer server(testCase.script);
        THTTPClient client(0, testCase.sizeLimit, 4096);
        client.Protocol = "1.1";
        client.Timeout = testCase.timeoutMs;
        const auto start = TClock::now();
        EXPECT_EQ(client.SendRequest("GET", server.Url("/")), testCase.ok) << client.LastErrorDesc();
        // Hang detection: the request's own time bound, with room for a loaded machine; each
        // server would go on far longer (a drip of 1000 bytes lasts 1000 s, a flood for ever).
        EXPECT_LT(MillisecondsSince(start), testCase.timeoutMs + test::kWaitMs);
        EXPECT_EQ(client.ResultCode(), testCase.resultCode);
        EXPECT_EQ(client.LastError(), testCase.error) << client.LastErrorDesc();
        if (testCase.documentSize >= 0)
        {
            EXPECT_EQ(client.Document().Size(), testCase.documentSize);
        }
        if (!testCase.ok || client.MaxSizeExceeded())
        {
            EXPECT_EQ(client.Sock().Handle(), -1);
        }
    }
    EXPECT_EQ(test::WaitForDescriptorCount(descriptors), descriptors);
}

const std::string kChunkedStart = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, HTTPHostileTest, ::testing::Values(
    THostileCase{"EndlessHeaderLine",
        [](TScriptedConnection& c) { Flood(c, "HTTP/1.1 200 OK\r\nX-Long: ", std::string(16384, 'a')); },
        0, 5000, false, -1, kNetErrLineTooLong, 0},
    THostileCase{"EndlessHeaderBlock",
        [](TScriptedConnection& c) { Flood(c, "HTTP/1.1 200 OK\r\n", "X-Header: " + std::string(1000, 'b') + "\r\n"); },
        0, 5000, false, -1, kNetErrLineTooLong, 0},
    THostileCase{"EndlessBlankLines",
        [](TScriptedConnection& c) { Flood(c, "", std::string(8192, '\n')); },
        0, 5000, false, -1, kNetErrLineTooLong, 0},
    THostileCase{"EndlessBlankLinesBetweenChunks",
        [](TScriptedConnection& c) { Flood(c, kChunkedStart + "2\r\nok\r\n", "\r\n\r\n\r\n\r\n"); },
        0, 5000, false, 200, kNetErrLineTooLong, 2},
    THostileCase{"DripsOneByteASecondInTheHeaders",
        [](TScriptedConnection& c)
        {
            c.ReadHeaders();
            c.Send("HTTP/1.1 200 OK\r\n");
            c.SendSlowly("X-Slow: " + std::string(1000, 's'), 1000);
        },
        0, 2500, false, -1, kNetErrTimeout, 0},
    THostileCase{"DripsOneByteASecondInTheBody",
        [](TScriptedConnection& c)
        {
            c.ReadHeaders();
            c.Send("HTTP/1.0 200 OK\r\n\r\n");
            c.SendSlowly(std::string(1000, 'd'), 1000);
        },
        0, 2500, false, 200, kNetErrTimeout, -1},
    THostileCase{"AcceptsAndNeverAnswers",
        [](TScriptedConnection& c) { c.WaitForClose(); },
        0, 1000, false, -1, kNetErrTimeout, 0},
    THostileCase{"ChunkSizeOverflows",
        [](TScriptedConnection& c) { Flood(c, kChunkedStart + "1FFFFFFFFFFFFFFFF\r\n", std::string(4096, 'o')); },
        0, 5000, true, 200, 0, 0},
    THostileCase{"ChunkSizeNotHex",
        [](TScriptedConnection& c) { Flood(c, kChunkedStart + "4\r\nokok\r\n-1\r\n", std::string(4096, 'h')); },
        0, 5000, true, 200, 0, 4},
    THostileCase{"HugeChunkCutAtTheLimit",
        [](TScriptedConnection& c) { Flood(c, kChunkedStart + "7FFFFFFFFFFFFFFF\r\n", std::string(16384, 'c')); },
        100000, 5000, true, 200, 0, 100000},
    THostileCase{"LengthBeyondTheLimit",
        [](TScriptedConnection& c)
        { Flood(c, "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\n\r\n", std::string(16384, 'l')); },
        100000, 5000, true, 200, 0, 100000},
    THostileCase{"EndlessBodyCutAtTheLimit",
        [](TScriptedConnection& c) { Flood(c, "HTTP/1.0 200 OK\r\n\r\n", std::string(16384, 'e')); },
        100000, 5000, true, 200, 0, 100000},
    THostileCase{"GzipBombOverTheLimit",
        [](TScriptedConnection& c)
        {
            const std::string bomb = Gzip(std::string(8 << 20, '\0'));
            c.ReadHeaders();
            c.Send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
                   "\r\n\r\n" + bomb);
            c.WaitForClose();
        },
        1 << 20, 5000, false, 100, 0, 1 << 20},
    // The body was decoded only once all of it had arrived, so a bomb whose last bytes never
    // come held the client (and the compressed body, and a copy of it) until the time-out. It is
    // decoded block by block (32 KiB) while it arrives and ends at the cap.
    THostileCase{"GzipBombThatNeverEnds",
        [](TScriptedConnection& c)
        {
            // About 64 KiB of compressed data, more than a block, made of members that are quick
            // to make (compressing 64 MiB at once could take longer than the client waits).
            const std::string member = Gzip(std::string(1 << 20, '\0'));
            std::string bomb;
            for (int i = 0; i < 64; ++i)
                bomb += member;
            c.ReadHeaders();
            c.Send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
                   "\r\n\r\n" + bomb.substr(0, bomb.size() - 8));
            c.WaitForClose();
        },
        1 << 20, 5000, false, 100, 0, 1 << 20}),
    [](const ::testing::TestParamInfo<THostileCase>& param) { return std::string(param.param.name); });
// clang-format on

// ---- Abort from another thread

struct TAbortCase
{
    const char* name;
    // Calls NotifyTest() once the client must be waiting at the stage; null: connect to a port
    // that never answers.
    std::function<void(TScriptedConnection&)> script;
    const char* scheme;
};

class HTTPAbortTest : public ::testing::TestWithParam<TAbortCase>
{
};

TEST_P(HTTPAbortTest, BreaksTheRequestAtThisStage)
{
    const TAbortCase& testCase = GetParam();
    const std::size_t descriptors = test::DescriptorCount();
    {
        test::TUnansweredPort unanswered;
        std::unique_ptr<TScriptedServer> server;
        int port = unanswered.Port();
        if (testCase.script)
        {
            server = std::make_unique<TScriptedServer>(testCase.script);
            port = server->Port();
        }
        ASSERT_NE(port, 0);
        TAbortToken abort;
        THTTPClient client;
        client.SetAbortToken(&abort);
        client.Timeout = 30000;
        std::function<bool()> atStage;
        if (server)
        {
            atStage = [&server] { return server->Notifications() > 0; };
        }
        test::TAbortWhenBlocked aborter(abort, atStage);
        const std::string url = std::string(testCase.scheme) + "://127.0.0.1:" + std::to_string(port) + "/";
        EXPECT_FALSE(client.SendRequest("GET", url));
        EXPECT_TRUE(aborter.Join()) << "the request never blocked at this stage";
        EXPECT_EQ(client.ResultCode(), -3);
        EXPECT_EQ(client.ResultString(), "Cancelled");
        EXPECT_EQ(client.LastError(), kNetErrAborted);
        EXPECT_EQ(client.Sock().Handle(), -1);
        // The abort stays while the token is raised: an abort that came between two requests
        // is not lost.
        EXPECT_FALSE(client.SendRequest("GET", url));
        EXPECT_EQ(client.ResultCode(), -3);
        EXPECT_EQ(client.Sock().Handle(), -1);
    }
    EXPECT_EQ(test::WaitForDescriptorCount(descriptors), descriptors);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, HTTPAbortTest, ::testing::Values(
    TAbortCase{"Connect", nullptr, "http"},
    TAbortCase{"TlsHandshake",
        [](TScriptedConnection& c)
        {
            // The client's hello has arrived: it waits for the server's.
            c.ReadBytes(1);
            c.NotifyTest();
            c.WaitForClose();
        },
        "https"},
    TAbortCase{"Headers",
        [](TScriptedConnection& c)
        {
            c.ReadRequest();
            c.Send("HTTP/1.1 200 OK\r\n");
            c.NotifyTest();
            c.WaitForClose();
        },
        "http"},
    TAbortCase{"Body",
        [](TScriptedConnection& c)
        {
            c.ReadRequest();
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'b'));
            c.NotifyTest();
            c.WaitForClose();
        },
        "http"},
    TAbortCase{"BodyUntilClose",
        [](TScriptedConnection& c)
        {
            c.ReadRequest();
            c.Send("HTTP/1.0 200 OK\r\n\r\n" + std::string(100, 'b'));
            c.NotifyTest();
            c.WaitForClose();
        },
        "http"}),
    [](const ::testing::TestParamInfo<TAbortCase>& param) { return std::string(param.param.name); });
// clang-format on

// ---- Real servers

// One nginx for every test of the suite.
class HTTPNginxTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (TNginxServer::Installed())
        {
            nginx_ = std::make_unique<TNginxServer>();
            started_ = nginx_->Start();
        }
    }

    static void TearDownTestSuite() { nginx_.reset(); }

    void SetUp() override
    {
        if (!nginx_)
        {
            WARDLARK_SKIP_WITHOUT(TNginxServer::MissingText());
        }
        ASSERT_TRUE(started_) << nginx_->ErrorLog();
    }

    static TNginxServer& Nginx() { return *nginx_; }
    static std::string File(const std::string& name) { return test::ReadWholeFile(Nginx().DocumentFolder() + name); }

    static inline std::unique_ptr<TNginxServer> nginx_;
    static inline bool started_ = false;
};

enum class TBody
{
    Index,
    Large,
    Text,
    ChangedText,
    Empty,
    Teapot,
    Any,
};

struct TNginxCase
{
    const char* name;
    const char* method;
    const char* path;
    const char* protocol;
    bool acceptGzip;
    int resultCode;
    TBody body;
    // Expected Location header: "{base}" stands for the plain server's address; nullptr: not
    // looked at.
    const char* location;
};

class HTTPNginxCaseTest : public HTTPNginxTest, public ::testing::WithParamInterface<std::tuple<TNginxCase, bool>>
{
};

TEST_P(HTTPNginxCaseTest, AnswersAsServed)
{
    const auto& [testCase, tls] = GetParam();
    THTTPClient client;
    client.Timeout = 20000;
    client.Protocol = testCase.protocol;
    client.AcceptCompression = testCase.acceptGzip ? httpcGzip : httpcNone;
    const std::string url = tls ? Nginx().TlsUrl(testCase.path) : Nginx().Url(testCase.path);
    ASSERT_TRUE(client.SendRequest(testCase.method, url)) << client.LastErrorDesc();
    EXPECT_EQ(client.ResultCode(), testCase.resultCode);
    std::string expected;
    switch (testCase.body)
    {
    case TBody::Index:
        expected = File("index.html");
        EXPECT_EQ(client.MimeType, "text/html");
        break;
    case TBody::Large:
        expected = TNginxServer::LargeFileContent();
        EXPECT_EQ(client.DownloadSize(), static_cast<int64_t>(expected.size()));
        break;
    case TBody::Text:
        expected = File("text.txt");
        EXPECT_EQ(HeaderValue(client, "Content-Encoding"), "gzip");
        break;
    case TBody::ChangedText:
        expected = ReplaceAll(File("text.txt"), "line", "LINE");
        EXPECT_EQ(HeaderValue(client, "Transfer-Encoding"), "chunked");
        break;
    case TBody::Teapot:
        expected = "I'm a teapot";
        break;
    case TBody::Empty:
        EXPECT_EQ(client.RealSize(), static_cast<int64_t>(File("index.html").size()));
        break;
    case TBody::Any:
        expected = client.Document().AsString();
        break;
    }
    // Compared by size first: a mismatch of 3 MiB is not worth printing.
    ASSERT_EQ(client.Document().Size(), static_cast<int64_t>(expected.size()));
    EXPECT_TRUE(client.Document().AsString() == expected);
    if (testCase.location != nullptr)
    {
        EXPECT_EQ(HeaderValue(client, "Location"), ReplaceAll(testCase.location, "{base}", Nginx().Url("")));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, HTTPNginxCaseTest, ::testing::Combine(::testing::Values(
    TNginxCase{"StaticPage", "GET", "/index.html", "1.0", false, 200, TBody::Index, nullptr},
    TNginxCase{"LargeFile", "GET", "/large.bin", "1.1", false, 200, TBody::Large, nullptr},
    TNginxCase{"GzipChunked", "GET", "/text.txt", "1.1", true, 200, TBody::Text, nullptr},
    TNginxCase{"GzipUntilClose", "GET", "/text.txt", "1.0", true, 200, TBody::Text, nullptr},
    TNginxCase{"Chunked", "GET", "/chunked", "1.1", false, 200, TBody::ChangedText, nullptr},
    TNginxCase{"Head", "HEAD", "/index.html", "1.1", false, 200, TBody::Empty, nullptr},
    // A HEAD answer that announces gzip has nothing to decode.
    TNginxCase{"HeadGzip", "HEAD", "/text.txt", "1.1", true, 200, TBody::Any, nullptr},
    TNginxCase{"NotFound", "GET", "/missing.html", "1.0", false, 404, TBody::Any, nullptr},
    TNginxCase{"Teapot", "GET", "/teapot", "1.0", false, 418, TBody::Teapot, nullptr},
    // Redirects are answers like any other: the caller decides whether to follow them.
    TNginxCase{"RelativeRedirect", "GET", "/redirect/relative", "1.1", false, 302, TBody::Any, "/index.html"},
    TNginxCase{"AbsoluteRedirect", "GET", "/redirect/absolute", "1.0", false, 301, TBody::Any, "{base}/index.html"},
    // nginx's "return 302;" sends an empty Location, which ResolveUrl turns into the site's root.
    TNginxCase{"RedirectWithEmptyLocation", "GET", "/redirect/none", "1.0", false, 302, TBody::Any, ""}),
    ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<TNginxCase, bool>>& param)
    { return std::string(std::get<0>(param.param).name) + (std::get<1>(param.param) ? "Tls" : "Plain"); });
// clang-format on

TEST_F(HTTPNginxTest, RedirectChainIsFollowedByTheCallerWithResolveUrl)
{
    THTTPClient client;
    std::string url = Nginx().Url("/redirect/chain1");
    int redirects = 0;
    for (; redirects < 5; ++redirects)
    {
        client.Reset(false);
        ASSERT_TRUE(client.SendRequest("GET", url)) << client.LastErrorDesc();
        if (client.ResultCode() != 302)
        {
            break;
        }
        url = ResolveUrl(url, HeaderValue(client, "Location"));
    }
    EXPECT_EQ(redirects, 3);
    EXPECT_EQ(client.ResultCode(), 200);
    EXPECT_EQ(url, Nginx().Url("/index.html"));
}

TEST_F(HTTPNginxTest, PostWithAndWithoutExpectContinue)
{
    for (const bool expect : {false, true})
    {
        SCOPED_TRACE(expect ? "Expect: 100-continue" : "body at once");
        THTTPClient client;
        client.Protocol = "1.1";
        client.Status100 = expect;
        client.MimeType = "application/x-www-form-urlencoded";
        client.Document().LoadFromString("a=1&b=2");
        ASSERT_TRUE(client.SendRequest("POST", Nginx().Url("/post"))) << client.LastErrorDesc();
        EXPECT_EQ(client.ResultCode(), 200);
        EXPECT_EQ(client.Document().AsString(), "posted\n");
        EXPECT_EQ(HeaderValue(client, "X-Body"), "a=1&b=2");
        EXPECT_EQ(client.UploadSize(), 7);
    }
}

TEST_F(HTTPNginxTest, CookiesAreKeptAndSentBack)
{
    THTTPClient client;
    ASSERT_TRUE(client.SendRequest("GET", Nginx().Url("/set-cookie")));
    const std::vector<std::pair<std::string, std::string>> expected = {{"a", "1"}, {"b", "2"}};
    EXPECT_EQ(client.Cookies, expected);
    client.Reset(false);
    ASSERT_TRUE(client.SendRequest("GET", Nginx().Url("/echo/cookie")));
    EXPECT_EQ(client.Document().AsString(), "a=1; b=2");
}

// Cookies set by one host went along to every other host the client was sent to next (a
// redirect that leaves the site). They stay with their host, whose name is compared without
// regard to case.
TEST_F(HTTPNginxTest, CookiesStayWithTheHostThatSetThem)
{
    const std::string port = std::to_string(Nginx().Port());
    THTTPClient client;
    ASSERT_TRUE(client.SendRequest("GET", "http://localhost:" + port + "/set-cookie"));
    ASSERT_EQ(client.Cookies.size(), 2u);
    client.Reset(false);
    ASSERT_TRUE(client.SendRequest("GET", "http://LOCALHOST:" + port + "/echo/cookie"));
    EXPECT_EQ(client.Document().AsString(), "a=1; b=2") << "the same host";
    client.Reset(false);
    ASSERT_TRUE(client.SendRequest("GET", Nginx().Url("/echo/cookie")));
    EXPECT_EQ(client.Document().AsString(), "") << "another host";
    EXPECT_TRUE(client.Cookies.empty());
    client.Reset(false);
    ASSERT_TRUE(client.SendRequest("GET", "http://localhost:" + port + "/echo/cookie"));
    EXPECT_EQ(client.Document().AsString(), "") << "dropped for good";
}

TEST_F(HTTPNginxTest, KeepAliveReusesTheConnectionOverPlainAndTls)
{
    for (const bool tls : {false, true})
    {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        THTTPClient client;
        client.Protocol = "1.1";
        const std::string url = tls ? Nginx().TlsUrl("/index.html") : Nginx().Url("/index.html");
        ASSERT_TRUE(client.SendRequest("GET", url)) << client.LastErrorDesc();
        const int localPort = client.Sock().GetLocalSinPort();
        client.Reset(false);
        ASSERT_TRUE(client.SendRequest("GET", url)) << client.LastErrorDesc();
        EXPECT_EQ(client.Sock().GetLocalSinPort(), localPort);
        EXPECT_EQ(client.Document().AsString(), File("index.html"));
        // Another target needs another connection.
        client.Reset(false);
        ASSERT_TRUE(client.SendRequest("GET", tls ? Nginx().Url("/teapot") : Nginx().TlsUrl("/teapot")));
        EXPECT_NE(client.Sock().GetLocalSinPort(), localPort);
        EXPECT_EQ(client.ResultCode(), 418);
    }
}

// A connection kept from a request that verified nothing must not carry a request that asks for
// verification: the server's certificate was never checked on it.
TEST_F(HTTPNginxTest, KeptConnectionServesOnlyTheSameVerification)
{
    THTTPClient client;
    client.Protocol = "1.1";
    const std::string url = Nginx().TlsUrl("/index.html");
    ASSERT_TRUE(client.SendRequest("GET", url)) << client.LastErrorDesc();
    ASSERT_GE(client.Sock().Handle(), 0) << "the connection is kept";
    client.Reset(false);
    client.VerifyCertificate = true;
    EXPECT_FALSE(client.SendRequest("GET", url));
    EXPECT_EQ(client.LastError(), kNetErrTls);
    EXPECT_EQ(client.LastErrorDesc(), "TLS error: certificate verify failed (self-signed certificate)");
    client.Reset(false);
    client.VerifyCertificate = false;
    EXPECT_TRUE(client.SendRequest("GET", url)) << client.LastErrorDesc();
}

// tinyproxy in front of the suite's nginx.
struct TProxyCase
{
    const char* name;
    bool tunnel;        // an https URL through CONNECT, else a plain proxy request
    bool proxyAsksAuth; // tinyproxy wants Basic authorization
    const char* user;   // what the client offers
    bool ok;
    int resultCode;
};

class HTTPProxyTest : public HTTPNginxTest, public ::testing::WithParamInterface<TProxyCase>
{
};

TEST_P(HTTPProxyTest, RequestsGoThroughTinyproxy)
{
    if (!TTinyproxyServer::Installed())
    {
        WARDLARK_SKIP_WITHOUT(TTinyproxyServer::MissingText());
    }
    const TProxyCase& testCase = GetParam();
    TTinyproxyServer proxy;
    proxy.AllowConnectPort(Nginx().TlsPort());
    if (testCase.proxyAsksAuth)
    {
        proxy.SetBasicAuth("joe", "secret");
    }
    ASSERT_TRUE(proxy.Start()) << proxy.Log();
    THTTPClient client;
    client.Timeout = 20000;
    client.ProxyHost = "127.0.0.1";
    client.ProxyPort = std::to_string(proxy.Port());
    client.ProxyUser = testCase.user;
    client.ProxyPass = "secret";
    const std::string url = testCase.tunnel ? Nginx().TlsUrl("/large.bin") : Nginx().Url("/index.html");
    EXPECT_EQ(client.SendRequest("GET", url), testCase.ok) << client.LastErrorDesc();
    EXPECT_EQ(client.ResultCode(), testCase.resultCode);
    if (testCase.resultCode == 200)
    {
        const std::string expected = testCase.tunnel ? TNginxServer::LargeFileContent() : File("index.html");
        ASSERT_EQ(client.Document().Size(), static_cast<int64_t>(expected.size()));
        EXPECT_TRUE(client.Document().AsString() == expected);
    }
    if (!testCase.ok)
    {
        EXPECT_EQ(client.LastError(), kNetErrProxy);
        EXPECT_NE(client.LastErrorDesc().find("407"), std::string::npos) << client.LastErrorDesc();
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, HTTPProxyTest, ::testing::Values(
    TProxyCase{"PlainRequest", false, false, "", true, 200},
    TProxyCase{"ConnectTunnel", true, false, "", true, 200},
    TProxyCase{"PlainRequestWithAuthorization", false, true, "joe", true, 200},
    TProxyCase{"ConnectTunnelWithAuthorization", true, true, "joe", true, 200},
    TProxyCase{"PlainRequestRefused", false, true, "", true, 407},
    TProxyCase{"ConnectTunnelRefused", true, true, "", false, -1}),
    [](const ::testing::TestParamInfo<TProxyCase>& param) { return std::string(param.param.name); });
// clang-format on

// ---- Fuzz regressions

// Inputs the fuzz target once found troublesome (an option byte, then the response), replayed
// as the target runs them.
TEST(HTTPResponseFuzzTest, RegressionsReplay)
{
    const std::filesystem::path folder = std::filesystem::path(WARDLARK_SOURCE_DIR) / "fuzz/regressions/HTTPResponse";
    ASSERT_TRUE(std::filesystem::is_directory(folder) && !std::filesystem::is_empty(folder)) << folder;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        const std::string input = test::ReadWholeFile(entry.path().string());
        if (input.empty())
        {
            continue;
        }
        const auto flags = static_cast<unsigned char>(input[0]);
        THTTPClient client(0, (flags & 4) != 0 ? 4096 : 0, 4096);
        if ((flags & 2) != 0)
        {
            client.OnSaveData = [](THTTPClient&, int, int64_t, const char*, int32_t) {};
        }
        client.DirectDecompression = (flags & 8) != 0;
        const std::string response = input.substr(1);
        THTTPMemoryInput memory(response);
        if (client.ReadResponse(memory, (flags & 1) != 0 ? "HEAD" : "GET"))
        {
            ReadAll(client.Response());
        }
        EXPECT_LE(client.Document().Size(), (flags & 4) != 0 ? 4096 : kHTTPMaxDecodedSize) << entry.path();
    }
}

} // namespace
