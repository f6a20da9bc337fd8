/*
 * Reads HTTP/1.x requests from a byte source into a THTTPBackendInfo and builds response heads.
 * THTTPRequestReader keeps one growable buffer across the requests of a connection. AwaitRequest
 * waits for the first byte of a request, and ReadRequest collects the head line by line under caps
 * on line length, head size and header count. ReadRequest then takes the fields through
 * ApplyHeaderLine and DecodeQuery, and ReadBody copies exactly Content-Length bytes into the
 * request body stream. Bytes past one request stay buffered for the next, and responses are
 * assembled by BuildResponseHead or BuildErrorResponse with a Date that CurrentHTTPDate caches per
 * thread for one second.
 */
#include "server/unitHTTPRequest.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>

#include "support/unitDateRoutines.h"
#include "support/unitErrors.h"
#include "support/unitTextRoutines.h"

namespace wardlark
{

namespace
{

constexpr std::string_view kOctetStream = "application/octet-stream";
// Room above the head cap, so that a head just over the cap is seen as such and not as a full
// buffer.
constexpr std::size_t kReadBufferSize = kHTTPMaxHeadSize + 4096;
// A read is not worth making into less room than this; the buffered bytes move to the front,
// or the buffer grows.
constexpr std::size_t kMinReadRoom = 4096;
// The buffer's first size; it doubles while a head needs more, up to kReadBufferSize.
constexpr std::size_t kFirstBufferSize = 8192;

// Steady clock, so elapsed times are not thrown off when the wall clock is set.
uint64_t NowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

int ElapsedMs(uint64_t startMs)
{
    // Clamped to int's maximum so a very long wait cannot wrap to a negative number.
    return static_cast<int>(std::min<uint64_t>(NowMs() - startMs, std::numeric_limits<int>::max()));
}

// The wait that is left of `limitMs` after `startMs`: negative (no limit) stays negative, a
// used-up limit gives 0 (only bytes already there).
int RemainingMs(uint64_t startMs, int64_t limitMs)
{
    if (limitMs < 0)
    {
        return -1;
    }
    // A 5000 ms limit started 1200 ms ago leaves 3800; started 7000 ms ago it gives 0.
    const int64_t left = limitMs - ElapsedMs(startMs);
    return static_cast<int>(std::clamp<int64_t>(left, 0, std::numeric_limits<int>::max()));
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    {
        text.remove_suffix(1);
    }
    return text;
}

bool IsMethod(std::string_view token, std::string& method, bool writeMethods)
{
    // Matching ignores case; `method` takes the upper-case spelling from this list even when the
    // method is then refused.
    for (const char* known : {"GET", "POST", "PUT", "PATCH", "DELETE"})
    {
        if (SameText(token, known))
        {
            method = known;
            // PUT, PATCH and DELETE pass only with writeMethods; GET and POST always pass.
            return writeMethods || method == "GET" || method == "POST";
        }
    }
    return false;
}

// A Content-Length value: decimal digits only, saturating far above the body cap. False for
// anything else (empty, a sign, blanks inside, other characters).
bool ParseContentLength(std::string_view text, int64_t& length)
{
    if (text.empty())
    {
        return false;
    }
    int64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            return false;
        }
        // Capping at a sixteenth of the maximum keeps value * 10 + 9 from overflowing, so any run
        // of digits parses to a length that the body cap can then reject.
        value = std::min<int64_t>(value * 10 + (c - '0'), std::numeric_limits<int64_t>::max() / 16);
    }
    length = value;
    return true;
}

