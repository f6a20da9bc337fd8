#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/unitOptionsList.h"
#include "support/unitStreams.h"

namespace wardlark
{

// The request side of the embedded HTTP server: the request context a handler sees, the reader
// that takes requests off a connection one after another, and the response head the server
// writes. Nothing here touches a socket; the reader pulls bytes through THTTPByteSource, so the
// same code runs on a connection and over bytes held in memory.

// Caps of one request. A request line or header line longer than kHTTPMaxLineLength bytes (its
// line end not counted), a head (request line, header lines and their line ends) longer than
// kHTTPMaxHeadSize bytes, or more than kHTTPMaxHeaderLines header lines is answered with 400
// and the connection is closed. A Content-Length above the reader's body cap (by default
// kHTTPMaxRequestBody; the report pages read no body at all) is answered with 413, and a
// request with a Transfer-Encoding with 501, and the connection is closed: a body whose end
// the reader cannot tell must never be read as the next request.
inline constexpr std::size_t kHTTPMaxLineLength = 8192;
inline constexpr std::size_t kHTTPMaxHeadSize = 65536;
inline constexpr int kHTTPMaxHeaderLines = 100;
inline constexpr int64_t kHTTPMaxRequestBody = 65536;
// Once the first byte of a request has arrived, the rest of it must arrive within the receive
// time-out plus one second for every kHTTPBodyBytesPerSecond bytes of its body, so that a
// client that trickles bytes cannot hold a connection thread for long.
inline constexpr int64_t kHTTPBodyBytesPerSecond = 65536;
// Request and response bodies grow in steps of this many bytes as their bytes arrive or are
// written; a body stream that grew beyond kHTTPKeptBodyCapacity is released after its request
// rather than kept for the next one, and every buffer is released when the connection ends.
inline constexpr int32_t kHTTPBodyGrowthStep = 32768;
inline constexpr int32_t kHTTPKeptBodyCapacity = 1048576;

// Durations of the steps of one request, in milliseconds. The server applies no content
// encoding, so Unzip and Zip stay 0.
struct THTTPTimings
{
    int ReceiveHeaders = 0;
    int ReceiveBody = 0;
    int Unzip = 0;
    int Process = 0;
    int Zip = 0;
    int SendResponse = 0;
};

// One request and its response, as the server hands it to the request handler. The server
// fills the request fields; the handler reads them and fills status, content type, response
// headers and response body. Every field has its reset value before a request is read.
//
// Thread safety: none. Each connection thread owns one and reuses it for every request.
class THTTPBackendInfo
{
public:
    THTTPBackendInfo();
    THTTPBackendInfo(const THTTPBackendInfo&) = delete;
    THTTPBackendInfo& operator=(const THTTPBackendInfo&) = delete;

    // Gives every field its reset value and empties both bodies (`hasHandler` false makes the
    // status 503 instead of 500).
    void Reset(bool hasHandler = true);
    // Reset, and both body streams give their memory back.
    void ReleaseBuffers();

    // ---- Request (filled by the server)
    std::string Method;   // "GET" or "POST" (also "PUT", "PATCH", "DELETE" when the reader accepts them)
    std::string UserName; // from "Authorization: Basic"
    std::string Password;
    std::string RemoteAddress; // the peer's IP address
    std::string URL;           // request target as sent (path and query)
    std::string RequestContentType = "application/octet-stream";
    int64_t RequestContentLength = 0;
    std::string RequestContentEncoding;      // lower-cased
    std::string AcceptEncoding;              // lower-cased
    std::string Cookie;                      // Cookie header values, joined with "; "
    std::vector<std::string> RequestHeaders; // every header line as received, without its end
    TOptionsList Query;                      // URL query parameters, decoded, in URL order
    TMemoryStream& RequestBody() { return *requestBody_; }
    const TMemoryStream& RequestBody() const { return *requestBody_; }

