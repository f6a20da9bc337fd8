#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/unitBlockSocket.h"
#include "net/unitHTTPInput.h"
#include "net/unitHTTPRequestHead.h"
#include "net/unitURL.h"
#include "support/unitStreams.h"

namespace wardlark
{

enum THTTPCompression
{
    httpcNone,
    httpcGzip,
};

class THTTPClient;

// Receives a downloaded body block by block instead of Document. `rangeStart` is the offset of
// the block within the resource, `size` at most kHTTPBlockSize. Whatever the event throws is
// ignored and the transfer goes on.
using THTTPSaveDataEvent =
    std::function<void(THTTPClient& sender, int httpCode, int64_t rangeStart, const char* data, int32_t size)>;

inline constexpr int32_t kHTTPBlockSize = 32768;

// Limits against servers that never stop talking. A header line (or chunk-size line) longer
// than the first, or a header block (blank lines before the status line, the status line and
// the headers, two bytes counted for every line end) larger than the second, ends the request
// with false and the error kNetErrLineTooLong; so do more than kHTTPMaxBlankLines empty lines
// in a row between two chunks. A gzip body whose decoded size would pass kHTTPMaxDecodedSize
// (or Document's size limit, when that is smaller) ends the request with false and
// ResultCode 100. Without a size limit, Document holds at most 2^31 - 1 bytes: a longer body is
// cut there as by a size limit.
inline constexpr std::size_t kHTTPMaxHeaderLine = 65536;
inline constexpr std::size_t kHTTPMaxHeaderBlock = 1048576;
inline constexpr int kHTTPMaxBlankLines = 1024;
inline constexpr int64_t kHTTPMaxDecodedSize = int64_t{256} * 1024 * 1024;

// A request may run for Timeout plus one second for every kHTTPMinTransferRate bytes received
// so far; every wait (resolving, connecting, the TLS handshake, each send and each read) takes
// at most Timeout and never longer than the time left. A server that drips a byte now and then
// is cut at about Timeout; a large download at any usable speed is not. Running out of time
// ends the request with false and kNetErrTimeout.
inline constexpr int64_t kHTTPMinTransferRate = 16384;

// With Status100, how long the client waits for the server's interim answer before it sends
// the body anyway (servers that ignore "Expect: 100-continue" would otherwise wait for the body
// while the client waits for them).
inline constexpr int kHTTPContinueWaitMs = 1000;

// The program's own HTTP/1.0 and HTTP/1.1 client: builds the request itself, keeps one
// connection open between requests when the server allows, tunnels HTTPS through a proxy with
// CONNECT, sends plain requests through a proxy, reads bodies delimited by length, by chunks or
// by the end of the connection, decodes gzip and keeps cookies.
//
// Use: Reset(false), set the request (Headers for extra lines, Document for the body, MimeType),
// SendRequest(method, url); then read ResultCode, Headers (status line and response headers),
// Document (the body, rewound). The settings and the cookies stay between requests. Redirects
// are not followed: a 301 or 302 is returned as it is (ResolveUrl of net/unitURL.h makes its Location absolute).
//
// Memory: besides the body it holds, a client keeps its socket (whose receive buffer grows to
// 64 KiB once data arrives), the response header lines and, only while OnSaveData is set, the
// 32 KiB block buffer. A gzip body is decoded while it arrives: only the decoded body is held
// (at most the cap above) plus zlib's state of about 50 KiB; the transfer ends as soon as the
// decoded size passes the cap. With DirectDecompression the compressed body is held instead.
//
// Abort: the owner lends the client its abort token (SetAbortToken). Raising it from any thread
// breaks the request in progress at whatever stage (resolving, connecting, TLS, sending,
// headers, body), whose SendRequest then returns false with ResultCode -3.
//
// Thread safety: a client belongs to one thread; other threads only raise the lent token.
class THTTPClient
{
public:
    // `capacity`, `sizeLimit` (0: none) and `growthStep` are those of Document; the default
    // step 0 grows the document by half its size at a time, so that a large page is not copied
    // once per few kilobytes on its way in.
    explicit THTTPClient(int32_t capacity = 0, int32_t sizeLimit = 0, int32_t growthStep = 0);
    ~THTTPClient();
    THTTPClient(const THTTPClient&) = delete;
    THTTPClient& operator=(const THTTPClient&) = delete;

    // ---- Settings (kept between requests)