void ApplyConnection(std::string_view value, bool& keepAlive)
{
    while (!value.empty())
    {
        const std::size_t comma = value.find(',');
        const std::string_view token = TrimBlanks(value.substr(0, comma));
        // A close token ends the scan and wins over keep-alive in any order, so "keep-alive,
        // close" gives false; keep-alive alone sets true, and neither token leaves the value as it
        // was.
        if (SameText(token, "close"))
        {
            keepAlive = false;
            return;
        }
        if (SameText(token, "keep-alive"))
        {
            keepAlive = true;
        }
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
}

// A handler's header line as it may go out: CR and LF removed.
void AppendHeaderLine(std::string& head, std::string_view line)
{
    // A line that is blank after trimming is dropped rather than sent, since an empty line would
    // end the head early.
    if (Trim(line).empty())
    {
        return;
    }
    for (const char c : line)
    {
        // Dropping CR and LF keeps a handler's text from splitting into further header lines.
        if (c != '\r' && c != '\n')
        {
            head.push_back(c);
        }
    }
    head += "\r\n";
}

void AppendNumber(std::string& text, int64_t number)
{
    char digits[24];
    const std::to_chars_result result = std::to_chars(digits, digits + sizeof(digits), number);
    // to_chars writes no terminator; 24 bytes hold any int64_t with its sign.
    text.append(digits, result.ptr);
}

std::unique_ptr<TMemoryStream> NewBodyStream()
{
    return std::make_unique<TMemoryStream>(0, 0, kHTTPBodyGrowthStep);
}

void ResetBody(std::unique_ptr<TMemoryStream>& body)
{
    // A stream grown past kHTTPKeptBodyCapacity is replaced, so one large body does not hold that
    // memory for the rest of the connection; smaller ones are cleared and reused.
    if (body->Capacity() > kHTTPKeptBodyCapacity)
    {
        body = NewBodyStream();
    }
    else
    {
        body->Clear();
    }
}

} // namespace

// ---- THTTPBackendInfo

THTTPBackendInfo::THTTPBackendInfo() : requestBody_(NewBodyStream()), responseBody_(NewBodyStream())
{
}

void THTTPBackendInfo::ReleaseBuffers()
{
    Reset();
    // Unlike Reset, the streams are replaced whatever their size, and the header vectors give back
    // their capacity.
    requestBody_ = NewBodyStream();
    responseBody_ = NewBodyStream();
    RequestHeaders.shrink_to_fit();
    ResponseHeaders.shrink_to_fit();
}

void THTTPBackendInfo::Reset(bool hasHandler)
{
    Method.clear();
    UserName.clear();
    Password.clear();
    RemoteAddress.clear();
    URL.clear();
    // The content type stays application/octet-stream unless a Content-Type header sets it.
    RequestContentType.assign(kOctetStream);
    RequestContentLength = 0;
    RequestContentEncoding.clear();
    AcceptEncoding.clear();
    Cookie.clear();
    RequestHeaders.clear();
    Query.Clear();
    ResetBody(requestBody_);
    ResponseHeaders.clear();
    ResetBody(responseBody_);
    KeepAlive = true;
    ResponseContentType.assign(kOctetStream);
    // The status a response carries when the handler sets none: 500 with a handler, 503 without
    // one.
    StatusCode = hasHandler ? 500 : 503;
    ReasonText.clear();
    Timings = THTTPTimings();
}

// ---- THTTPMemorySource

long THTTPMemorySource::Receive(char* buffer, std::size_t room, int /*timeoutMs*/)
{
    // The timeout is ignored because every byte is already there; a set chunk_ caps each call, so
    // a request arrives in pieces of that size.
    if (position_ >= bytes_.size())
    {
        return kClosed;
    }
    std::size_t count = std::min(room, bytes_.size() - position_);
    if (chunk_ > 0)
    {
        count = std::min(count, chunk_);
    }
    std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    return static_cast<long>(count);
}

std::string THTTPMemorySource::ErrorText() const
{
    return "Connection closed by the peer";
}

// ---- Header fields and the query