    // ---- Response (filled by the handler)
    std::vector<std::string> ResponseHeaders; // whole "Name: value" lines
    TMemoryStream& ResponseBody() { return *responseBody_; }
    const TMemoryStream& ResponseBody() const { return *responseBody_; }
    // True keeps the connection open after the response; the server sets it from the request
    // and the handler may clear it.
    bool KeepAlive = true;
    std::string ResponseContentType = "application/octet-stream";
    int StatusCode = 500;
    std::string ReasonText; // empty: the standard phrase of StatusCode

    THTTPTimings Timings;

private:
    std::unique_ptr<TMemoryStream> requestBody_;
    std::unique_ptr<TMemoryStream> responseBody_;
};

// Where the reader takes bytes from: a connection, or bytes in memory.
class THTTPByteSource
{
public:
    virtual ~THTTPByteSource() = default;

    static constexpr long kClosed = 0;   // the peer closed its side; nothing more will come
    static constexpr long kTimeout = -1; // nothing arrived within the wait
    static constexpr long kFailed = -2;  // the connection failed or the server is stopping

    // Waits up to `timeoutMs` (0: no waiting; negative: no limit) until bytes can be read and
    // reads up to `room` (> 0) of them into `buffer`. Returns the number read (> 0), or one of
    // kClosed, kTimeout, kFailed; ErrorText() then says why.
    virtual long Receive(char* buffer, std::size_t room, int timeoutMs) = 0;
    virtual std::string ErrorText() const = 0;
};

// Reads from `bytes`, which must outlive it, as from a connection that closes after the last
// byte. Each Receive returns at most `chunk` bytes (0: as many as asked for), so a test or the
// fuzz target can make requests arrive in pieces.
class THTTPMemorySource : public THTTPByteSource
{
public:
    explicit THTTPMemorySource(std::string_view bytes, std::size_t chunk = 0) : bytes_(bytes), chunk_(chunk) {}

    long Receive(char* buffer, std::size_t room, int timeoutMs) override;
    std::string ErrorText() const override;

private:
    std::string_view bytes_;
    std::size_t chunk_;
    std::size_t position_ = 0;
};

// Outcome of THTTPRequestReader::ReadRequest.
enum class THTTPReadStatus
{
    Request,        // a complete request is in the info
    NoRequest,      // the peer closed, failed or stayed silent for the idle time before a request
    InvalidMethod,  // the request line names a method other than GET and POST: close, no answer
    BadRequest,     // a line, the head or the header count is over its cap: answer 400, close
    BodyTooLarge,   // Content-Length is over the reader's body cap: answer 413, close
    NotImplemented, // the request has a Transfer-Encoding: answer 501, close
    HeadFailed,     // the connection failed or timed out within the head
    BodyFailed,     // the connection failed or timed out within the body
};

// Takes HTTP requests off one connection, one after another; bytes that arrive after a request
// (a pipelined next request) stay buffered for the next call.
//
// Thread safety: none; one reader per connection thread.
class THTTPRequestReader
{
public:
    THTTPRequestReader();

    // Forgets buffered bytes; call when a new connection starts.
    void Clear();
    // Forgets buffered bytes and gives the buffer's memory back; call when a connection ends.
    // The buffer grows again with the bytes of the next request.
    void Release();
    // The largest request body accepted (Content-Length above it: BodyTooLarge); default
    // kHTTPMaxRequestBody.
    void SetMaxBody(int64_t bytes) { maxBody_ = bytes < 0 ? 0 : bytes; }
    int64_t MaxBody() const { return maxBody_; }
    // With true, PUT, PATCH and DELETE are requests too (for a handler that serves an API);
    // by default only GET and POST are, and any other method is InvalidMethod.
    void SetWriteMethods(bool accept) { writeMethods_ = accept; }
    // Bytes the reader holds for buffering now (for tests of its memory use).
    std::size_t BufferCapacity() const { return buffer_.size(); }

