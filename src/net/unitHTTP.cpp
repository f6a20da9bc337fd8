/*
 * Runs one HTTP request and its response per SendRequest, with document_ holding first the request
 * body and then the response body. SendRequest finishes or gzips the body, builds the header
 * block, and sends it on a kept connection when its ConnectionKey matches, otherwise on a new one;
 * it may wait for 100 Continue before sending the body. ReadResponseFrom then reads the status
 * line and headers, and reads the body chunked, by Content-Length or until the peer closes.
 * Deliver routes every body byte to one sink: a gzip push decoder into document_, OnSaveData
 * blocks, or document_ directly. Cookies from Set-Cookie lines are kept for later requests to the
 * same host.
 */
#include "net/unitHTTP.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "net/unitGzip.h"
#include "net/unitHTTPRequestHead.h"
#include "net/unitResolver.h"
#include "net/unitURL.h"
#include "support/unitErrors.h"
#include "support/unitMD5.h"
#include "support/unitTextRoutines.h"

namespace wardlark
{

namespace
{

// Returned by ResultString whenever the socket reports an abort, and stored by EndFailed in that
// case.
const std::string kCancelled = "Cancelled";
// A body up to this size leaves in the same send as the header block.
constexpr std::size_t kJoinedSendLimit = 65536;
// The most a response's Content-Length reserves of the document at once; a larger body grows
// it as it arrives.
constexpr int64_t kReservedBody = 8 * 1024 * 1024;

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    // A text shorter than the prefix never matches, so a header line "CONTENT-" alone is not taken
    // for Content-Length.
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// Decimal digits only, within 63 bits; -1 when the text does not convert.
int64_t ParseDecimal(std::string_view text)
{
    // An empty value is refused rather than read as 0, so "Content-Length:" with nothing after it
    // leaves the length unknown (-1).
    if (text.empty())
    {
        return -1;
    }
    int64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            return -1;
        }
        const int digit = c - '0';
        // The check runs before multiplying: value * 10 + digit fits exactly when value <=
        // (INT64_MAX - digit) / 10. "9223372036854775807" still converts; "9223372036854775808"
        // fails on its last digit, because 922337203685477580 > 922337203685477579, and returns
        // -1.
        if (value > (INT64_MAX - digit) / 10)
        {
            return -1;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Hexadecimal digits only, within 63 bits; 0 when the text does not convert.
int64_t ParseHex(std::string_view text)
{
    // Zero doubles as the failure value, so "0", an empty text and any non-hex text all give 0,
    // and ReadChunked takes each of them for the last chunk.
    if (text.empty())
    {
        return 0;
    }
    int64_t value = 0;
    for (const char c : text)
    {
        int digit = 0;
        if (c >= '0' && c <= '9')
        {
            digit = c - '0';
        }
        else if (c >= 'a' && c <= 'f')
        {
            digit = c - 'a' + 10;
        }
        else if (c >= 'A' && c <= 'F')
        {
            digit = c - 'A' + 10;
        }
        else
        {
            return 0;
        }
        // The same guard as in ParseDecimal, in base 16: "7FFFFFFFFFFFFFFF" still converts, while
        // "8000000000000000" returns 0.
        if (value > (INT64_MAX - digit) / 16)
        {
            return 0;
        }
        value = value * 16 + digit;
    }
    return value;
}

// The status number of a status line: the text after the first space up to the next one;
// 0 when it is not a number of up to nine digits.
int StatusOf(std::string_view line, std::string* reason = nullptr)
{
    // For example, "HTTP/1.1 404 Not Found" gives the number text "404" and the reason "Not
    // Found". A line without any space gives 0 and an empty reason.
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos)
    {
        if (reason != nullptr)
        {
            reason->clear();
        }
        return 0;
    }
    const std::string_view rest = line.substr(first + 1);
    const std::size_t second = rest.find(' ');
    const std::string_view number = rest.substr(0, second);
    // When no second space follows, substr(0, npos) takes the whole rest, so "HTTP/1.1 200" still
    // gives 200, with an empty reason.
    if (reason != nullptr)
    {
        *reason = second == std::string_view::npos ? std::string() : Trim(rest.substr(second + 1));
    }
    // The nine-digit cap keeps the value inside int: "1234567890" gives 0.
    const int64_t code = number.size() <= 9 ? ParseDecimal(number) : -1;
    return code < 0 ? 0 : static_cast<int>(code);
}

// Used both while waiting for 100 Continue and while passing over interim answers before the final
// status.
bool IsInterimStatus(int code)
{
    // 101 switches protocols: nothing else follows on this connection.
    return code >= 100 && code <= 199 && code != 101;
}

} // namespace

// Per-client state that the header does not show. It lives as long as the client, and its fields
// are reset one by one for each request or response.
class THTTPClient::TImpl
{
public:
    // What the open connection was made for (target, TLS, tunnel, local address); empty when
    // no connection is kept.
    std::string connectionKey;
    // Made lazily by PostData in direct compression mode; FinishPostData ends it and drops it
    // before the body is sent.
    std::unique_ptr<TGzipEncodeStream> encoder;
    // Made after a gzip response when DirectDecompression is set. Response() then reads through
    // it, and the next SendRequest or Reset drops it.
    std::unique_ptr<TGzipDecodeStream> decoder;
    // Decodes a gzip body into Document while it arrives.
    std::unique_ptr<TGzipPushDecoder> inflater;
    // The block buffer of OnSaveData, made on first use.
    std::unique_ptr<char[]> block;
    // Bytes waiting in block; FlushBlock hands them to OnSaveData and sets this back to 0.
    int32_t blockFill = 0;
    // Body bytes delivered so far in this response, and the Content-Range start.
    int64_t delivered = 0;
    // Added to the delivered count so that OnSaveData receives offsets within the whole resource
    // rather than within this response.
    int64_t rangeOffset = 0;
    // Most body bytes this response may deliver.
    int64_t limit = INT32_MAX;
    // The lower-cased, trimmed Content-Encoding value of the current response; only the exact text
    // "gzip" switches on decoding.
    std::string contentEncoding;
    // The host whose responses set the cookies kept; empty while none was taken.
    std::string cookieHost;
};

// A size limit of zero or below is stored as 0, meaning no limit of the client's own;
// ReadResponseFrom then falls back to INT32_MAX, or to INT64_MAX when OnSaveData takes the body.
THTTPClient::THTTPClient(int32_t capacity, int32_t sizeLimit, int32_t growthStep)
    : sock_(std::make_unique<TTCPBlockSocket>()),
      document_(std::make_unique<TMemoryStream>(capacity, sizeLimit, growthStep)), impl_(std::make_unique<TImpl>()),
      sizeLimit_(sizeLimit > 0 ? sizeLimit : 0)
{
    // The socket keeps the system's buffer sizes: a fixed SO_RCVBUF would switch off the
    // kernel's tuning of the receive window, which lets a large page arrive in a few reads
    // instead of a read (and a window update to the server) every few dozen kilobytes.
    Reset(false);
}

THTTPClient::~THTTPClient() = default;

int THTTPClient::ResultCode() const
{
    // An abort overrides whatever code was stored, so a cancelled transfer reads -3 here even
    // where EndFailed was never reached.
    return sock_->IsAborted() ? -3 : resultCode_;
}

const std::string& THTTPClient::ResultString() const
{
    return sock_->IsAborted() ? kCancelled : resultString_;
}

TStream& THTTPClient::PostData()
{
    // In direct mode the caller writes through the encoder, which compresses into document_ as it
    // goes. Otherwise the raw body goes into document_, and CodeBody may compress it in place
    // before sending.
    if (Compression == httpcGzip && DirectCompression)
    {
        if (!impl_->encoder)
        {
            impl_->encoder = std::make_unique<TGzipEncodeStream>(*document_);
        }
        return *impl_->encoder;
    }
    return *document_;
}

TStream& THTTPClient::Response()
{
    // After a gzip response kept compressed, document_ still holds the gzip bytes; the caller gets
    // the decoded body through the decoder.
    if (impl_->decoder)
    {
        return *impl_->decoder;
    }
    return *document_;
}

void THTTPClient::Reset(bool clearCookies)
{
    maxSizeExceeded_ = false;
    uploadSize_ = 0;
    downloadSize_ = 0;
    realSize_ = -1;
    RangeStart = 0;
    RangeEnd = 0;
    // The encoder, the decoder and the inflater all hold a reference to document_, so they are
    // dropped before it is cleared. Headers is cleared as well, so any extra request lines must be
    // set again after a reset.
    impl_->encoder.reset();
    impl_->decoder.reset();
    impl_->inflater.reset();
    document_->Clear();
    Headers.clear();
    if (clearCookies)
    {
        Cookies.clear();
        impl_->cookieHost.clear();
    }
    MimeType = "text/html";
}

void THTTPClient::CloseConnection()
{
    sock_->CloseSocket();
    impl_->connectionKey.clear();
}

std::string THTTPClient::Realm() const
{
    static constexpr std::string_view kMarker = "-AUTHENTICATE: BASIC REALM=\"";
    for (const std::string& line : Headers)
    {
        // FindFrom answers a 1-based position, 0 when absent, hence the -1 below. The marker
        // begins with '-', so it matches both WWW-Authenticate and Proxy-Authenticate lines; for
        // `WWW-Authenticate: Basic realm="intranet"` the answer is intranet.
        const int position = FindFrom(kMarker, line, 1, false);
        if (position > 0)
        {
            const std::string_view rest =
                std::string_view(line).substr(static_cast<std::size_t>(position) - 1 + kMarker.size());
            // Up to the closing quote: parameters may follow it ("realm=\"x\", charset=...").
            return std::string(rest.substr(0, rest.find('"')));
        }
    }
    return "";
}

// ---- Results

bool THTTPClient::Failed(int code, const std::string& desc)
{
    lastError_ = code;
    lastErrorDesc_ = desc;
    // Always answers false, so that callers can write return Failed(...).
    return false;
}

bool THTTPClient::FailedInput(const THTTPInput& input)
{
    return Failed(input.LastError(), input.LastErrorDesc());
}

bool THTTPClient::EndFailed()
{
    // Every failure closes the connection, since what is left on it is not known. An abort also
    // replaces the stored result and error with the cancellation values.
    CloseConnection();
    if (sock_->IsAborted())
    {
        resultCode_ = -3;
        resultString_ = kCancelled;
        lastError_ = kNetErrAborted;
        lastErrorDesc_ = NetErrorText(kNetErrAborted);
    }
    return false;
}

bool THTTPClient::EndFailedFromSocket()
{
    Failed(sock_->LastError(), sock_->LastErrorDesc());
    return EndFailed();
}

// ---- Request

bool THTTPClient::Connect(const std::string& host, const std::string& port, bool tls, const std::string& serverName,
                          const THTTPRequestClock& clock)
{
    // Each connect starts from a closed socket with the key cleared; SendOnConnection sets the key
    // again only after the connect succeeds.
    CloseConnection();
    // Port "0" lets the system choose the local port on the interface named by IPInterface.
    if (!sock_->Bind(IPInterface, "0"))
    {
        return false;
    }
    sock_->SetConnectTimeout(clock.ConnectWaitMs());
    if (!sock_->Connect(host, port))
    {
        return false;
    }
    if (tls)
    {
        sock_->SetVerifyCertificate(VerifyCertificate);
        // True when no SNI name was set beforehand. The request's host is then used for this
        // handshake only and cleared afterwards, so a name the caller set is never replaced.
        const bool nameSet = sock_->SNIHost().empty();
        if (nameSet)
        {
            sock_->SetSNIHost(serverName);
        }
        sock_->SetConnectTimeout(clock.ConnectWaitMs());
        const bool handshake = sock_->SSLDoConnect();
        if (nameSet)
        {
            sock_->SetSNIHost("");
        }
        return handshake;
    }
    return true;
}

bool THTTPClient::SendRequest(const std::string& method, const std::string& url)
{
    // The encoder must be finished before the body size is read for Content-Length. The old
    // decoder is dropped because it reads document_, which the response refills.
    StartRequest();
    std::string codingError;
    const bool postDataCoded = FinishPostData(codingError);
    impl_->decoder.reset();
    if (sock_->IsAborted())
    {
        return EndFailed();
    }

    const TUrlParts parts = SplitUrl(url);
    lastHost_ = parts.host;
    // Cookies belong to the host that set them: a request to another one (a redirect that
    // leaves the site) goes without them, and they are forgotten.
    if (!impl_->cookieHost.empty() && !SameText(impl_->cookieHost, parts.host))
    {
        Cookies.clear();
        impl_->cookieHost.clear();
    }
    std::string user;
    std::string password;
    // This fails only when hashing the password throws; resultString_ then holds the reason.
    if (!Credentials(parts, user, password))
    {
        return false;
    }
    // With AutoSSL the URL scheme decides; otherwise FullSSL sets TLS on or off for every URL. A
    // TLS request reaches a proxy through a tunnel on the socket, while a plain request goes to
    // the proxy itself, with ThroughProxy set in its head.
    const bool tls = AutoSSL ? SameText(parts.scheme, "https") : FullSSL;
    const bool plainProxy = !tls && !ProxyHost.empty();
    if (tls)
    {
        sock_->SetHTTPTunnel(ProxyHost, ProxyPort, ProxyUser, ProxyPass);
    }
    else
    {
        // Clearing the tunnel keeps a proxy set for an earlier TLS request out of a plain one.
        sock_->SetHTTPTunnel("", "", "", "");
    }
    const bool hasBody = document_->Size() > 0;
    // CodeBody may gzip the body in place, so bodySize is read only after it.
    if (!CodeBody(postDataCoded, hasBody, codingError))
    {
        return false;
    }
    const auto bodySize = static_cast<std::size_t>(document_->Size());

    // The header block, above the caller's own lines, and with a small body the body too.
    const bool expect = Status100 && hasBody && Protocol == "1.1";
    // Expect: 100-continue is used only with Status100 set, a body and HTTP/1.1. The caller's
    // extra lines in Headers move into the head here, and Headers then holds the built block until
    // the response's Reset clears it.
    Headers = BuildRequestHead(MakeRequestHead(method, parts, plainProxy, user, password, expect));
    std::string wire = RequestHeadText(Headers, Protocol);
    // A 2000-byte body without Expect goes out in the same send as the header. A 100000-byte body,
    // or any body that waits for 100 Continue, is sent separately afterwards.
    const bool joined = hasBody && !expect && bodySize <= kJoinedSendLimit;
    if (joined)
    {
        wire.append(reinterpret_cast<const char*>(document_->Memory()), bodySize);
    }

    // With a plain proxy the proxy is the endpoint; otherwise the target host is, and the socket
    // builds any tunnel itself.
    const std::string& connectHost = plainProxy ? ProxyHost : parts.host;
    const std::string& connectPort = plainProxy ? ProxyPort : parts.port;
    TargetHost = connectHost;
    TargetPort = connectPort;
    const std::string key = ConnectionKey(connectHost, connectPort, tls);
    // One clock serves the connect, the sends, the wait for 100 Continue and the reading of the
    // response.
    THTTPRequestClock clock(Timeout, kHTTPMinTransferRate);
    sock_->SetMaxSendBandwidth(MaxSendBandwidth);
    sock_->SetMaxRecvBandwidth(MaxRecvBandwidth);
    if (!SendOnConnection(key, wire, connectHost, connectPort, tls, parts.host, clock))
    {
        return EndFailedFromSocket();
    }
    if (joined)
    {
        // uploadSize_ counts body bytes only, and only once they were sent.
        uploadSize_ = static_cast<int64_t>(bodySize);
    }

    THTTPSocketInput input(*sock_, clock);
    std::string statusLine;
    bool haveStatus = false;
    // AwaitContinue clears sendBody when the server answers with a final status instead of 100.
    bool sendBody = hasBody && !joined;
    if (expect && !AwaitContinue(input, clock, statusLine, haveStatus, sendBody))
    {
        return false;
    }
    if (sendBody)
    {
        sock_->SetSendTimeout(clock.ConnectWaitMs());
        if (!sock_->SendBuffer(document_->Memory(), bodySize))
        {
            return EndFailedFromSocket();
        }
        uploadSize_ = static_cast<int64_t>(bodySize);
    }

    // The connection is closed after HTTP/1.0, or when a final status came before the body was
    // sent. The response can only add reasons to close: Connection: close, a body read until
    // close, or a cut or failed body.
    bool closeAfter = Protocol != "1.1" || haveStatus;
    const bool ok = ReadResponseFrom(input, method, haveStatus ? &statusLine : nullptr, closeAfter);
    if (!ok || sock_->IsAborted())
    {
        return EndFailed();
    }
    if (closeAfter)
    {
        CloseConnection();
    }
    return true;
}

void THTTPClient::StartRequest()
{
    resultCode_ = -1;
    resultString_.clear();
    realSize_ = -1;
    uploadSize_ = 0;
    downloadSize_ = 0;
    maxSizeExceeded_ = false;
    lastError_ = 0;
    lastErrorDesc_.clear();
    impl_->delivered = 0;
}

bool THTTPClient::Credentials(const TUrlParts& url, std::string& user, std::string& password)
{
    user = url.user;
    password = url.password;
    if (user.empty())
    {
        user = UserName;
        password = Password;
    }
    if (HashPassword && !password.empty())
    {
        try
        {
            password = UpperCase(MD5Hex(password));
        }
        catch (const EWardlarkError& error)
        {
            resultString_ = error.what();
            return false;
        }
    }
    return true;
}

THTTPRequestHead THTTPClient::MakeRequestHead(const std::string& method, const TUrlParts& url, bool throughProxy,
                                              const std::string& user, const std::string& password, bool expect)
{
    THTTPRequestHead head;
    head.Method = method;
    head.Url = url;
    head.Protocol = Protocol;
    head.ThroughProxy = throughProxy;
    head.ProxyUser = ProxyUser;
    head.ProxyPass = ProxyPass;
    head.User = user;
    head.Password = password;
    head.KeepAlive = KeepAlive;
    head.Cookies = Cookies;
    head.RangeStart = RangeStart;
    head.RangeEnd = RangeEnd;
    head.UserAgent = UserAgent;
    head.AcceptGzip = AcceptCompression == httpcGzip;
    // This is the size after CodeBody, so Content-Length matches the bytes actually sent.
    head.BodySize = document_->Size();
    head.MimeType = MimeType;
    head.GzipBody = Compression == httpcGzip;
    head.ExpectContinue = expect;
    // Headers is left empty until SendRequest assigns the built block to it.
    head.ExtraLines = std::move(Headers);
    return head;
}

// ---- Body coding

bool THTTPClient::FinishPostData(std::string& error)
{
    // No encoder means PostData was never taken in direct mode, so there is nothing to finish.
    if (!impl_->encoder)
    {
        return true;
    }
    // Finish writes the gzip trailer into document_. Its error text is passed on for CodeBody to
    // report.
    const bool coded = impl_->encoder->Finish();
    error = impl_->encoder->Error();
    impl_->encoder.reset();
    return coded;
}

bool THTTPClient::CodeBody(bool coded, bool hasBody, std::string& error)
{
    // In-place compression is tried only after FinishPostData succeeded, with a body present and
    // not already compressed while it was written. Any failure sets result code 100 with the
    // coding error as its text, and nothing is sent.
    if (coded && hasBody && Compression == httpcGzip && !DirectCompression)
    {
        coded = GzipEncodeInPlace(*document_, error);
    }
    if (!coded)
    {
        resultCode_ = 100;
        resultString_ = error;
        return false;
    }
    return true;
}

// ---- Connection reuse and sending

std::string THTTPClient::ConnectionKey(const std::string& host, const std::string& port, bool tls) const
{
    // Fields are joined with newlines. TLS keys also carry certificate checking and the tunnel
    // settings, so a connection made under other TLS or proxy settings does not match.
    std::string key = host + "\n" + port + "\n" + IPInterface + "\n";
    if (tls)
    {
        key += std::string(VerifyCertificate ? "verified" : "tls") + "\n" + ProxyHost + "\n" + ProxyPort + "\n" +
               ProxyUser + "\n" + ProxyPass;
    }
    return key;
}

bool THTTPClient::KeptConnectionServes(const std::string& key)
{
    // Reuse needs an equal key and an open handle. On an idle connection that has input, a read
    // error other than a timeout (such as the peer's close) rules the connection out; otherwise
    // Purge drops the pending bytes so they are not read as the start of the next response.
    bool kept = !impl_->connectionKey.empty() && impl_->connectionKey == key && sock_->Handle() >= 0;
    if (kept && sock_->CanRead(0))
    {
        // Input on an idle connection: the peer's close, or leftovers of the last response.
        if (sock_->RecvByte(0) < 0 && sock_->LastError() != kNetErrTimeout)
        {
            kept = false;
        }
        else
        {
            sock_->Purge();
        }
    }
    return kept;
}

bool THTTPClient::SendOnConnection(const std::string& key, const std::string& data, const std::string& host,
                                   const std::string& port, bool tls, const std::string& serverName,
                                   const THTTPRequestClock& clock)
{
    const bool kept = KeptConnectionServes(key);
    sock_->SetSendTimeout(clock.ConnectWaitMs());
    // A failed send on a kept connection falls through to a fresh connect, so the request goes out
    // at most twice.
    if (kept && sock_->SendString(data))
    {
        return true;
    }
    // A kept connection the peer has dropped meanwhile is replaced, unless the send was aborted.
    if (sock_->IsAborted() || !Connect(host, port, tls, serverName, clock))
    {
        return false;
    }
    impl_->connectionKey = key;
    sock_->SetSendTimeout(clock.ConnectWaitMs());
    return sock_->SendString(data);
}

bool THTTPClient::AwaitContinue(THTTPInput& input, const THTTPRequestClock& clock, std::string& statusLine,
                                bool& haveStatus, bool& sendBody)
{
    const int clockWait = clock.WaitMs();
    // The wait is at most kHTTPContinueWaitMs, or less when the clock allows less; a negative
    // clock wait gets kHTTPContinueWaitMs in full.
    const int wait = clockWait < 0 ? kHTTPContinueWaitMs : std::min(clockWait, kHTTPContinueWaitMs);
    if (sock_->CanRead(wait))
    {
        // One allowance covers the status line and all the header lines of this answer.
        std::size_t allowance = kHTTPMaxHeaderBlock;
        if (!ReadStatusLine(input, allowance, statusLine))
        {
            return EndFailed();
        }
        // After an interim answer its header lines are skipped and the body is sent; the final
        // response is read later as usual.
        if (IsInterimStatus(StatusOf(statusLine)))
        {
            if (!SkipHeaderLines(input, allowance))
            {
                return EndFailed();
            }
        }
        else
        {
            // The body stays unsent, so the connection cannot carry another request.
            sendBody = false;
            haveStatus = true;
        }
    }
    else if (sock_->LastError() != kNetErrOk)
    {
        // Only a socket error fails here. When nothing arrives in time, the body is sent without
        // waiting any longer.
        return EndFailedFromSocket();
    }
    return true;
}

// ---- Response

bool THTTPClient::ReadResponse(THTTPInput& input, const std::string& method)
{
    // For callers that read a response from their own input: results are cleared as in
    // StartRequest, and the connection's close flag is dropped.
    resultCode_ = -1;
    resultString_.clear();
    lastError_ = 0;
    lastErrorDesc_.clear();
    bool closeAfter = false;
    return ReadResponseFrom(input, method, nullptr, closeAfter);
}

bool THTTPClient::ReadStatusLine(THTTPInput& input, std::size_t& allowance, std::string& line)
{
    while (true)
    {
        // Blank lines before the status line are skipped, but each uses 2 bytes of the allowance,
        // so a stream of them ends with kNetErrLineTooLong.
        if (!input.ReadLine(std::min(kHTTPMaxHeaderLine, allowance), line))
        {
            return FailedInput(input);
        }
        // The +2 counts the CRLF that ReadLine removed; std::min keeps the unsigned allowance from
        // wrapping below zero.
        allowance -= std::min(allowance, line.size() + 2);
        if (!line.empty())
        {
            return true;
        }
        if (allowance == 0)
        {
            return Failed(kNetErrLineTooLong, NetErrorText(kNetErrLineTooLong));
        }
    }
}

bool THTTPClient::SkipHeaderLines(THTTPInput& input, std::size_t& allowance)
{
    std::string line;
    do
    {
        // Reads up to and including the blank line that ends an interim header block; the lines
        // are dropped.
        if (!input.ReadLine(std::min(kHTTPMaxHeaderLine, allowance), line))
        {
            return FailedInput(input);
        }
        allowance -= std::min(allowance, line.size() + 2);
    } while (!line.empty());
    return true;
}

void THTTPClient::InterpretHeader(const std::string& line, int status, int64_t& length, bool& chunked, bool& closeAfter)
{
    static constexpr std::string_view kContentRange = "CONTENT-RANGE: BYTES";
    static constexpr std::string_view kContentLength = "CONTENT-LENGTH:";
    static constexpr std::string_view kContentType = "CONTENT-TYPE:";
    static constexpr std::string_view kContentEncoding = "CONTENT-ENCODING:";
    static constexpr std::string_view kTransferEncoding = "TRANSFER-ENCODING:";
    static constexpr std::string_view kConnection = "CONNECTION:";
    const std::string_view text = line;
    // Header names are matched without regard to case against these upper-case prefixes.
    // "Content-Range: bytes 500-999/2000" sets rangeOffset to 500 and realSize_ to 2000.
    if (StartsWithNoCase(text, kContentRange))
    {
        const std::string value = Trim(text.substr(kContentRange.size()));
        const std::size_t dash = value.find('-');
        if (dash != std::string::npos)
        {
            const int64_t start = ParseDecimal(Trim(std::string_view(value).substr(0, dash)));
            if (start >= 0)
            {
                impl_->rangeOffset = start;
            }
        }
        const std::size_t slash = value.find('/');
        if (slash != std::string::npos)
        {
            const int64_t total = ParseDecimal(Trim(std::string_view(value).substr(slash + 1)));
            if (total >= 0)
            {
                realSize_ = total;
            }
        }
    }
    else if (StartsWithNoCase(text, kContentLength))
    {
        const int64_t value = ParseDecimal(Trim(text.substr(kContentLength.size())));
        if (value >= 0)
        {
            length = value;
            // A 206 body's length is only the part sent, so the size of the whole comes from
            // Content-Range instead.
            if (status != 206)
            {
                realSize_ = value;
            }
        }
    }
    else if (StartsWithNoCase(text, kContentType))
    {
        MimeType = Trim(text.substr(kContentType.size()));
    }
    else if (StartsWithNoCase(text, kContentEncoding))
    {
        impl_->contentEncoding = LowerCase(Trim(text.substr(kContentEncoding.size())));
    }
    else if (StartsWithNoCase(text, kTransferEncoding))
    {
        // Chunked is taken when CHUNKED appears anywhere in the value; once set, later lines
        // cannot unset it.
        chunked = chunked || FindFrom("CHUNKED", text.substr(kTransferEncoding.size()), 1, false) > 0;
    }
    else if (StartsWithNoCase(text, kConnection))
    {
        closeAfter = closeAfter || SameText(Trim(text.substr(kConnection.size())), "close");
    }
}

bool THTTPClient::ReadResponseFrom(THTTPInput& input, const std::string& method, const std::string* statusLine,
                                   bool& closeAfter)
{
    // Reset zeroes uploadSize_, so the sent body size is kept across it. Reset also clears
    // document_, dropping the request body, which has already gone out.
    const int64_t uploaded = uploadSize_;
    Reset(false);
    uploadSize_ = uploaded;
    impl_->delivered = 0;
    impl_->rangeOffset = 0;
    impl_->contentEncoding.clear();
    impl_->blockFill = 0;
    if (!OnSaveData)
    {
        // With OnSaveData set, the block buffer is kept between responses.
        impl_->block.reset();
    }
    // The body limit is sizeLimit_ when one is set. Otherwise it is INT32_MAX for a body held in
    // document_, and no limit when OnSaveData takes the body.
    impl_->limit = sizeLimit_ > 0 ? sizeLimit_ : (OnSaveData ? INT64_MAX : INT32_MAX);

    std::size_t allowance = kHTTPMaxHeaderBlock;
    std::string line;
    if (statusLine != nullptr)
    {
        line = *statusLine;
        // The status line from AwaitContinue already used its bytes of the allowance.
        allowance -= std::min(allowance, line.size() + 2);
    }
    else
    {
        // Interim answers the request did not ask for are passed over.
        while (true)
        {
            if (!ReadStatusLine(input, allowance, line))
            {
                return false;
            }
            // A first line that does not start with "HTTP/" also ends the loop; it is then taken
            // as the start of a response without a status line.
            if (!StartsWithNoCase(line, "HTTP/") || !IsInterimStatus(StatusOf(line)))
            {
                break;
            }
            if (!SkipHeaderLines(input, allowance))
            {
                return false;
            }
        }
    }

    int64_t length = -1;
    bool chunked = false;
    bool cut = false;
    if (StartsWithNoCase(line, "HTTP/"))
    {
        // The status counts only once the whole header block has arrived.
        std::string reason;
        // The status is read before the headers, so that InterpretHeader can treat a 206
        // differently.
        const int status = StatusOf(line, &reason);
        // Headers ends up holding the status line, each header line, and the empty line that ends
        // the block.
        Headers.push_back(std::move(line));
        while (true)
        {
            std::string header;
            if (!input.ReadLine(std::min(kHTTPMaxHeaderLine, allowance), header))
            {
                return FailedInput(input);
            }
            allowance -= std::min(allowance, header.size() + 2);
            const bool last = header.empty();
            if (!last)
            {
                InterpretHeader(header, status, length, chunked, closeAfter);
            }
            Headers.push_back(std::move(header));
            if (last)
            {
                break;
            }
        }
        // Set only after the blank line, so a header block that breaks off leaves the code at -1.
        resultCode_ = status;
        resultString_ = std::move(reason);
    }
    else
    {
        // No status line: what came is the body, the line included.
        resultCode_ = 0;
        // ReadLine removed the CRLF, which belongs to the body here. The line is trimmed to the
        // limit, and the body counts as cut when it was not taken whole.
        line += "\r\n";
        const auto room = static_cast<std::size_t>(std::max<int64_t>(impl_->limit, 0));
        const std::size_t count = std::min(line.size(), room);
        cut = !Deliver(line.data(), count) || count < line.size();
    }

    // No body is read after HEAD, 204 or 304, whatever the headers announce.
    const bool noBody = SameText(method, "HEAD") || resultCode_ == 204 || resultCode_ == 304;
    // A gzip body is decoded while it arrives, so that the compressed form is never held whole
    // and a body that decodes to more than the cap ends the transfer there.
    const int64_t decodedCap = std::min<int64_t>(kHTTPMaxDecodedSize, sizeLimit_ > 0 ? sizeLimit_ : INT32_MAX);
    // The decoded size is capped at kHTTPMaxDecodedSize or the size limit, whichever is smaller,
    // and at INT32_MAX when there is no size limit. A push decoder is used only when the body
    // lands in document_ and its decoding is not left to Response().
    if (!noBody && !cut && !OnSaveData && !DirectDecompression && impl_->contentEncoding == "gzip")
    {
        impl_->inflater = std::make_unique<TGzipPushDecoder>(*document_, decodedCap);
    }
    if (!noBody && !cut)
    {
        bool ok = true;
        if (chunked)
        {
            // Chunked coding wins over Content-Length.
            ok = ReadChunked(input, cut);
        }
        else if (length >= 0)
        {
            // downloadSize_ is the announced length, not the count of bytes received.
            downloadSize_ = length;
            if (!impl_->inflater && !OnSaveData)
            {
                // The body's size is known: one allocation instead of a chain of growing
                // copies. A server that announces more than it sends makes us reserve no more
                // than kReservedBody; the size limit caps it too.
                const int64_t wanted = document_->Position() + std::min(length, kReservedBody);
                // A 100 MB Content-Length read from position 0 reserves 8 MB; the document grows
                // past that as the data arrives.
                document_->Reserve(static_cast<int32_t>(std::min<int64_t>(wanted, INT32_MAX)));
            }
            ok = ReadBody(input, length, cut);
        }
        else
        {
            ok = ReadUntilClose(input, cut);
            // A body read until close leaves nothing to reuse the connection for.
            closeAfter = true;
        }
        if (!ok)
        {
            closeAfter = true;
            return false;
        }
    }
    if (cut)
    {
        // A body cut at the limit leaves its remainder unread on the connection, so the connection
        // is closed.
        maxSizeExceeded_ = true;
        closeAfter = true;
    }

    // Cookies are also taken from a response whose body was cut.
    TakeCookies();
    document_->SetPosition(0);
    if (impl_->inflater)
    {
        // A body cut short (by the decoder's cap or the size limit) was not decoded whole.
        const bool decoded = !cut && impl_->inflater->Finish();
        std::string error = impl_->inflater->Error();
        impl_->inflater.reset();
        // A gzip failure is reported as result 100 with the decoder's reason, and it replaces the
        // size-exceeded flag.
        if (!decoded)
        {
            closeAfter = true;
            maxSizeExceeded_ = false;
            resultCode_ = 100;
            resultString_ = error.empty() ? "Incomplete gzip data" : std::move(error);
            return false;
        }
    }
    else if (OnSaveData)
    {
        FlushBlock();
    }
    else if (DirectDecompression && impl_->contentEncoding == "gzip" && document_->Size() > 0)
    {
        // The gzip bytes stay in document_ and are decoded only as Response() is read; an empty
        // body gets no decoder.
        impl_->decoder = std::make_unique<TGzipDecodeStream>(*document_, decodedCap);
    }
    return true;
}

bool THTTPClient::Deliver(const char* data, std::size_t size)
{
    // Bytes go to one sink, first found of: the inflater, OnSaveData, document_. False means the
    // sink took less than offered, which callers treat as a cut body. The OnSaveData path always
    // answers true.
    if (impl_->inflater)
    {
        // Here delivered counts compressed bytes, so the body limit applies to the compressed
        // size, while the inflater caps the decoded size.
        impl_->delivered += static_cast<int64_t>(size);
        return impl_->inflater->Write(data, size);
    }
    if (OnSaveData)
    {
        if (!impl_->block)
        {
            impl_->block = std::make_unique<char[]>(kHTTPBlockSize);
        }
        while (size > 0)
        {
            // Fills the block up to its free space and flushes each full block, so OnSaveData
            // always gets whole blocks except for the last one, which ReadResponseFrom flushes.
            const std::size_t step = std::min(size, static_cast<std::size_t>(kHTTPBlockSize - impl_->blockFill));
            std::memcpy(impl_->block.get() + impl_->blockFill, data, step);
            impl_->blockFill += static_cast<int32_t>(step);
            impl_->delivered += static_cast<int64_t>(step);
            data += step;
            size -= step;
            if (impl_->blockFill == kHTTPBlockSize)
            {
                FlushBlock();
            }
        }
        return true;
    }
    while (size > 0)
    {
        // TMemoryStream::Write takes an int32_t count, so larger input is split. A short write, as
        // at the size limit, stops delivery, and only the bytes written are counted.
        const auto step = static_cast<int32_t>(std::min<std::size_t>(size, INT32_MAX));
        const int32_t written = document_->Write(data, step);
        impl_->delivered += std::max(written, 0);
        if (written != step)
        {
            return false;
        }
        data += step;
        size -= static_cast<std::size_t>(step);
    }
    return true;
}

void THTTPClient::FlushBlock()
{
    if (impl_->blockFill == 0 || !OnSaveData)
    {
        return;
    }
    const int32_t size = impl_->blockFill;
    impl_->blockFill = 0;
    // A Content-Range start near the top of the range must not overflow.
    const int64_t before = impl_->delivered - size;
    const int64_t rangeStart = impl_->rangeOffset > INT64_MAX - before ? INT64_MAX : impl_->rangeOffset + before;
    try
    {
        // The status code goes along, so the handler can tell the body of an error page from the
        // resource's data.
        OnSaveData(*this, resultCode_, rangeStart, impl_->block.get(), size);
    }
    catch (...)
    {
        // The event's failures are its own; the transfer goes on.
    }
}

bool THTTPClient::ReadBody(THTTPInput& input, int64_t length, bool& cut)
{
    // The length is clipped to the room left under the limit and cut is set, but the clipped part
    // is still read, so delivery stops exactly at the limit.
    const int64_t room = std::max<int64_t>(impl_->limit - impl_->delivered, 0);
    if (length > room)
    {
        length = room;
        cut = true;
    }
    // The body is taken in blocks; each piece of a block goes from the socket's buffer straight
    // into the document (or decoder). A block the connection broke off in is not kept in part.
    while (length > 0)
    {
        const int64_t step = std::min<int64_t>(length, kHTTPBlockSize);
        const int64_t blockStart = document_->Size();
        for (int64_t left = step; left > 0;)
        {
            std::size_t received = 0;
            bool delivered = true;
            const auto take = [&](std::string_view bytes)
            {
                received = bytes.size();
                delivered = Deliver(bytes.data(), bytes.size());
            };
            // ReadSome may hand over fewer bytes than asked, hence the inner loop.
            if (!input.ReadSome(static_cast<std::size_t>(left), take))
            {
                if (!impl_->inflater && !OnSaveData)
                {
                    // After a failed read, the document is cut back to the start of the block.
                    // Bytes already given to the inflater or to OnSaveData stay delivered.
                    document_->SetSize(blockStart);
                }
                return FailedInput(input);
            }
            if (!delivered)
            {
                // A sink that refuses bytes ends the read as a cut, not as a failure.
                cut = true;
                return true;
            }
            left -= static_cast<int64_t>(received);
        }
        length -= step;
    }
    return true;
}

bool THTTPClient::ReadChunked(THTTPInput& input, bool& cut)
{
    // Counts blank lines in a row. Each chunk's data ends with a CRLF that shows up here as an
    // empty line, so blank lines are skipped up to kHTTPMaxBlankLines.
    int blankLines = 0;
    std::string line;
    while (true)
    {
        if (!input.ReadLine(kHTTPMaxHeaderLine, line))
        {
            return FailedInput(input);
        }
        if (line.empty())
        {
            if (++blankLines > kHTTPMaxBlankLines)
            {
                return Failed(kNetErrLineTooLong, NetErrorText(kNetErrLineTooLong));
            }
            continue;
        }
        blankLines = 0;
        std::string_view size = line;
        size = size.substr(0, size.find(' '));
        size = size.substr(0, size.find(';'));
        // Chunk extensions after ';' or a space are dropped: "1a;name=x" gives a chunk of 26
        // bytes.
        const int64_t length = ParseHex(Trim(size));
        // A size of 0, or a size that does not parse, ends the body.
        if (length == 0)
        {
            // The trailer is left unread; a kept connection drops it before the next request.
            return true;
        }
        if (!ReadBody(input, length, cut))
        {
            return false;
        }
        if (cut)
        {
            return true;
        }
    }
}

bool THTTPClient::ReadUntilClose(THTTPInput& input, bool& cut)
{
    while (true)
    {
        // Each pass reads at most one block, or the room left under the limit if that is smaller.
        // Reaching the limit leaves the rest unread and marks the body cut.
        const int64_t room = impl_->limit - impl_->delivered;
        if (room <= 0)
        {
            cut = true;
            return true;
        }
        bool delivered = true;
        const auto take = [this, &delivered](std::string_view bytes)
        { delivered = Deliver(bytes.data(), bytes.size()); };
        if (!input.ReadSome(static_cast<std::size_t>(std::min<int64_t>(room, kHTTPBlockSize)), take))
        {
            // The peer's close is the normal end of such a body; any other read failure is an
            // error.
            return input.LastError() == kNetErrClosed || FailedInput(input);
        }
        if (!delivered)
        {
            cut = true;
            return true;
        }
    }
}

void THTTPClient::TakeCookies()
{
    static constexpr std::string_view kSetCookie = "SET-COOKIE:";
    for (const std::string& line : Headers)
    {
        if (!StartsWithNoCase(line, kSetCookie))
        {
            continue;
        }
        std::string_view text = std::string_view(line).substr(kSetCookie.size());
        // Only the name=value part before the first ';' is kept, so attributes such as Path are
        // dropped. A line without '=' gives a cookie with an empty value.
        text = text.substr(0, text.find(';'));
        const std::size_t equals = text.find('=');
        std::string name = Trim(text.substr(0, equals));
        std::string value = equals == std::string_view::npos ? std::string() : Trim(text.substr(equals + 1));
        if (name.empty())
        {
            continue;
        }
        const auto known =
            std::find_if(Cookies.begin(), Cookies.end(), [&name](const auto& cookie) { return cookie.first == name; });
        // A repeated name replaces the earlier value in its old place.
        if (known != Cookies.end())
        {
            known->second = std::move(value);
        }
        else
        {
            Cookies.emplace_back(std::move(name), std::move(value));
        }
        // Any cookie taken binds the list to the host the request went to; SendRequest forgets the
        // list before a request to another host.
        impl_->cookieHost = lastHost_;
    }
}

std::string HTTPStatusText(int code)
{
    switch (code)
    {
    case 100:
        return "OK to continue with request";
    case 101:
        return "Server has switched protocols in upgrade header";
    case 200:
        return "Request complete";
    case 201:
        return "Object created, reason = new URI";
    case 202:
        return "Async completion (TBS)";
    case 203:
        return "Partial completion";
    case 204:
        return "No information to return";
    case 205:
        return "Request completed, clear form";
    case 206:
        return "Partial GET fulfilled";
    case 300:
        return "Server could not determine what to return";
    case 301:
        return "Object permanently moved";
    case 302:
        return "Object temporarily moved";
    case 303:
        return "Redirection with new access method";
    case 304:
        return "Resource has not been modified";
    case 305:
        return "Redirection to proxy, location header specifies proxy to use";
    case 307:
        return "HTTP/1.1: keep same verb";
    case 400:
        return "Invalid syntax";
    case 401:
        return "Access denied";
    case 402:
        return "Payment required";
    case 403:
        return "Request forbidden";
    case 404:
        return "Object not found";
    case 405:
        return "Method is not allowed";
    case 406:
        return "No response acceptable to client found";
    case 407:
        return "Proxy authentication required";
    case 408:
        return "Server timed out waiting for request";
    case 409:
        return "User should resubmit with more info";
    case 410:
        return "Resource is no longer available";
    case 411:
        return "Server refused to accept request without a length";
    case 412:
        return "Precondition given in request failed";
    case 413:
        return "Request entity was too large";
    case 414:
        return "Request Uniform Resource Identifier (URI) too long";
    case 415:
        return "Unsupported media type";
    case 449:
        return "Retry after doing the appropriate action";
    case 500:
        return "Internal server error";
    case 501:
        return "Server does not support the functionality required to fulfill the request";
    case 502:
        return "Error response received from gateway";
    case 503:
        return "Temporarily overloaded";
    case 504:
        return "Timed out waiting for gateway";
    case 505:
        return "HTTP version not supported";
    default:
        // Codes without a text of their own give, for example, "Undefined HTTP error (418)".
        return "Undefined HTTP error (" + std::to_string(code) + ")";
    }
}

} // namespace wardlark