    std::string ProxyHost, ProxyPort, ProxyUser, ProxyPass;
    bool KeepAlive = true;
    std::string Protocol = "1.0";
    std::string MimeType = "text/html";
    std::string UserAgent = "Mozilla/4.0 (compatible)";
    bool AutoSSL = true;
    bool FullSSL = false;
    THTTPCompression Compression = httpcNone;
    THTTPCompression AcceptCompression = httpcNone;
    bool DirectCompression = false;
    bool DirectDecompression = false;
    bool HashPassword = false;
    bool Status100 = false;
    int MaxSendBandwidth = 0;
    int MaxRecvBandwidth = 0;
    int64_t RangeStart = 0;
    int64_t RangeEnd = 0;
    THTTPSaveDataEvent OnSaveData;
    // Over TLS: check the server's certificate chain against the system's trusted authorities
    // and its name against the URL's host; a failed check fails the request with kNetErrTls and
    // the verifier's reason. Off by default, because monitored services often use self-signed
    // certificates. A kept connection serves only requests with the same setting.
    bool VerifyCertificate = false;

    // From the client base: where a connection goes (filled by SendRequest), the local address
    // to bind ("" or "0.0.0.0": any), the time-out of each wait in milliseconds (0 or less: no
    // limit at all, also not on the whole request), the user for Basic authentication when the
    // URL names none.
    std::string TargetHost, TargetPort;
    std::string IPInterface = "0.0.0.0";
    int Timeout = 90000;
    std::string UserName, Password;

    // ---- Request and response

    // Cookies sent with every request and updated from Set-Cookie lines, in the order first
    // seen; a cookie of a known name replaces the value in place. Cookies taken from a response
    // belong to that request's host: a request to another host (compared without regard to
    // case) clears them before it is sent. Cookies the caller set before any was taken go to
    // whichever host comes next.
    std::vector<std::pair<std::string, std::string>> Cookies;
    // Before a request: extra request header lines. After it: the status line and the
    // response header lines including the empty line that ends them.
    std::vector<std::string> Headers;
    // Before a request: the body to send. After it: the response body, rewound.
    TMemoryStream& Document() { return *document_; }
    // Where the caller writes the body: Document, or a gzip compressor over it when Compression
    // is gzip and DirectCompression is set (finished by SendRequest).
    TStream& PostData();
    // Where the caller reads the body: Document, or a gzip decoder over it after a gzip
    // response with DirectDecompression. The decoder stops at the same size cap as in-place
    // decoding; damaged data makes its reads return 0 early.
    TStream& Response();

    // While the lent token is raised: -3 and "Cancelled".
    int ResultCode() const;
    const std::string& ResultString() const;
    int64_t RealSize() const { return realSize_; }
    int64_t UploadSize() const { return uploadSize_; }
    int64_t DownloadSize() const { return downloadSize_; }
    bool MaxSizeExceeded() const { return maxSizeExceeded_; }
    const std::string& LastHost() const { return lastHost_; }
    // The realm of a Basic challenge ("-AUTHENTICATE: BASIC REALM=\"...") in the response
    // headers; empty when there is none.
    std::string Realm() const;
    TTCPBlockSocket& Sock() { return *sock_; }
    // Why the last SendRequest or ReadResponse failed at the network level: the socket's error
    // code and text, or kNetErrLineTooLong for a limit above that the client enforces on its
    // own (the socket then holds no error). 0 and "" after a success, after a gzip failure
    // (ResultCode 100) and before the first request. Callers should report these rather than
    // Sock().LastError().
    int LastError() const { return lastError_; }
    const std::string& LastErrorDesc() const { return lastErrorDesc_; }

    // ---- Operations

    // Clears the per-request state: MaxSizeExceeded, the sizes (RealSize -1), the range, the
    // coding streams, Document and Headers, the cookies when `clearCookies`; MimeType
    // "text/html".
    void Reset(bool clearCookies);
    // Performs one request. True when a response was read (whatever its status). False when
    // connecting, sending, reading the status and headers or the body failed, or gzip coding
    // failed; ResultCode is then -1 (no status read), 100 (gzip failed; ResultString holds the
    // reason), -3 (aborted) or the status of a response whose body could not be read.
    // LastError() tells the cause of a network failure. Interim answers (1xx but 101) before
    // the final one are passed over. The connection is closed after a failure, after a body cut
    // at the size limit or read until the peer closed, after "Connection: close", after a body
    // refused in answer to "Expect: 100-continue", and whenever Protocol is not "1.1". Never
    // raises apart from std::bad_alloc.
    bool SendRequest(const std::string& method, const std::string& url);
    // Reads and interprets one response from `input` as SendRequest does after sending a
    // request with `method`: clears Document and Headers (keeping UploadSize), reads the status
    // line, the headers and the body, takes the cookies and decodes gzip. Nothing is sent and
    // the connection is left alone. Same result as SendRequest. For responses held elsewhere
    // (the fuzz target parses through this).
    bool ReadResponse(THTTPInput& input, const std::string& method);
    // Lends `abort` (nullptr: none) to the client and its socket; it must outlive the client (or
    // stay until the next SetAbortToken). Owner thread, between requests. Raising the token
    // breaks the request in progress: its SendRequest closes the socket and returns false with
    // ResultCode -3 and ResultString "Cancelled". While the token stays raised every later
    // SendRequest fails the same way at once, so an abort that arrives between two requests is
    // not lost. The owner thread closes the socket (another thread never touches the
    // descriptor): at the end of the request in progress, else at the next SendRequest or
    // CloseConnection.
    void SetAbortToken(const TAbortToken* abort) { sock_->SetAbortToken(abort); }
    // Closes the socket and forgets the open connection.
    void CloseConnection();

private:
    class TImpl;