bool ApplyHeaderLine(std::string_view line, THTTPBackendInfo& info, bool& sawContentLength)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
    {
        // A line without a colon is skipped, not treated as an error.
        return true;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (SameText(name, "Authorization"))
    {
        // Only the Basic scheme is read: the word Basic, one blank, then base64 text. A decoded
        // "u:p" gives user u and password p, and text without a colon is all user name with an
        // empty password.
        if (value.size() > 6 && SameText(value.substr(0, 5), "Basic") && (value[5] == ' ' || value[5] == '\t'))
        {
            const std::string credentials = Base64Decode(TrimBlanks(value.substr(6)));
            const std::size_t separator = credentials.find(':');
            info.UserName = credentials.substr(0, separator);
            info.Password = separator == std::string::npos ? std::string() : credentials.substr(separator + 1);
        }
    }
    else if (SameText(name, "Content-Type"))
    {
        info.RequestContentType.assign(value);
    }
    else if (SameText(name, "Content-Length"))
    {
        // A length that does not parse, or a second one that differs, leaves the end of the
        // body unknown; guessing would read the rest of the stream out of step.
        int64_t length = 0;
        if (!ParseContentLength(value, length) || (sawContentLength && length != info.RequestContentLength))
        {
            return false;
        }
        sawContentLength = true;
        info.RequestContentLength = length;
    }
    else if (SameText(name, "Content-Encoding"))
    {
        info.RequestContentEncoding = LowerCase(value);
    }
    else if (SameText(name, "Accept-Encoding"))
    {
        info.AcceptEncoding = LowerCase(value);
    }
    else if (SameText(name, "Connection"))
    {
        ApplyConnection(value, info.KeepAlive);
    }
    else if (SameText(name, "Cookie"))
    {
        // Several Cookie lines are joined with "; " into one value, as a single line would carry
        // them.
        if (!info.Cookie.empty() && !value.empty())
        {
            info.Cookie += "; ";
        }
        info.Cookie.append(value);
    }
    return true;
}

void DecodeQuery(std::string_view url, TOptionsList& query)
{
    const std::size_t question = url.find('?');
    if (question == std::string_view::npos)
    {
        return;
    }
    std::string_view rest = url.substr(question + 1);
    while (true)
    {
        const std::size_t amp = rest.find('&');
        // Each part is form-decoded whole before it is split at its first '='.
        const std::string decoded = FormDecode(rest.substr(0, amp));
        const std::size_t equals = decoded.find('=');
        // Parts that are empty or start with '=' have no name and are skipped, and a part without
        // '=' becomes "name=" with an empty value: "?x=1&&=2&y" gives the lines x=1 and y=.
        if (equals != 0 && !decoded.empty())
        {
            std::string line = decoded.substr(0, equals);
            line += '=';
            if (equals != std::string::npos)
            {
                // The value goes through EncodeOptionValue because the list holds name=value
                // lines.
                line += EncodeOptionValue(std::string_view(decoded).substr(equals + 1));
            }
            query.AddLine(std::move(line));
        }
        if (amp == std::string_view::npos)
        {
            break;
        }
        rest.remove_prefix(amp + 1);
    }
}

// ---- THTTPRequestReader

THTTPRequestReader::THTTPRequestReader() = default;

void THTTPRequestReader::Clear()
{
    begin_ = 0;
    end_ = 0;
    errorText_.clear();
}

void THTTPRequestReader::Release()
{
    Clear();
    // Swapping with an empty vector gives back the buffer's memory, which clear would keep.
    std::vector<char>().swap(buffer_);
}