    // Waits up to `idleTimeoutMs` (negative: no limit) for the next request to begin, skipping
    // the line ends of empty lines. True once a byte of it is buffered; false when the peer
    // closed, failed or stayed silent (ErrorText() says which).
    bool AwaitRequest(THTTPByteSource& source, int idleTimeoutMs);

    // Resets `info` and reads the next request into it. Empty lines before the request line are
    // skipped. Waits up to `idleTimeoutMs` (negative: no limit) for the request to begin; from
    // its first byte on, the head and the body must arrive within `receiveTimeoutMs` plus the
    // body allowance (0: only bytes that have already arrived count; negative: no limit).
    // On Request, `info` holds method, URL, headers, the fields taken from them, the query and
    // the body (rewound); the peer's address is left to the caller. Otherwise the status says
    // what went wrong and ErrorText() the detail (for InvalidMethod the request line).
    // `info.KeepAlive` is false after the request when the client asked to close, or when it
    // speaks HTTP/1.0 (or older) without asking to keep the connection.
    THTTPReadStatus ReadRequest(THTTPByteSource& source, THTTPBackendInfo& info, int idleTimeoutMs,
                                int receiveTimeoutMs);

    const std::string& ErrorText() const { return errorText_; }
    // True when bytes past the last request are buffered.
    bool HasBufferedBytes() const { return end_ > begin_; }
    // Drops the blank lines a client may send between requests; true when bytes of the next
    // request are buffered already.
    bool HasBufferedRequest();

private:
    // Reads more bytes into the buffer within `timeoutMs`; false (with errorText_) on time-out,
    // close or failure, whose Receive result is left in lastReceive_.
    bool Fill(THTTPByteSource& source, int timeoutMs);
    THTTPReadStatus ReadBody(THTTPByteSource& source, THTTPBackendInfo& info, uint64_t startMs, int receiveTimeoutMs);

    // Grows with the bytes that arrive, up to the head cap and some room.
    std::vector<char> buffer_;
    int64_t maxBody_ = kHTTPMaxRequestBody;
    bool writeMethods_ = false;
    std::size_t begin_ = 0; // first unread byte
    std::size_t end_ = 0;   // one past the last buffered byte
    long lastReceive_ = 0;
    std::string errorText_;
};

// Fills the fields that come from one header line (without its end): user name and password,
// content type, length and encoding, accepted encodings, cookie and keep-alive. Returns false
// for a malformed Content-Length (negative, not a plain number, or two that differ), which the
// reader answers with 400. `sawContentLength` tracks repeated Content-Length lines.
bool ApplyHeaderLine(std::string_view line, THTTPBackendInfo& info, bool& sawContentLength);

// Adds the parameters of `url` (the text after its first "?", split at "&") to `query`: each
// part is URL-decoded ("+" becomes a blank, "%" and two hexadecimal digits that byte, a
// malformed escape is dropped) and split at its first "=" into name and value (empty value
// without "="); parts with an empty name are skipped.
void DecodeQuery(std::string_view url, TOptionsList& query);

// The standard reason phrase of an HTTP status code ("OK", "Not Found"); empty when unknown.
std::string_view StandardReasonPhrase(int statusCode);

// Writes the response head into `head` (replaced): the status line (the handler's reason, or
// else the standard phrase), the handler's header lines, "Content-Length", "Content-Type" when
// the body is not empty ("application/octet-stream" when the handler left the type empty),
// "Date: " + `date`, and "Connection: Keep-Alive" or "Connection: Close"; empty lines are
// dropped, CR and LF inside a handler's line are removed so that no line can end the head early,
// and the head ends with an empty line.
void BuildResponseHead(const THTTPBackendInfo& info, std::string_view date, std::string& head);

// A complete response for errors the server answers itself (400, 413), with "Connection:
// Close": without a body, or with `jsonBody` as "application/json" when it is not empty.
std::string BuildErrorResponse(int statusCode, std::string_view date, std::string_view jsonBody = {});

// The current local date and time as an RFC 822 date, made at most once per second per thread.
const std::string& CurrentHTTPDate();

} // namespace wardlark