    // SendRequest's steps.
    // Clears the results of the last request.
    void StartRequest();
    // The credentials for `url`: its own user, else UserName and Password; the password hashed
    // when HashPassword is set. False, with ResultString telling why, when hashing failed.
    bool Credentials(const TUrlParts& url, std::string& user, std::string& password);
    // The head of the request from the settings; moves Headers (the caller's lines) into it.
    THTTPRequestHead MakeRequestHead(const std::string& method, const TUrlParts& url, bool throughProxy,
                                     const std::string& user, const std::string& password, bool expect);
    // Body coding: finishes the gzip compressor PostData handed out, if any; false with `error`
    // when it failed.
    bool FinishPostData(std::string& error);
    // Compresses Document in place when Compression asks for gzip without DirectCompression and
    // the body was `coded` so far. False, with ResultCode 100 and the reason in ResultString,
    // when the body could not be coded (here or before).
    bool CodeBody(bool coded, bool hasBody, std::string& error);
    // Connection reuse: what a connection is made for (target, local address, TLS and tunnel).
    std::string ConnectionKey(const std::string& host, const std::string& port, bool tls) const;
    // True when the connection kept from the last request was made for `key` and the peer has
    // not closed it; leftovers of the last response are dropped.
    bool KeptConnectionServes(const std::string& key);
    // Sends `data` on the kept connection when it serves `key`, else (also when the kept one
    // fails) on a new one to `host`:`port`. False with the socket's error.
    bool SendOnConnection(const std::string& key, const std::string& data, const std::string& host,
                          const std::string& port, bool tls, const std::string& serverName,
                          const THTTPRequestClock& clock);
    // With "Expect: 100-continue": waits up to kHTTPContinueWaitMs for the server's answer. An
    // interim answer is passed over; a final one is kept in `statusLine` (`haveStatus`) and the
    // body is not sent. False after a failure, the request already ended.
    bool AwaitContinue(THTTPInput& input, const THTTPRequestClock& clock, std::string& statusLine, bool& haveStatus,
                       bool& sendBody);

    // Record a failure's cause and answer false.
    bool Failed(int code, const std::string& desc);
    bool FailedInput(const THTTPInput& input);
    // Ends a failed SendRequest: closes the connection; an abort turns the result into -3.
    bool EndFailed();
    bool EndFailedFromSocket();
    bool Connect(const std::string& host, const std::string& port, bool tls, const std::string& serverName,
                 const THTTPRequestClock& clock);
    // `statusLine` is the final status line already read while waiting for 100-continue.
    bool ReadResponseFrom(THTTPInput& input, const std::string& method, const std::string* statusLine,
                          bool& closeAfter);
    bool ReadStatusLine(THTTPInput& input, std::size_t& allowance, std::string& line);
    bool SkipHeaderLines(THTTPInput& input, std::size_t& allowance);
    void InterpretHeader(const std::string& line, int status, int64_t& length, bool& chunked, bool& closeAfter);
    bool ReadBody(THTTPInput& input, int64_t length, bool& cut);
    bool ReadChunked(THTTPInput& input, bool& cut);
    bool ReadUntilClose(THTTPInput& input, bool& cut);
    // Hands body bytes to the gzip decoder, Document or the block buffer; false when Document
    // took less or the decoder failed.
    bool Deliver(const char* data, std::size_t size);
    void FlushBlock();
    void TakeCookies();

    std::unique_ptr<TTCPBlockSocket> sock_;
    std::unique_ptr<TMemoryStream> document_;
    std::unique_ptr<TImpl> impl_;
    int32_t sizeLimit_ = 0;
    int resultCode_ = -1;
    std::string resultString_;
    int64_t realSize_ = -1;
    int64_t uploadSize_ = 0;
    int64_t downloadSize_ = 0;
    bool maxSizeExceeded_ = false;
    std::string lastHost_;
    int lastError_ = 0;
    std::string lastErrorDesc_;
};

// The text of an HTTP status as the checks report it: the fixed table for known codes, else
// "Undefined HTTP error (" + code + ")".
std::string HTTPStatusText(int code);

} // namespace wardlark
