/*
 * Tests for the HTTP layer of the server. THTTPRequestReader reads one request at a time from a
 * THTTPMemorySource into a THTTPBackendInfo and reports the outcome as a THTTPReadStatus. The
 * tests also cover DecodeQuery, which splits a URL's query into a TOptionsList, and
 * BuildResponseHead and BuildErrorResponse, which write the response head. Several tests feed the
 * same bytes in pieces of different sizes. This checks that the result does not depend on how the
 * bytes arrive, and that bytes read past one request are kept for the next call.
 */
#include "server/unitHTTPRequest.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testFixtures.h"

namespace wardlark
{
namespace
{

// ---- Reading one request

struct TParseCase
{
    const char* name;
    std::string input;
    // The expected outcome. Method, url, keepAlive and body are compared only when this is
    // Request.
    THTTPReadStatus status;
    std::string method;
    std::string url;
    bool keepAlive;
    std::string body;
};

std::string Repeat(char c, std::size_t count)
{
    return std::string(count, c);
}

// For example, ManyHeaders(2, 4) gives "GET / HTTP/1.1\r\nX-0: vvvv\r\nX-1: vvvv\r\n\r\n". The
// header count and the line length are set separately, so one call can reach the line-count cap
// and another the total head cap.
std::string ManyHeaders(int count, std::size_t valueLength)
{
    std::string head = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < count; ++i)
    {
        head += "X-" + std::to_string(i) + ": " + Repeat('v', valueLength) + "\r\n";
    }
    return head + "\r\n";
}

class ServerRequestParseTest : public ::testing::TestWithParam<TParseCase>
{
};

// Every case is read twice: in one piece and one byte at a time, which must not change the
// outcome (the head scanner resumes where it stopped).
TEST_P(ServerRequestParseTest, ReadsRequest)
{
    const TParseCase& c = GetParam();
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}})
    {
        THTTPMemorySource source(c.input, chunk);
        THTTPRequestReader reader;
        THTTPBackendInfo info;
        const THTTPReadStatus status = reader.ReadRequest(source, info, 0, 0);
        // ErrorText is printed with a failure so that a mismatched status shows why the reader
        // stopped.
        ASSERT_EQ(status, c.status) << "chunk " << chunk << ": " << reader.ErrorText();
        if (status != THTTPReadStatus::Request)
        {
            continue;
        }
        EXPECT_EQ(info.Method, c.method);
        EXPECT_EQ(info.URL, c.url);
        EXPECT_EQ(info.KeepAlive, c.keepAlive);
        EXPECT_EQ(info.RequestBody().AsString(), c.body);
        // The request body must be ready to read from its start once ReadRequest returns.
        EXPECT_EQ(info.RequestBody().Position(), 0);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ServerRequestParseTest, ::testing::Values(
    TParseCase{"Get", "GET /index.htm HTTP/1.1\r\nHost: x\r\n\r\n", THTTPReadStatus::Request, "GET", "/index.htm", true, ""},
    TParseCase{"LowerCaseMethod", "get /a HTTP/1.1\r\n\r\n", THTTPReadStatus::Request, "GET", "/a", true, ""},
    TParseCase{"BareLineFeeds", "GET /a HTTP/1.1\nHost: x\n\n", THTTPReadStatus::Request, "GET", "/a", true, ""},
    TParseCase{"EmptyLinesBefore", "\r\n\r\nGET /a HTTP/1.1\r\n\r\n", THTTPReadStatus::Request, "GET", "/a", true, ""},
    TParseCase{"QueryKeptInURL", "GET /x.htm?fryear=2011 HTTP/1.1\r\n\r\n", THTTPReadStatus::Request, "GET", "/x.htm?fryear=2011", true, ""},
    TParseCase{"NoVersion", "GET /a\r\n\r\n", THTTPReadStatus::Request, "GET", "/a", false, ""},
    TParseCase{"Http10Closes", "GET / HTTP/1.0\r\n\r\n", THTTPReadStatus::Request, "GET", "/", false, ""},
    TParseCase{"Http10KeepAlive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", THTTPReadStatus::Request, "GET", "/", true, ""},
    TParseCase{"ConnectionClose", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", THTTPReadStatus::Request, "GET", "/", false, ""},
    TParseCase{"ConnectionCloseInList", "GET / HTTP/1.1\r\nConnection: TE, Close\r\n\r\n", THTTPReadStatus::Request, "GET", "/", false, ""},
    TParseCase{"PostEmptyBody", "POST /p HTTP/1.1\r\nContent-Length: 0\r\n\r\n", THTTPReadStatus::Request, "POST", "/p", true, ""},
    TParseCase{"PostBody", "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", THTTPReadStatus::Request, "POST", "/p", true, "hello"},
    TParseCase{"EqualLengthsTwice", "POST /p HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok", THTTPReadStatus::Request, "POST", "/p", true, "ok"},
    TParseCase{"Put", "PUT / HTTP/1.1\r\n\r\n", THTTPReadStatus::InvalidMethod, "", "", false, ""},
    TParseCase{"Head", "HEAD / HTTP/1.1\r\n\r\n", THTTPReadStatus::InvalidMethod, "", "", false, ""},
    TParseCase{"MethodPrefix", "GETX / HTTP/1.1\r\n\r\n", THTTPReadStatus::InvalidMethod, "", "", false, ""},
    // The method is judged as soon as the request line is complete, before the rest arrives.
    TParseCase{"PutWithoutHead", "DELETE / HTTP/1.1\r\n", THTTPReadStatus::InvalidMethod, "", "", false, ""},
    TParseCase{"Empty", "", THTTPReadStatus::NoRequest, "", "", false, ""},
    TParseCase{"OnlyLineEnds", "\r\n\r\n\n", THTTPReadStatus::NoRequest, "", "", false, ""},
    TParseCase{"HeadCutShort", "GET / HTTP/1.1\r\nHost: x\r\n", THTTPReadStatus::HeadFailed, "", "", false, ""},
    TParseCase{"BodyCutShort", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", THTTPReadStatus::BodyFailed, "", "", false, ""},
    TParseCase{"LengthNotANumber", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", THTTPReadStatus::BadRequest, "", "", false, ""},
    TParseCase{"LengthNegative", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", THTTPReadStatus::BadRequest, "", "", false, ""},
    TParseCase{"LengthsDiffer", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", THTTPReadStatus::BadRequest, "", "", false, ""},
    TParseCase{"BodyAtCap", "POST / HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + Repeat('b', 65536), THTTPReadStatus::Request, "POST", "/", true, Repeat('b', 65536)},
    TParseCase{"BodyOverCap", "POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n" + Repeat('b', 65537), THTTPReadStatus::BodyTooLarge, "", "", false, ""},
    // A body whose end the reader cannot tell is refused whole, never read as the next request.
    TParseCase{"Chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n15\r\nGET /smuggled HTTP/1.1\r\n0\r\n\r\n", THTTPReadStatus::NotImplemented, "", "", false, ""},
    TParseCase{"ChunkedWithLength", "POST / HTTP/1.1\r\nContent-Length: 3\r\ntransfer-encoding : identity\r\n\r\nabc", THTTPReadStatus::NotImplemented, "", "", false, ""},
    TParseCase{"GetChunked", "GET / HTTP/1.1\r\nTRANSFER-ENCODING: gzip, chunked\r\n\r\n", THTTPReadStatus::NotImplemented, "", "", false, ""},
    TParseCase{"LengthOverflows", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", THTTPReadStatus::BodyTooLarge, "", "", false, ""},
    TParseCase{"RequestLineAtCap", "GET /" + Repeat('a', kHTTPMaxLineLength - 14) + " HTTP/1.1\r\n\r\n", THTTPReadStatus::Request, "GET", "/" + Repeat('a', kHTTPMaxLineLength - 14), true, ""},
    TParseCase{"RequestLineOverCap", "GET /" + Repeat('a', kHTTPMaxLineLength) + " HTTP/1.1\r\n\r\n", THTTPReadStatus::BadRequest, "", "", false, ""},
    TParseCase{"LineNeverEnds", "GET /" + Repeat('a', kHTTPMaxLineLength + 100), THTTPReadStatus::BadRequest, "", "", false, ""},
    TParseCase{"HeaderLineOverCap", "GET / HTTP/1.1\r\nX: " + Repeat('v', kHTTPMaxLineLength) + "\r\n\r\n", THTTPReadStatus::BadRequest, "", "", false, ""},
    TParseCase{"HeaderLinesAtCap", ManyHeaders(kHTTPMaxHeaderLines, 4), THTTPReadStatus::Request, "GET", "/", true, ""},
    TParseCase{"HeaderLinesOverCap", ManyHeaders(kHTTPMaxHeaderLines + 1, 4), THTTPReadStatus::BadRequest, "", "", false, ""},
    TParseCase{"HeadOverCap", ManyHeaders(9, 8000), THTTPReadStatus::BadRequest, "", "", false, ""}),
    [](const ::testing::TestParamInfo<TParseCase>& param) { return std::string(param.param.name); });
// clang-format on

TEST(ServerRequestReaderTest, TakesFieldsFromHeaders)
{
    // Values are stored in different ways. The encoding headers are lowercased, Content-Type is
    // kept exactly as sent, and the two Cookie lines are joined with "; ".
    const std::string input = "POST /form HTTP/1.1\r\n"
                              "Host: example\r\n"
                              "Authorization: Basic am9lOnNlOmNyZXQ=\r\n"
                              "Content-Type: text/plain; charset=utf-8\r\n"
                              "Content-Encoding: GZIP\r\n"
                              "Accept-Encoding: GZip, Deflate\r\n"
                              "Cookie: a=1\r\n"
                              "Cookie: b=2\r\n"
                              "Content-Length: 3\r\n"
                              "\r\n"
                              "xyz";
    THTTPMemorySource source(input);
    THTTPRequestReader reader;
    THTTPBackendInfo info;
    ASSERT_EQ(reader.ReadRequest(source, info, 0, 0), THTTPReadStatus::Request);
    EXPECT_EQ(info.UserName, "joe");
    EXPECT_EQ(info.Password, "se:cret"); // split at the first colon only
    EXPECT_EQ(info.RequestContentType, "text/plain; charset=utf-8");
    EXPECT_EQ(info.RequestContentEncoding, "gzip");
    EXPECT_EQ(info.AcceptEncoding, "gzip, deflate");
    EXPECT_EQ(info.Cookie, "a=1; b=2");
    EXPECT_EQ(info.RequestContentLength, 3);
    // RequestHeaders holds the 8 header lines in arrival order, without the request line: Host is
    // 0, Authorization 1, so Content-Type is 2.
    ASSERT_EQ(info.RequestHeaders.size(), 8u);
    EXPECT_EQ(info.RequestHeaders[2], "Content-Type: text/plain; charset=utf-8");
    // Reading a request also resets the response to status 500 with an application/octet-stream
    // type.
    EXPECT_EQ(info.StatusCode, 500);
    EXPECT_EQ(info.ResponseContentType, "application/octet-stream");
}

// A request after one with fields must not inherit them.
TEST(ServerRequestReaderTest, PipelinedRequestsStartFromResetValues)
{
    const std::string input = "POST /a?x=1 HTTP/1.1\r\nAuthorization: Basic dXNlcg==\r\nContent-Type: text/css\r\n"
                              "Content-Length: 2\r\n\r\nhiGET /b HTTP/1.1\r\n\r\n";
    // With 7-byte pieces, reads split lines and the end of the first body, so the bytes after "hi"
    // must be kept for the second ReadRequest call.
    THTTPMemorySource source(input, 7);
    THTTPRequestReader reader;
    THTTPBackendInfo info;
    ASSERT_EQ(reader.ReadRequest(source, info, 0, 0), THTTPReadStatus::Request);
    EXPECT_EQ(info.UserName, "user");
    EXPECT_EQ(info.Password, "");
    EXPECT_EQ(info.Query.ReadString("x"), "1");
    // Response state is left behind as a handler would leave it, so the second read can show that
    // it resets this state as well as the request fields.
    info.ResponseHeaders.push_back("X-A: 1");
    info.ResponseBody().Write("abc", 3);
    info.StatusCode = 200;

    ASSERT_EQ(reader.ReadRequest(source, info, 0, 0), THTTPReadStatus::Request);
    EXPECT_EQ(info.Method, "GET");
    EXPECT_EQ(info.URL, "/b");
    EXPECT_EQ(info.UserName, "");
    EXPECT_EQ(info.RequestContentType, "application/octet-stream");
    EXPECT_EQ(info.RequestContentLength, 0);
    EXPECT_EQ(info.RequestBody().Size(), 0);
    EXPECT_EQ(info.Query.Count(), 0);
    EXPECT_TRUE(info.ResponseHeaders.empty());
    EXPECT_EQ(info.ResponseBody().Size(), 0);
    EXPECT_EQ(info.StatusCode, 500);
    // The input is used up, so a third call finds no request rather than an error.
    EXPECT_EQ(reader.ReadRequest(source, info, 0, 0), THTTPReadStatus::NoRequest);
}

// An announced length costs nothing until its bytes arrive, and a connection that ends gives
// its buffers back.
TEST(ServerRequestReaderTest, BuffersGrowWithTheBytesThatArriveAndAreReleased)
{
    // 60000 bytes are announced but only ten follow, so the body cannot be completed and the read
    // ends in BodyFailed.
    const std::string announced = "POST / HTTP/1.1\r\nContent-Length: 60000\r\n\r\n0123456789";
    THTTPMemorySource source(announced);
    THTTPRequestReader reader;
    THTTPBackendInfo info;
    ASSERT_EQ(reader.ReadRequest(source, info, 0, 0), THTTPReadStatus::BodyFailed);
    // One growth step for the ten bytes, not the 60000 announced.
    EXPECT_LT(info.RequestBody().Capacity(), 60000);
    EXPECT_LE(reader.BufferCapacity(), 8192u);

    // A large head makes the buffer grow as far as it needs.
    const std::string large = ManyHeaders(7, 8000);
    THTTPMemorySource largeSource(large);
    reader.Clear();
    ASSERT_EQ(reader.ReadRequest(largeSource, info, 0, 0), THTTPReadStatus::Request);
    EXPECT_GE(reader.BufferCapacity(), large.size());
    info.ResponseBody().Write(large.data(), static_cast<int32_t>(large.size()));

    // Release on the reader and ReleaseBuffers on the info bring every capacity back to zero. The
    // checks below show that both objects still work afterwards.
    reader.Release();
    info.ReleaseBuffers();
    EXPECT_EQ(reader.BufferCapacity(), 0u);
    EXPECT_EQ(info.RequestBody().Capacity(), 0);
    EXPECT_EQ(info.ResponseBody().Capacity(), 0);
    // And reads again afterwards.
    THTTPMemorySource again("GET /again HTTP/1.1\r\n\r\n");
    ASSERT_EQ(reader.ReadRequest(again, info, 0, 0), THTTPReadStatus::Request);
    EXPECT_EQ(info.URL, "/again");

    // The cap is the reader's to set.
    const std::string body = "POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + Repeat('x', 100000);
    THTTPMemorySource bodySource(body);
    reader.Clear();
    // The BodyOverCap case refuses 65537 bytes under the default cap, so a 100000-byte body is
    // accepted only because the cap is raised first.
    reader.SetMaxBody(100000);
    ASSERT_EQ(reader.ReadRequest(bodySource, info, 0, 0), THTTPReadStatus::Request);
    EXPECT_EQ(info.RequestBody().Size(), 100000);
}

TEST(ServerRequestReaderTest, QueryDecoding)
{
    TOptionsList query;
    // "+" decodes to a space and "%41" to "A". An empty name ("=skipped") and an empty pair ("&&")
    // add nothing. "flag" is a name with an empty value, "%4" is an escape cut short, and "e=a=b"
    // splits at the first "=" only. That leaves a, b, c, flag, d and e, six names in all.
    DecodeQuery("/x.htm?a=1&b=x+y&c=%41&=skipped&&flag&d=%4&e=a=b", query);
    EXPECT_EQ(query.ReadString("a"), "1");
    EXPECT_EQ(query.ReadString("b"), "x y");
    EXPECT_EQ(query.ReadString("c"), "A");
    EXPECT_TRUE(query.HasName("flag"));
    EXPECT_EQ(query.ReadString("flag"), "");
    EXPECT_EQ(query.ReadString("d"), ""); // a malformed escape is dropped
    EXPECT_EQ(query.ReadString("e"), "a=b");
    EXPECT_EQ(query.Count(), 6);

    TOptionsList none;
    // A URL with no "?" adds no names.
    DecodeQuery("/plain", none);
    EXPECT_EQ(none.Count(), 0);
}

// ---- The response head

TEST(ServerResponseHeadTest, ExactHead)
{
    THTTPBackendInfo info;
    info.StatusCode = 200;
    info.ResponseContentType = "text/css";
    // Empty and blank handler headers are dropped. Those that remain come first, followed by
    // Content-Length, Content-Type, Date and Connection.
    info.ResponseHeaders = {"X-One: 1", "", "  ", "Backend-Time: 3"};
    info.ResponseBody().Write("body", 4);
    std::string head;
    // The date text is passed in by the caller and written after "Date: " exactly as given.
    BuildResponseHead(info, "Wed, 9 Dec 2026 23:53:39 +0100", head);
    EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nX-One: 1\r\nBackend-Time: 3\r\nContent-Length: 4\r\nContent-Type: text/css\r\n"
                    "Date: Wed, 9 Dec 2026 23:53:39 +0100\r\nConnection: Keep-Alive\r\n\r\n");
}

TEST(ServerResponseHeadTest, EmptyBodyHasNoContentType)
{
    THTTPBackendInfo info;
    info.StatusCode = 404;
    info.KeepAlive = false;
    info.ResponseContentType = "text/html";
    std::string head;
    BuildResponseHead(info, "D", head);
    // A zero-length body gets no Content-Type, even though one is set, and KeepAlive false gives
    // "Connection: Close".
    EXPECT_EQ(head, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nDate: D\r\nConnection: Close\r\n\r\n");
}

TEST(ServerResponseHeadTest, HandlerTextCannotEndTheHead)
{
    THTTPBackendInfo info;
    info.StatusCode = 299;
    info.ReasonText = "Fine\r\n\r\nInjected";
    info.ResponseContentType.clear();
    info.ResponseHeaders = {"X-Split: a\r\n\r\nb"};
    info.ResponseBody().Write("z", 1);
    std::string head;
    BuildResponseHead(info, "D", head);
    // CR and LF are removed from the reason text and from header values, so handler text cannot
    // end the head early. An empty ResponseContentType falls back to application/octet-stream.
    EXPECT_EQ(head, "HTTP/1.1 299 FineInjected\r\nX-Split: ab\r\nContent-Length: 1\r\n"
                    "Content-Type: application/octet-stream\r\nDate: D\r\nConnection: Keep-Alive\r\n\r\n");
}

TEST(ServerResponseHeadTest, ErrorResponse)
{
    // An error response has an empty body and always closes the connection.
    EXPECT_EQ(BuildErrorResponse(413, "D"),
              "HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\nDate: D\r\nConnection: Close\r\n\r\n");
}

// ---- Fuzz regressions

// Inputs the fuzz target keeps (its byte-0 chunk size, then the bytes of a connection), replayed
// as the target runs them: every request is read until the connection yields no more, and every
// field stays within the caps.
TEST(HTTPRequestFuzzTest, RegressionsReplay)
{
    const std::filesystem::path folder = std::filesystem::path(WARDLARK_SOURCE_DIR) / "fuzz/regressions/HTTPRequest";
    // An empty or missing folder fails the test, so a lost set of inputs cannot let the test pass
    // without checking anything.
    ASSERT_TRUE(std::filesystem::is_directory(folder) && !std::filesystem::is_empty(folder)) << folder;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        const std::string input = test::ReadWholeFile(entry.path().string());
        // An empty file has no byte 0 to take the chunk size from.
        if (input.empty())
        {
            continue;
        }
        // The chunk size is byte 0 mod 16, so 0 to 15. For example, a first byte of 35 gives
        // pieces of 3 bytes.
        THTTPMemorySource source(std::string_view(input).substr(1), static_cast<unsigned char>(input[0]) % 16);
        THTTPRequestReader reader;
        THTTPBackendInfo info;
        std::string head;
        int requests = 0;
        while (reader.ReadRequest(source, info, 0, 0) == THTTPReadStatus::Request)
        {
            ASSERT_LE(info.RequestBody().Size(), kHTTPMaxRequestBody) << entry.path();
            ASSERT_LE(static_cast<int>(info.RequestHeaders.size()), kHTTPMaxHeaderLines) << entry.path();
            // A status is set before each head is built, so building runs with fields as a handler
            // would leave them.
            info.StatusCode = 200;
            BuildResponseHead(info, "D", head);
            // Each request uses up at least one input byte, so a loop that returned Request
            // without consuming input would pass input.size() and fail here.
            ASSERT_LE(++requests, static_cast<int>(input.size())) << entry.path();
        }
    }
}

// With write methods on (a server with an API), PUT, PATCH and DELETE are requests with their
// bodies; HEAD and other methods stay refused; and the switch off refuses them as before.
TEST(ServerRequestReaderTest, WriteMethodsAreRequestsOnlyWhenAccepted)
{
    struct Case
    {
        const char* input;
        bool accept;
        THTTPReadStatus status;
        const char* method;
    };
    const Case cases[] = {
        {"PUT /api HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", true, THTTPReadStatus::Request, "PUT"},
        {"patch /api HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", true, THTTPReadStatus::Request, "PATCH"},
        {"DELETE /api/x HTTP/1.1\r\n\r\n", true, THTTPReadStatus::Request, "DELETE"},
        {"HEAD / HTTP/1.1\r\n\r\n", true, THTTPReadStatus::InvalidMethod, ""},
        {"PUT /api HTTP/1.1\r\n\r\n", false, THTTPReadStatus::InvalidMethod, ""},
    };
    for (const Case& c : cases)
    {
        THTTPMemorySource source(c.input);
        THTTPRequestReader reader;
        // The switch is set before reading. The last case shows that PUT is refused when the
        // switch is left off.
        reader.SetWriteMethods(c.accept);
        THTTPBackendInfo info;
        EXPECT_EQ(reader.ReadRequest(source, info, 1000, 1000), c.status) << c.input;
        if (c.status == THTTPReadStatus::Request)
        {
            EXPECT_EQ(info.Method, c.method);
        }
    }
}

} // namespace
} // namespace wardlark