bool THTTPRequestReader::Fill(THTTPByteSource& source, int timeoutMs)
{
    // An empty buffer restarts at offset 0, so nothing needs moving.
    if (begin_ == end_)
    {
        begin_ = 0;
        end_ = 0;
    }
    else if (buffer_.size() - end_ < kMinReadRoom && begin_ > 0)
    {
        // Unread bytes move to the front only when room runs low, which keeps copies rare.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() - end_ < kMinReadRoom && buffer_.size() < kReadBufferSize)
    {
        // Growth doubles from kFirstBufferSize: an empty buffer becomes 8192 bytes, then 16384 and
        // so on, stopping at kReadBufferSize.
        buffer_.resize(std::min(std::max(buffer_.size() * 2, kFirstBufferSize), kReadBufferSize));
    }
    // Still full after compacting and growing: the pending bytes cannot fit, so reading stops with
    // a failure.
    if (end_ == buffer_.size())
    {
        lastReceive_ = THTTPByteSource::kFailed;
        errorText_ = "Request buffer full";
        return false;
    }
    const long got = source.Receive(buffer_.data() + end_, buffer_.size() - end_, timeoutMs);
    if (got > 0)
    {
        end_ += static_cast<std::size_t>(got);
        return true;
    }
    // Kept so that a caller can tell a timeout, a close and a failure apart after false.
    lastReceive_ = got;
    if (got == THTTPByteSource::kTimeout)
    {
        errorText_ = "Operation timed out";
    }
    else if (got == THTTPByteSource::kClosed)
    {
        errorText_ = "Connection closed by the peer";
    }
    else
    {
        errorText_ = source.ErrorText();
    }
    return false;
}

bool THTTPRequestReader::HasBufferedRequest()
{
    // CR and LF left between requests on a kept connection are skipped before a request counts as
    // begun.
    while (begin_ < end_ && (buffer_[begin_] == '\r' || buffer_[begin_] == '\n'))
    {
        ++begin_;
    }
    return begin_ < end_;
}

bool THTTPRequestReader::AwaitRequest(THTTPByteSource& source, int idleTimeoutMs)
{
    const uint64_t idleStart = NowMs();
    while (true)
    {
        if (HasBufferedRequest())
        {
            return true;
        }
        // The idle limit is checked before each Fill; a negative limit waits without end.
        if (idleTimeoutMs >= 0 && ElapsedMs(idleStart) > idleTimeoutMs)
        {
            errorText_ = "Operation timed out";
            return false;
        }
        if (!Fill(source, RemainingMs(idleStart, idleTimeoutMs)))
        {
            return false;
        }
    }
}

THTTPReadStatus THTTPRequestReader::ReadRequest(THTTPByteSource& source, THTTPBackendInfo& info, int idleTimeoutMs,
                                                int receiveTimeoutMs)
{
    // Cleared before anything is read, so a failed read leaves no field of the previous request
    // behind.
    info.Reset();
    errorText_.clear();

    if (!AwaitRequest(source, idleTimeoutMs))
    {
        return THTTPReadStatus::NoRequest;
    }

    // Collect the head. Offsets are kept relative to begin_, because Fill may move the bytes.
    const uint64_t startMs = NowMs();
    std::size_t scanned = 0;   // bytes searched for line ends
    std::size_t lineStart = 0; // start of the line being collected
    std::size_t headLength = 0;
    int lines = 0;
    // Each pass searches only bytes not searched before; all offsets count from begin_. The head
    // ends at the first empty line after the request line.
    while (headLength == 0)
    {
        const std::size_t available = end_ - begin_;
        while (scanned < available)
        {
            const char* data = buffer_.data() + begin_;
            const void* found = std::memchr(data + scanned, '\n', available - scanned);
            if (found == nullptr)
            {
                scanned = available;
                break;
            }
            const auto newline = static_cast<std::size_t>(static_cast<const char*>(found) - data);
            std::size_t lineEnd = newline;
            // A bare LF also ends a line; a CR right before it is not part of the line.
            if (lineEnd > lineStart && data[lineEnd - 1] == '\r')
            {
                --lineEnd;
            }
            // Checked for each line as it is found: the line within kHTTPMaxLineLength, and the
            // head up to this newline within kHTTPMaxHeadSize.
            if (lineEnd - lineStart > kHTTPMaxLineLength || newline + 1 > kHTTPMaxHeadSize)
            {
                errorText_ = "Request head too large";
                return THTTPReadStatus::BadRequest;
            }
            if (lines == 0)
            {
                // The method decides at once whether the request is served at all.
                const std::string_view requestLine(data, lineEnd);
                // An unknown or refused method is rejected before any header is read; only the
                // request line is consumed, and errorText_ carries that line.
                if (!IsMethod(requestLine.substr(0, requestLine.find(' ')), info.Method, writeMethods_))
                {
                    errorText_.assign(requestLine);
                    begin_ += newline + 1;
                    return THTTPReadStatus::InvalidMethod;
                }
            }
            else if (lineEnd == lineStart)
            {
                // `lines` counts the request line and the header lines but not this empty line,
                // and the field loop below walks exactly that many.
                headLength = newline + 1;
                break;
            }
            else if (lines > kHTTPMaxHeaderLines)
            {
                // `lines` is 1 at the first header line, so at most kHTTPMaxHeaderLines header
                // lines pass.
                errorText_ = "Too many header lines";
                return THTTPReadStatus::BadRequest;
            }
            ++lines;
            scanned = newline + 1;
            lineStart = scanned;
        }
        if (headLength != 0)
        {
            break;
        }
        // The unfinished line may go one byte over the line cap to hold its CR before the LF
        // arrives; past that, or past the head cap, more reading cannot help.
        if (available - lineStart > kHTTPMaxLineLength + 1 || available > kHTTPMaxHeadSize)
        {
            errorText_ = "Request head too large";
            return THTTPReadStatus::BadRequest;
        }
        // receiveTimeoutMs bounds the whole head counted from startMs, not each single read.
        if (!Fill(source, RemainingMs(startMs, receiveTimeoutMs)))
        {
            return THTTPReadStatus::HeadFailed;
        }
    }

    // Take the fields from the head.
    const std::string_view head(buffer_.data() + begin_, headLength);
    bool sawContentLength = false;
    bool malformed = false;
    bool transferEncoding = false;
    std::size_t position = 0;
    // Every one of these lines was found ending in a newline above, so find never returns npos
    // here.
    for (int index = 0; index < lines; ++index)
    {
        const std::size_t newline = head.find('\n', position);
        std::string_view line = head.substr(position, newline - position);
        if (!line.empty() && line.back() == '\r')
        {
            line.remove_suffix(1);
        }
        position = newline + 1;
        if (index == 0)
        {
            const std::size_t first = line.find(' ');
            const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
            if (first != std::string_view::npos)
            {
                // The URL is the text between the first two blanks: "GET /a?b HTTP/1.1" gives
                // /a?b. Without a second blank it runs to the end of the line.
                info.URL.assign(line.substr(first + 1, second == std::string_view::npos ? second : second - first - 1));
            }
            // HTTP/1.0 and older clients keep the connection only when they ask for it.
            const std::string_view version =
                second == std::string_view::npos ? std::string_view() : TrimBlanks(line.substr(second + 1));
            // Set before the header lines are applied, so a Connection header below overrides the
            // version's default.
            info.KeepAlive = !(version.empty() || SameText(version, "HTTP/1.0") || SameText(version, "HTTP/0.9"));
            continue;
        }
        info.RequestHeaders.emplace_back(line);
        if (!ApplyHeaderLine(line, info, sawContentLength))
        {
            malformed = true;
        }
        const std::size_t colon = line.find(':');
        // Any Transfer-Encoding line marks the request whatever its value; it is answered only
        // after the whole head is consumed.
        if (colon != std::string_view::npos && SameText(TrimBlanks(line.substr(0, colon)), "Transfer-Encoding"))
        {
            transferEncoding = true;
        }
    }
    // The head is consumed before any error return below, so the buffer then starts at the body or
    // at the next request.
    begin_ += headLength;
    info.Timings.ReceiveHeaders = ElapsedMs(startMs);
    // Transfer-Encoding is reported ahead of a bad Content-Length.
    if (transferEncoding)
    {
        errorText_ = "Transfer-Encoding not supported";
        return THTTPReadStatus::NotImplemented;
    }
    if (malformed)
    {
        errorText_ = "Invalid Content-Length";
        return THTTPReadStatus::BadRequest;
    }
    DecodeQuery(info.URL, info.Query);
    // The announced length is checked before any body byte is read.
    if (info.RequestContentLength > maxBody_)
    {
        errorText_ = "Request body too large";
        return THTTPReadStatus::BodyTooLarge;
    }
    return ReadBody(source, info, startMs, receiveTimeoutMs);
}

THTTPReadStatus THTTPRequestReader::ReadBody(THTTPByteSource& source, THTTPBackendInfo& info, uint64_t startMs,
                                             int receiveTimeoutMs)
{
    const int64_t length = info.RequestContentLength;
    // With no body, any buffered bytes are left for the next request.
    if (length <= 0)
    {
        return THTTPReadStatus::Request;
    }
    const uint64_t bodyStart = NowMs();
    // The stream grows with the bytes that arrive, never ahead of them: an announced length
    // costs nothing until the client really sends it.
    TMemoryStream& body = info.RequestBody();
    body.Seek(0, soBeginning);
    // The limit grows with the body and counts from the start of the head. With receiveTimeoutMs
    // 10000, a 2000000-byte body and a rate of 1000000 bytes per second it would be 12000 ms.
    const int64_t limitMs = receiveTimeoutMs < 0 ? -1 : receiveTimeoutMs + length * 1000 / kHTTPBodyBytesPerSecond;
    int64_t received = 0;
    while (true)
    {
        // Only this body's bytes are taken from the buffer; any surplus stays there for the next
        // request.
        const auto take =
            static_cast<int32_t>(std::min<int64_t>(length - received, static_cast<int64_t>(end_ - begin_)));
        if (take > 0)
        {
            // A short write means the stream could not grow.
            if (body.Write(buffer_.data() + begin_, take) != take)
            {
                errorText_ = "Insufficient memory";
                return THTTPReadStatus::BodyFailed;
            }
            begin_ += static_cast<std::size_t>(take);
            received += take;
        }
        if (received == length)
        {
            break;
        }
        if (!Fill(source, RemainingMs(startMs, limitMs)))
        {
            return THTTPReadStatus::BodyFailed;
        }
    }
    // Rewound so that the handler reads the body from its start.
    body.Seek(0, soBeginning);
    info.Timings.ReceiveBody = ElapsedMs(bodyStart);
    return THTTPReadStatus::Request;
}

// ---- Responses

std::string_view StandardReasonPhrase(int statusCode)
{
    // An unknown code gives an empty phrase, which the callers send as it is.
    switch (statusCode)
    {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non-Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return {};
    }
}

void BuildResponseHead(const THTTPBackendInfo& info, std::string_view date, std::string& head)
{
    head.clear();
    // The status line keeps its blank before the reason even when there is no phrase to send.
    head += "HTTP/1.1 ";
    AppendNumber(head, info.StatusCode);
    head += ' ';
    if (info.ReasonText.empty())
    {
        head += StandardReasonPhrase(info.StatusCode);
        head += "\r\n";
    }
    else
    {
        AppendHeaderLine(head, info.ReasonText);
        // AppendHeaderLine ends the line itself unless ReasonText was only blanks; then the head
        // still ends in the blank and gets its line end here.
        if (head.back() != '\n')
        {
            head += "\r\n";
        }
    }
    for (const std::string& line : info.ResponseHeaders)
    {
        AppendHeaderLine(head, line);
    }
    // Content-Length is always sent, also when it is 0, so a kept connection knows where each
    // response ends; Content-Type is sent only with a body.
    const int64_t size = info.ResponseBody().Size();
    head += "Content-Length: ";
    AppendNumber(head, size);
    head += "\r\n";
    if (size > 0)
    {
        head += "Content-Type: ";
        head += info.ResponseContentType.empty() ? kOctetStream : std::string_view(info.ResponseContentType);
        head += "\r\n";
    }
    head += "Date: ";
    head += date;
    // Date and Connection come last, and the empty line that follows ends the head.
    head += info.KeepAlive ? "\r\nConnection: Keep-Alive\r\n\r\n" : "\r\nConnection: Close\r\n\r\n";
}

std::string BuildErrorResponse(int statusCode, std::string_view date, std::string_view jsonBody)
{
    std::string response = "HTTP/1.1 ";
    AppendNumber(response, statusCode);
    response += ' ';
    response += StandardReasonPhrase(statusCode);
    response += "\r\nContent-Length: ";
    AppendNumber(response, static_cast<int64_t>(jsonBody.size()));
    if (!jsonBody.empty())
        response += "\r\nContent-Type: application/json; charset=utf-8";
    response += "\r\nDate: ";
    response += date;
    // Error responses always close the connection, so no rest of the request needs reading.
    response += "\r\nConnection: Close\r\n\r\n";
    response += jsonBody;
    return response;
}

const std::string& CurrentHTTPDate()
{
    // Each thread keeps the text of the last second it formatted, so it calls RFC822Date at most
    // once a second. The returned reference stays valid for the thread's life, and its content
    // changes with the second.
    thread_local std::time_t second = -1;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != second)
    {
        // One refresh at a time across threads: the C library's time-zone state is guarded by
        // a lock of its own that the thread sanitizer cannot see, and once a second is cheap.
        static std::mutex refresh;
        const std::lock_guard guard(refresh);
        second = now;
        try
        {
            text = RFC822Date(Now());
        }
        catch (const EWardlarkError&)
        {
            // Without a readable time zone the date goes out in UTC, which needs none.
            std::tm parts{};
            gmtime_r(&now, &parts);
            char buffer[64];
            const std::size_t length = std::strftime(buffer, sizeof(buffer), "%a, %d %b %Y %H:%M:%S GMT", &parts);
            text.assign(buffer, length);
        }
    }
    return text;
}

} // namespace wardlark
